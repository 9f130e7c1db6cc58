// Type definitions of the ES-module entry (index.mjs): the functions (the
// fifteen, then corvane's own extensions) as named exports, and the add-on's exports object as the default export.
import * as corvane from './index.js';

export * from './index.js';
export default corvane;

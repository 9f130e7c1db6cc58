// Type definitions of require('corvane/promises'): the package's "promises" object.
import { promises } from '../index.js';

export = promises;

// Type definitions of import ... from 'corvane/promises'.
import { promises } from '../index.js';

export const openRoot: typeof promises.openRoot;
export const openChild: typeof promises.openChild;
export const stat: typeof promises.stat;
export const openEntry: typeof promises.openEntry;
export const remove: typeof promises.remove;
export const close: typeof promises.close;
export const entries: typeof promises.entries;
export const read: typeof promises.read;
export const readChunk: typeof promises.readChunk;
export const openOutputChild: typeof promises.openOutputChild;
export const jobMember: typeof promises.jobMember;
export const createJob: typeof promises.createJob;
export const joinJob: typeof promises.joinJob;
export const jobCount: typeof promises.jobCount;
export const terminateJob: typeof promises.terminateJob;
export const list: typeof promises.list;
export const removeTree: typeof promises.removeTree;
export const walk: typeof promises.walk;
export const readInto: typeof promises.readInto;
export const listBatch: typeof promises.listBatch;
export const openPath: typeof promises.openPath;
export default promises;

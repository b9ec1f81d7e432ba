// Declarations of the ES module entry: the same declarations as the
// CommonJS entry, re-exported.
export * from './index.js';
import * as quarnel from './index.js';
export default quarnel;

// Declarations of the browser entry (quarnel/browser): the declarations of
// require('quarnel') (its classes are bound once init() has settled), and
// init.
export * from './index.js';
import * as api from './index.js';

export interface BrowserInitOptions {
  /** Where quarnel.wasm is; default: beside lib/browser.mjs. */
  wasmUrl?: string | URL;
  /** The module itself instead of a URL. */
  wasm?: BufferSource | WebAssembly.Module | Response | PromiseLike<BufferSource | WebAssembly.Module | Response>;
  /** Where the module's standard output (fd 1) and error (fd 2) go, a line at a time. */
  write?: (fd: 1 | 2, line: string) => void;
}

/**
 * Loads the WebAssembly module once (later calls return the same promise)
 * and resolves with the API; the named exports are usable once it has
 * settled. In-memory indexes only: build one in Node, write it with
 * `index.toBytes()` and open it here with `Index.fromBytes(bytes)`.
 */
export declare function init(options?: BrowserInitOptions): Promise<typeof api>;

/** The API object, once init() has settled (undefined before). */
export declare const quarnel: typeof api | undefined;

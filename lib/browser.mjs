// import { init, Index, ... } from 'quarnel/browser': the package's API over
// the WebAssembly build in a browser (or a worker, or any host with
// WebAssembly and fetch but no file system). The classes are those of
// require('quarnel'), over in-memory indexes: build an index in Node, write
// it with index.toBytes(), and open the bytes here with Index.fromBytes.
//
//   import { init, Index, Query } from 'quarnel/browser';
//   await init();                      // fetches quarnel.wasm beside this file
//   const index = Index.fromBytes(new Uint8Array(await (await fetch('/index.bin')).arrayBuffer()));
//
// init() must settle before the classes are used: the named exports are
// undefined until then (they are live bindings, set by init). It loads the
// module once; later calls return the same promise. Its options:
//   wasmUrl: where quarnel.wasm is (a string or URL; default: beside this
//            file, new URL('./quarnel.wasm', import.meta.url));
//   wasm:    the module itself instead (bytes, a WebAssembly.Module, a
//            Response or a promise of one), for hosts that bundle it;
//   write(fd, line): where the module's standard output and error go
//            (console.log and console.error by default).
// The module runs on the calling thread: the async twins (searchAsync, ...)
// do their work before they return and settle in a later turn of the event
// loop. An index in a folder (new Index(schema, path), Index.open) fails
// with an Error: there are no files here.
//
// The bare specifiers @emnapi/core and @emnapi/runtime (and the
// @emnapi/wasi-threads that @emnapi/core imports) resolve through the
// page's import map or the bundler (see examples/browser/index.html).
import { instantiateNapiModule } from '@emnapi/core';
import { getDefaultContext } from '@emnapi/runtime';
import { BrowserWasi } from './browser_wasi.mjs';
import './api.js';

const installApi = globalThis[Symbol.for('quarnel.installApi')];
const NAPI_GENERIC_FAILURE = 9;

export let quarnel;
export let getVersion, runtime, Occur, FieldType, Order,
  Schema, SchemaBuilder, Document, Index, IndexWriter, Searcher, Query, MultiSearcher,
  SyntaxError, UnsupportedQueryError, FieldDoesNotExistError, ExpectedIntError,
  ExpectedBase64Error, ExpectedFloatError, ExpectedBoolError, AllButQueryForbiddenError,
  NoDefaultFieldDeclaredError, FieldNotIndexedError, FieldDoesNotHavePositionsIndexedError,
  PhrasePrefixRequiresAtLeastTwoTermsError, UnknownTokenizerError, RangeMustNotHavePhraseError,
  DateFormatError, FacetFormatError, IpFormatError,
  Facet, Snippet, SnippetGenerator, Explanation,
  Tokenizer, TokenizerStatic, Filter, FilterStatic, TextAnalyzer, TextAnalyzerBuilder;

function bind(api) {
  quarnel = api;
  ({
    getVersion, runtime, Occur, FieldType, Order,
    Schema, SchemaBuilder, Document, Index, IndexWriter, Searcher, Query, MultiSearcher,
    SyntaxError, UnsupportedQueryError, FieldDoesNotExistError, ExpectedIntError,
    ExpectedBase64Error, ExpectedFloatError, ExpectedBoolError, AllButQueryForbiddenError,
    NoDefaultFieldDeclaredError, FieldNotIndexedError, FieldDoesNotHavePositionsIndexedError,
    PhrasePrefixRequiresAtLeastTwoTermsError, UnknownTokenizerError, RangeMustNotHavePhraseError,
    DateFormatError, FacetFormatError, IpFormatError,
    Facet, Snippet, SnippetGenerator, Explanation,
    Tokenizer, TokenizerStatic, Filter, FilterStatic, TextAnalyzer, TextAnalyzerBuilder,
  } = api);
}

// A compiled module from a URL: streamed when the server says it is
// WebAssembly, else from its bytes.
async function compileFrom(url) {
  const response = await fetch(url);
  return compileResponse(response, String(url));
}

async function compileResponse(response, what) {
  if (!response.ok) throw new Error(`quarnel: could not fetch ${what} (HTTP ${response.status})`);
  if (typeof WebAssembly.compileStreaming === 'function' &&
      (response.headers.get('content-type') || '').split(';')[0].trim() === 'application/wasm') {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

async function compile(options) {
  if (options.wasm !== undefined) {
    const source = await options.wasm;
    if (source instanceof WebAssembly.Module) return source;
    if (typeof Response !== 'undefined' && source instanceof Response) return compileResponse(source, source.url);
    return WebAssembly.compile(source);
  }
  return compileFrom(options.wasmUrl ?? new URL('./quarnel.wasm', import.meta.url));
}

// A JavaScript exception thrown inside a Node-API function would unwind
// through the module's frames without running its C++ destructors: it
// becomes the function's failure status instead, as a native call reports
// it (the same guard as lib/wasm.js's in Node).
function guardNodeApi(importObject) {
  for (const table of [importObject.napi, importObject.emnapi]) {
    if (!table) continue;
    for (const [name, fn] of Object.entries(table)) {
      if (typeof fn !== 'function') continue;
      table[name] = function guarded(...args) {
        try {
          return fn.apply(this, args);
        } catch {
          return NAPI_GENERIC_FAILURE;
        }
      };
    }
  }
  return importObject;
}

async function load(options) {
  if (typeof installApi !== 'function') {
    throw new Error('quarnel: lib/api.js did not load beside lib/browser.mjs');
  }
  const module = await compile(options);
  const wasi = new BrowserWasi({ write: options.write });
  const { napiModule } = await instantiateNapiModule(module, {
    wasi,
    context: getDefaultContext(),
    overwriteImports: guardNodeApi,
  });
  const api = napiModule.exports;
  api.runtime = 'wasm';
  installApi(api);
  bind(api);
  return api;
}

let loading = null;

// Loads the WebAssembly module (once) and resolves with the API object (the
// named exports are set by then). A failed load may be retried.
export function init(options = {}) {
  if (!loading) {
    loading = load(options).catch((err) => {
      loading = null;
      throw err;
    });
  }
  return loading;
}

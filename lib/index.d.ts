// Type declarations of the quarnel native add-on.

/** The package's version (its package.json `version`), e.g. "0.1.0". */
export declare function getVersion(): string;

/**
 * Which build of the engine this is: the native add-on, or the WebAssembly
 * build (`QUARNEL_WASM=1`, `require('quarnel/wasm')`, or where no native
 * binary loads). The WebAssembly build runs on the JavaScript thread, as an
 * index with `backgroundThreads: false` does natively: the `...Async`
 * methods do their work on the calling thread before they return, and
 * their promises settle in a later turn of the event loop.
 */
export declare const runtime: 'native' | 'wasm';

/** How a clause of a boolean query takes part in matching. */
export declare const Occur: { readonly Must: 0; readonly Should: 1; readonly MustNot: 2 };
export type Occur = 0 | 1 | 2;

/** The type of a schema field, as returned by `Schema.getFieldType`. */
export declare const FieldType: {
  readonly Str: 0;
  readonly U64: 1;
  readonly I64: 2;
  readonly F64: 3;
  readonly Bool: 4;
  readonly Date: 5;
  readonly Facet: 6;
  readonly Bytes: 7;
  readonly JsonObject: 8;
  readonly IpAddr: 9;
};
export type FieldType = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9;

/** Sort order of results ordered by a fast field. */
export declare const Order: { readonly Asc: 0; readonly Desc: 1 };
export type Order = 0 | 1;

/** Every error thrown by quarnel is an `Error` with one of these codes. */
export type ErrorCode =
  | 'Ok' | 'InvalidArg' | 'ObjectExpected' | 'StringExpected' | 'NameExpected'
  | 'FunctionExpected' | 'NumberExpected' | 'BooleanExpected' | 'ArrayExpected'
  | 'GenericFailure' | 'PendingException' | 'Cancelled' | 'EscapeCalledTwice'
  | 'HandleScopeMismatch' | 'CallbackScopeMismatch' | 'QueueFull' | 'Closing'
  | 'BigintExpected' | 'DateExpected' | 'ArrayBufferExpected'
  | 'DetachableArraybufferExpected' | 'WouldDeadlock' | 'NoExternalBuffersAllowed' | 'Unknown';

/** The engine's error kinds: the `kind` of an error that the engine reported. */
export type ErrorKind =
  | 'OpenDirectory' | 'OpenRead' | 'OpenWrite' | 'IndexAlreadyExists' | 'LockFailure' | 'Io'
  | 'DataCorruption' | 'Poisoned' | 'FieldNotFound' | 'InvalidArgument' | 'ErrorInThread'
  | 'IndexBuilderMissingArgument' | 'Schema' | 'System' | 'IncompatibleIndex' | 'Internal'
  | 'Aggregation' | 'Deserialize' | 'QueryParser' | 'DocParsing';

export interface QuarnelError extends Error {
  code: ErrorCode;
  /** The engine's error kind, beside `code`; absent on errors the binding raises itself (argument checks). */
  kind?: ErrorKind;
}

// ------------------------------------------------------------------ schema

export interface TextFieldOptions {
  /** Keep the value in the document store (default false). */
  stored?: boolean;
  /** Make the field a fast (columnar) field (default false). */
  fast?: boolean;
  /** Name of the registered analyzer (default "default"). */
  tokenizerName?: string;
  /** What the postings record: 'basic', 'freq' or 'position' (default 'position'). */
  indexOption?: 'basic' | 'freq' | 'position';
}

export interface NumericFieldOptions {
  stored?: boolean;
  indexed?: boolean;
  fast?: boolean;
}

export type BytesFieldOptions = NumericFieldOptions;
export type IpAddrFieldOptions = NumericFieldOptions;

/** Declares the fields of a schema one by one; `build()` consumes it. */
export declare class SchemaBuilder {
  constructor();
  addTextField(name: string, options?: TextFieldOptions | null): this;
  addJsonField(name: string, options?: TextFieldOptions | null): this;
  addIntegerField(name: string, options?: NumericFieldOptions | null): this;
  addUnsignedField(name: string, options?: NumericFieldOptions | null): this;
  addFloatField(name: string, options?: NumericFieldOptions | null): this;
  addBooleanField(name: string, options?: NumericFieldOptions | null): this;
  addDateField(name: string, options?: NumericFieldOptions | null): this;
  addBytesField(name: string, options?: BytesFieldOptions | null): this;
  addIpAddrField(name: string, options?: IpAddrFieldOptions | null): this;
  addFacetField(name: string): this;
  build(): Schema;
  /** True when `name` is not empty and does not begin with '-'. */
  static isValidFieldName(name: string): boolean;
}

/** An immutable schema; created by `SchemaBuilder.build` or `Schema.fromJson`. */
export declare class Schema {
  private constructor();
  fieldNames(): string[];
  numFields(): number;
  hasField(name: string): boolean;
  getFieldType(name: string): FieldType;
  /** The schema's JSON text (an array of field entries). */
  toJSON(): string;
  toString(): string;
  static fromJson(json: string): Schema;
}

// ------------------------------------------------------------------ facets

/** A hierarchical category path such as "/category/books". Built by the static factories. */
export declare class Facet {
  private constructor();
  /** The root facet "/". */
  static root(): Facet;
  /** Parses the text form "/a/b" (a backslash escapes "/" or "\" inside a segment). */
  static fromString(facetString: string): Facet;
  /** The facet whose segments are `path`, in order. */
  static fromPath(path: string[]): Facet;
  /** The facet whose encoded bytes (segments joined by 0) are `encodedBytes`; must be UTF-8. */
  static fromEncoded(encodedBytes: number[]): Facet;
  /** True for the root facet. */
  readonly isRoot: boolean;
  /** True when this facet is a strict ancestor of `other`. */
  isPrefixOf(other: Facet): boolean;
  /** The segments (empty for the root). */
  toPath(): string[];
  /** The text form, for example "/category/books". */
  toPathStr(): string;
  toString(): string;
}

// ------------------------------------------------------------------ documents

/**
 * A value as `getFirst` and `toDict` return it (dates as milliseconds).
 * Unsigned and signed integers are exact: a number up to 2^53 - 1 in
 * magnitude, a BigInt beyond.
 */
export type DocumentValue =
  | null
  | string
  | number
  | bigint
  | boolean
  | DocumentValue[]
  | { [key: string]: DocumentValue };

/** A value as `getAll` returns it (dates as seconds; integers above 2^32 - 1 as BigInt). */
export type DocumentJsonValue =
  | null
  | string
  | number
  | bigint
  | boolean
  | DocumentJsonValue[]
  | { [key: string]: DocumentJsonValue };

/** A JSON object as `addJson` accepts it; numbers are stored as floats. */
export type JsonObjectInput = { [key: string]: JsonInput };
export type JsonInput = null | boolean | number | string | JsonInput[] | JsonObjectInput;

/**
 * Field name -> value(s), as `extend` and `fromDict` accept it: a plain
 * object (an array, a typed array, an ArrayBuffer or a Date throws
 * "ObjectExpected"). With a schema, unsigned and signed fields take exact
 * integers as `addUnsigned` / `addInteger` do (safe-integer numbers or
 * BigInts in range; anything else throws "InvalidArg"), and date fields take
 * a `Date`, milliseconds or an RFC 3339 string. Without a schema a BigInt is
 * an unsigned (or, negative, a signed) integer, a `Date` a date, and a
 * number beyond 2^53 - 1 a float.
 */
export type DocumentDict = { [fieldName: string]: unknown };

/** The field values of one document, kept under field names in byte order. */
export declare class Document {
  constructor();
  addText(fieldName: string, text: string): void;
  /**
   * An exact unsigned 64-bit integer: a number that is a safe integer, or a
   * BigInt (for values above 2^53 - 1). Fractions, NaN, negative and
   * out-of-range values throw (code "InvalidArg").
   */
  addUnsigned(fieldName: string, value: number | bigint): void;
  /** An exact signed 64-bit integer (a safe-integer number or a BigInt). */
  addInteger(fieldName: string, value: number | bigint): void;
  addFloat(fieldName: string, value: number): void;
  addBoolean(fieldName: string, value: boolean): void;
  /** A `Date`, or milliseconds since the epoch; whole seconds are kept. */
  addDate(fieldName: string, value: number | Date): void;
  addFacet(fieldName: string, facet: Facet): void;
  addBytes(fieldName: string, bytes: Uint8Array): void;
  /** An IPv4 or IPv6 address. */
  addIpAddr(fieldName: string, ip: string): void;
  addJson(fieldName: string, value: JsonObjectInput): void;
  /** Adds every property; with a schema, values are converted to the fields' types and unknown names skipped. */
  extend(values: DocumentDict, schema?: Schema | null): void;
  static fromDict(values: DocumentDict, schema?: Schema | null): Document;
  /** The first value of the field, or null. */
  getFirst(fieldName: string): DocumentValue;
  /** Every value of the field (an empty array when absent). */
  getAll(fieldName: string): DocumentJsonValue[];
  toDict(): { [fieldName: string]: DocumentValue[] };
  toString(): string;
  /** The number of distinct field names. */
  readonly numFields: number;
  readonly isEmpty: boolean;
}

// ------------------------------------------------------------------ analysis

/**
 * Describes a tokenizer; made by the `TokenizerStatic` factories and turned
 * into the engine's tokenizer by `new TextAnalyzerBuilder(tokenizer)`.
 */
export declare class Tokenizer {
  private constructor();
  private readonly __quarnelTokenizer: never;
}

/** Factories of tokenizer descriptions. */
export declare class TokenizerStatic {
  private constructor();
  /** The whole text as one token. */
  static raw(): Tokenizer;
  /** Maximal runs of letters and digits. */
  static simple(): Tokenizer;
  /** Maximal runs of characters other than ASCII space, tab, line feed, form feed and carriage return. */
  static whitespace(): Tokenizer;
  /** The successive matches of `pattern`; a pattern that does not compile fails when the builder is made. */
  static regex(pattern: string): Tokenizer;
  /**
   * Every substring of minGram (default 2) to maxGram (default 3) characters,
   * or only those at the start with prefixOnly (default false). A minGram of 0
   * or above maxGram fails when the builder is made.
   */
  static ngram(minGram?: number | null, maxGram?: number | null, prefixOnly?: boolean | null): Tokenizer;
  /** The prefixes of an encoded facet (segments separated by "\0"), from the root. */
  static facet(): Tokenizer;
}

/**
 * Describes a token filter; made by the `FilterStatic` factories and turned
 * into the engine's filter by `TextAnalyzerBuilder.filter`.
 */
export declare class Filter {
  private constructor();
  private readonly __quarnelFilter: never;
}

/** A language with a stemmer; names are compared after lower-casing. */
export type StemmerLanguage =
  | 'arabic' | 'danish' | 'dutch' | 'english' | 'finnish' | 'french' | 'german' | 'greek'
  | 'hungarian' | 'italian' | 'norwegian' | 'portuguese' | 'romanian' | 'russian' | 'spanish'
  | 'swedish' | 'tamil' | 'turkish';

/** A language with a built-in stop-word list. */
export type StopWordLanguage =
  | 'danish' | 'dutch' | 'english' | 'finnish' | 'french' | 'german' | 'hungarian' | 'italian'
  | 'norwegian' | 'portuguese' | 'russian' | 'spanish' | 'swedish';

/** Factories of filter descriptions. */
export declare class FilterStatic {
  private constructor();
  /** Drops tokens that contain anything but ASCII letters and digits. */
  static alphanumOnly(): Filter;
  /** Replaces accented and other special characters by their ASCII equivalents. */
  static asciiFold(): Filter;
  /** Lower-cases each token. */
  static lowercase(): Filter;
  /** Drops tokens of `limit` bytes or more. */
  static removeLong(limit: number): Filter;
  /** Stems each token; an unknown language fails when the filter is added. */
  static stemmer(language: StemmerLanguage | (string & {})): Filter;
  /** Drops the words of the language's built-in list (case-sensitive: add it after `lowercase`). */
  static stopword(language: StopWordLanguage | (string & {})): Filter;
  /** Drops exactly the given words. */
  static customStopword(words: string[]): Filter;
  /** Splits a token that is exactly a sequence of dictionary words into those words. */
  static splitCompound(dictionary: string[]): Filter;
}

/** A tokenizer followed by filters; register it with `Index.registerTokenizer` or try it with `analyze`. */
export declare class TextAnalyzer {
  private constructor();
  /** The texts of the tokens of `text`, in order. */
  analyze(text: string): string[];
}

/**
 * Chains a tokenizer and filters into a `TextAnalyzer`. Each builder is used
 * once: `filter` hands its state to the builder it returns, `build` ends it.
 */
export declare class TextAnalyzerBuilder {
  constructor(tokenizer: Tokenizer);
  /** A new builder with `filter` appended; this builder is consumed. */
  filter(filter: Filter): TextAnalyzerBuilder;
  /** The analyzer; this builder is consumed. */
  build(): TextAnalyzer;
}

// ------------------------------------------------------------------ index

/** How a new index stores documents; every key is optional. */
export interface IndexSettings {
  /** "lz4" (the default) or "none". */
  docstoreCompression?: 'lz4' | 'none';
  /**
   * 0 is LZ4's fast mode; 1 to 12 its high-compression mode at that level
   * (smaller stores, slower to write, read as fast). Default 3.
   */
  docstoreCompressionLevel?: number;
  /** Bytes of documents per compressed block (default 16384). */
  docstoreBlocksize?: number;
  /** Compress blocks on a thread of the store's own (default true). */
  docstoreCompressDedicatedThread?: boolean;
  /**
   * false: this Index object, its writers, reader and searchers start no
   * thread (default true). The work runs on the calling thread instead:
   * documents are indexed as their batches are sent (every 256 documents or
   * 64 KiB, and at `commit`), merges run at the end of `commit` and in
   * `waitMergingThreads`, the store compresses inline, the reader follows
   * this process's commits without polling meta.json (another process's
   * commits are seen on `reload()`), and every `...Async` twin runs its work
   * within the call and settles in a later turn of the event loop
   * (setImmediate). `writer()` then builds one segment at a time with the
   * whole `heapSize`, whatever `numThreads` says, and the same operations
   * write byte-identical files on every run. Not kept in meta.json: it
   * belongs to this object, for a new index and an opened one alike (see
   * `Index.open`).
   */
  backgroundThreads?: boolean;
}

/**
 * An index in memory or in a folder. It owns the reader that searchers come
 * from and hands out the index's single writer.
 */
export declare class Index {
  /**
   * Without `path`, a new index in memory. With `path`, the index in that
   * folder: when `reuse` is true (the default) an existing index is opened
   * (its schema must equal `schema`) or a new one created; when false a new
   * index is created. `settings` apply to a new index (an existing one keeps
   * the settings it was created with) and are kept in its meta.json.
   */
  constructor(schema: Schema, path?: string | null, reuse?: boolean | null, settings?: IndexSettings | null);
  /**
   * The existing index in the folder `path`. `options.backgroundThreads`
   * false opens it without threads (see `IndexSettings.backgroundThreads`).
   */
  static open(path: string, options?: Pick<IndexSettings, 'backgroundThreads'> | null): Index;
  /** `open` on the libuv thread pool; rejects with the error `open` throws. */
  static openAsync(path: string, options?: Pick<IndexSettings, 'backgroundThreads'> | null): Promise<Index>;
  /** Whether the folder `path` holds an index; a folder that cannot be opened throws. */
  static exists(path: string): boolean;
  /**
   * A new index in memory holding the commit that `toBytes` wrote (in this
   * build or any other: native or WebAssembly). A writer may add to it.
   * Bytes that `toBytes` did not write throw ("Data corrupted: 'Malformed
   * index bytes: ...'"). `options.backgroundThreads` false opens it without
   * threads.
   */
  static fromBytes(bytes: Uint8Array, options?: Pick<IndexSettings, 'backgroundThreads'> | null): Index;
  /**
   * The index's writer. `heapSize` is the overall memory budget in bytes
   * (default 128,000,000); `numThreads` the number of indexing threads
   * (default: the processors, at most 8, each with at least 15,000,000 bytes;
   * an index without background threads indexes on the calling thread, with
   * the whole budget). Only one writer may exist per folder at a time.
   */
  writer(heapSize?: number | null, numThreads?: number | null): IndexWriter;
  /**
   * Replaces the reader: "commit" (the default, any case, also "on-commit"
   * and "oncommit") follows every commit; "manual" changes only on `reload`.
   * Following, a commit of this process is seen by `searcher()` as soon as
   * `commit()` or `commitAsync()` returns; one of another process within
   * about half a second (meta.json is polled; without background threads
   * it is not, and such a commit is seen on `reload()`).
   */
  configReader(reloadPolicy?: 'commit' | 'on-commit' | 'oncommit' | 'manual' | (string & {}) | null,
               numWarmers?: number | null): void;
  /**
   * A snapshot of the committed documents as the reader sees them now: the same object
   * for as long as the snapshot is unchanged (reloads and commits that change no segment
   * included).
   */
  searcher(): Searcher;
  /** Makes the reader see the last commit now. */
  reload(): void;
  /**
   * Verifies the checksum of every file of the current commit (reading each
   * file whole) and returns the names of the files that fail, missing ones
   * included; an empty array when every file is intact.
   */
  checkIntegrity(): string[];
  /**
   * The files of the last commit (meta.json and its segments, as stored) as
   * one byte array, for `Index.fromBytes`: build an index here, search it in
   * a page. Uncommitted documents are not in it.
   */
  toBytes(): Uint8Array;
  /** `toBytes` on the libuv thread pool. */
  toBytesAsync(): Promise<Uint8Array>;
  readonly schema: Schema;
  /** Registers `analyzer` under `name`, replacing an analyzer of that name. */
  registerTokenizer(name: string, analyzer: TextAnalyzer): void;
  /**
   * Parses a query text (the README's "Query language" section) into a
   * query over this index's schema. `defaultFieldNames` are searched by words
   * without a field (default: every indexed field); `fieldBoosts` multiply
   * the scores of a field's matches; `fuzzyFields` make words on a field
   * match within a Levenshtein distance; `options` choose the syntax (see
   * `QueryParserOptions`). Throws an Error (code "GenericFailure") with the
   * parser's message when the text is not a valid query for the schema.
   */
  parseQuery(query: string, defaultFieldNames?: string[] | null,
             fieldBoosts?: Record<string, number> | null,
             fuzzyFields?: Record<string, FuzzyFieldSetting> | null,
             options?: QueryParserOptions | null): Query;
  /**
   * Like `parseQuery`, but never fails on the text: returns the query built
   * from what could be read and one description per problem, e.g.
   * `SyntaxError("unparsed end of query at position 1")` or
   * `FieldDoesNotExist("title")`.
   */
  parseQueryLenient(query: string, defaultFieldNames?: string[] | null,
                    fieldBoosts?: Record<string, number> | null,
                    fuzzyFields?: Record<string, FuzzyFieldSetting> | null,
                    options?: QueryParserOptions | null): [Query, string[]];
}

/** Options of `parseQuery` and `parseQueryLenient`; unknown keys are refused. */
export interface QueryParserOptions {
  /**
   * Lucene-style reading (default false): a single word with `*` is a prefix
   * query, `word~N` (N 0 to 2) a fuzzy term, `/pattern/` a regular-expression
   * query on a text field.
   */
  lucene?: boolean;
}

/** `[prefix, distance, transposeCostOne]`: distance an integer from 0 to 2 (others throw "InvalidArg"). */
export type FuzzyFieldSetting = [prefix: boolean, distance: number, transposeCostOne: boolean];

/**
 * Adds, deletes and commits documents. Operations return their opstamp.
 * After `waitMergingThreads` the writer is consumed: every member except
 * `garbageCollectFiles` then throws.
 *
 * The `...Async` methods run on the libuv thread pool (on the calling
 * thread, settling later, for an index with `backgroundThreads: false` and
 * in the WebAssembly build, see `runtime`) and reject with the
 * error their synchronous twin throws. While `commitAsync` or
 * `addJsonLinesAsync` is pending every other method (another async call
 * included) throws, or rejects, with "IndexWriter.METHOD() cannot run while
 * commitAsync() is pending; await it first" (naming both); `commitOpstamp`
 * can still be read.
 */
export declare class IndexWriter {
  private constructor();
  /** Queues the document; values that do not fit their field's type throw here and nothing is queued. */
  addDocument(doc: Document): bigint;
  /** Queues the document held by a JSON object text; keys unknown to the schema are ignored. */
  addJson(json: string): bigint;
  /**
   * Queues one document per line of JSON Lines text (one JSON object a line; blank lines are
   * skipped), parsed and converted on the writer's threads. The documents take consecutive
   * opstamps in line order. A bad line throws "Line N: ..." and nothing of the call is queued.
   * Returns the last document's opstamp, or null when the text holds none.
   */
  addJsonLines(text: string | Uint8Array): bigint | null;
  /** `addJsonLines` on the libuv thread pool (the text is copied first). */
  addJsonLinesAsync(text: string | Uint8Array): Promise<bigint | null>;
  /**
   * Queues Documents or plain objects (converted with the schema's field types, as
   * `Document.fromDict(object, schema)`), in order under consecutive opstamps. A bad element
   * throws "Document N: ..." and nothing of the call is queued. Returns the last opstamp, or
   * null for an empty array.
   */
  addDocuments(docs: ReadonlyArray<Document | DocumentDict>): bigint | null;
  /**
   * Makes every queued operation durable and visible; returns the commit's opstamp. Once it
   * has returned, an index in a folder keeps this commit through a crash or a power loss (its
   * files and the folder are fsynced, also after the new meta.json is renamed into place);
   * uncommitted operations are lost. All or nothing: a commit that throws published none of
   * its operations (unless only that last fsync failed: "meta.json was replaced but could not
   * be made durable: ..."), and the writer is then killed (every later call but `rollback()`
   * throws the same error), so none of them is published later; `rollback()` drops them and
   * starts afresh, and they can be sent again without duplicates. A merge failing in the
   * background does not fail a commit (see `backgroundError`).
   */
  commit(): bigint;
  /**
   * `commit` on the libuv thread pool, with the same durability once it has resolved; the
   * writer is kept alive until it settles.
   */
  commitAsync(): Promise<bigint>;
  /** Discards every operation since the last commit; returns the last commit's opstamp. */
  rollback(): bigint;
  /** Deletes every document at the next commit. */
  deleteAllDocuments(): void;
  /** Deletes the documents holding the term (text is not analysed; dates in seconds). */
  deleteDocumentsByTerm(fieldName: string, value: unknown): bigint;
  deleteDocumentsByQuery(query: Query): bigint;
  /** Removes files that no commit uses. */
  garbageCollectFiles(): void;
  /** Waits for the indexing and merging threads and releases the writer lock; consumes the writer. */
  waitMergingThreads(): void;
  /** `waitMergingThreads` on the thread pool; the writer is consumed as soon as it is called. */
  waitMergingThreadsAsync(): Promise<void>;
  /** The opstamp of the last commit. */
  readonly commitOpstamp: bigint;
  /**
   * The first failure of background work (a merge, or the removal of unused files after a
   * commit or merge) since the writer was opened or rolled back, or null. The segments of a
   * failed merge stay committed as they were; `waitMergingThreads` throws this error too.
   */
  readonly backgroundError: Error | null;
}

// ------------------------------------------------------------------ search

/** The address of a document in one searcher. */
export interface DocAddress {
  segmentOrd: number;
  doc: number;
}

export interface ScoredHit {
  score: number;
  docAddress: DocAddress;
}

export interface OrderedHit {
  /** The document's value in the ordering field (order-preserving mapping for non-unsigned types). */
  order: number;
  /**
   * The document's value in the ordering field as it was indexed: a number
   * (integers beyond 2^53 - 1 in magnitude as BigInt), a boolean, a Date
   * (milliseconds), a string for text fields, a Uint8Array for bytes fields;
   * null when the document has no value there.
   */
  sortValue: SortValue;
  docAddress: DocAddress;
}

export type SortValue = number | bigint | boolean | Date | string | Uint8Array | null;

/** The options form of `search` and `searchAsync`; defaults as for the positional form. */
export interface SearchOptions {
  limit?: number | null;
  offset?: number | null;
  /** A fast field to order by instead of the score. */
  orderBy?: string | null;
  order?: Order | null;
  count?: boolean | null;
}

/** The options of `page` and `pageAsync`: those of `search`, and what each hit carries beyond them. */
export interface PageOptions extends SearchOptions {
  /**
   * The stored fields each hit's `doc` holds (default: every stored field);
   * an empty array leaves `doc` out.
   */
  fields?: string[] | null;
  /** Text fields to highlight, each with its largest fragment length in bytes (150 is the usual). */
  snippets?: { [fieldName: string]: number } | null;
  /** An aggregation request (as `aggregate` takes it); the result is the page's `aggs`. */
  aggs?: string | AggregationRequest | null;
  /** For a query text: the fields of words without a field (default: every indexed field). */
  defaultFields?: string[] | null;
}

export type PageHit<H = ScoredHit | OrderedHit> = H & {
  /** The requested stored fields of the hit (absent when `fields` is empty). */
  doc?: Document;
  /** One snippet per field of `snippets` (absent without `snippets`). */
  snippets?: { [fieldName: string]: Snippet };
};

export interface PageResult<H = ScoredHit | OrderedHit> {
  hits: PageHit<H>[];
  /** Present unless counting was turned off. */
  count?: number;
  /** The aggregation result, when `aggs` was given. */
  aggs?: AggregationResult;
}

export interface SearchResult<H = ScoredHit | OrderedHit> {
  hits: H[];
  /** Present unless counting was turned off. */
  count?: number;
}

/** An aggregation request: aggregation names to aggregations. */
export interface AggregationRequest {
  [name: string]: Aggregation;
}

/** One aggregation: exactly one type key, and `aggs` for bucket types. */
export type Aggregation = (
  | { terms: { field: string; size?: number; segment_size?: number; shard_size?: number; split_size?: number;
      show_term_doc_count_error?: boolean; min_doc_count?: number;
      order?: { [target: string]: 'asc' | 'desc' } | Array<{ [target: string]: 'asc' | 'desc' }>;
      missing?: string | number } }
  | { histogram: { field: string; interval: number; offset?: number; min_doc_count?: number;
      hard_bounds?: { min: number; max: number }; extended_bounds?: { min: number; max: number }; keyed?: boolean } }
  | { date_histogram: { field: string; fixed_interval: string; offset?: string; min_doc_count?: number;
      hard_bounds?: { min: number; max: number }; extended_bounds?: { min: number; max: number }; keyed?: boolean } }
  | { range: { field: string; ranges: Array<{ key?: string; from?: number; to?: number }>; keyed?: boolean } }
  | { avg: MetricParams } | { min: MetricParams } | { max: MetricParams } | { sum: MetricParams }
  | { stats: MetricParams } | { value_count: MetricParams } | { cardinality: MetricParams }
  | { extended_stats: MetricParams & { sigma?: number } }
  | { percentiles: MetricParams & { percents?: number[]; keyed?: boolean } }
  | { top_hits: { sort?: Array<{ [field: string]: 'asc' | 'desc' | { order: 'asc' | 'desc' } }>; size?: number;
      from?: number; docvalue_fields?: string[] } }
) & { aggs?: AggregationRequest };

export interface MetricParams {
  field: string;
  missing?: number | string;
}

/**
 * The budget of one aggregation call (`aggregate` and its twins): bytes of
 * estimated memory (default 500,000,000) and buckets kept (default 65000),
 * each a non-negative integer (a safe integer or a BigInt).
 */
export interface AggregationLimits {
  memoryLimit?: number | bigint;
  bucketLimit?: number | bigint;
}

/** Result objects by aggregation name (shapes as documented in the README). */
export interface AggregationResult {
  [name: string]: AggregationResultValue;
}

export interface AggregationBucket {
  key: string | number;
  key_as_string?: string;
  doc_count: number;
  from?: number;
  to?: number;
  from_as_string?: string;
  to_as_string?: string;
  /** Sub-aggregation results by name. */
  [sub: string]: unknown;
}

export interface AggregationResultValue {
  /**
   * Single-value metrics; null when there were no values. A sum beyond the
   * double range is the text 'Infinity' or '-Infinity'.
   */
  value?: number | 'Infinity' | '-Infinity' | null;
  buckets?: AggregationBucket[] | { [key: string]: AggregationBucket };
  sum_other_doc_count?: number;
  doc_count_error_upper_bound?: number;
  values?: { [percent: string]: number | null } | Array<{ key: number; value: number | null }>;
  hits?: Array<{ sort: unknown[]; docvalue_fields: { [field: string]: unknown[] } }>;
  count?: number;
  min?: number | null;
  max?: number | null;
  avg?: number | null;
  /** Beyond the double range: the text 'Infinity' or '-Infinity'. */
  sum?: number | 'Infinity' | '-Infinity' | null;
  [member: string]: unknown;
}

/** A snapshot of an index; later commits are not visible through it. */
export declare class Searcher {
  private constructor();
  /**
   * The best `limit` (default 10) hits after skipping `offset`, by score or,
   * with `orderByField`, by that fast field (`order` default `Order.Desc`);
   * with the number of matches unless `count` is false. `limit` and `offset`
   * are integers from 0 to 2^32 - 1 (a `limit` of 0: no hits, the count
   * alone). Documents without a value of the field
   * come last; text and bytes fields order by their terms, and a hit's
   * `order` is then the term's ordinal within its own segment.
   */
  search(query: Query, limit?: number | null, count?: boolean | null, orderByField?: null,
         offset?: number | null, order?: Order | null): SearchResult<ScoredHit>;
  search(query: Query, limit: number | null | undefined, count: boolean | null | undefined,
         orderByField: string, offset?: number | null, order?: Order | null): SearchResult<OrderedHit>;
  /** `search` with its arguments in an options object; unknown keys throw (code "InvalidArg"). */
  search(query: Query, options: SearchOptions & { orderBy?: null }): SearchResult<ScoredHit>;
  search(query: Query, options: SearchOptions & { orderBy: string }): SearchResult<OrderedHit>;
  /**
   * `search` on the libuv thread pool (any number may run at once); rejects
   * with the error `search` throws.
   */
  searchAsync(query: Query, limit?: number | null, count?: boolean | null, orderByField?: null,
              offset?: number | null, order?: Order | null): Promise<SearchResult<ScoredHit>>;
  searchAsync(query: Query, limit: number | null | undefined, count: boolean | null | undefined,
              orderByField: string, offset?: number | null, order?: Order | null): Promise<SearchResult<OrderedHit>>;
  searchAsync(query: Query, options: SearchOptions & { orderBy?: null }): Promise<SearchResult<ScoredHit>>;
  searchAsync(query: Query, options: SearchOptions & { orderBy: string }): Promise<SearchResult<OrderedHit>>;
  /**
   * A results page in one call: the hits of `search` with each hit's stored
   * fields (`doc`) and highlighted `snippets`, the count and the aggregation
   * result, computed in one search pass. `query` is a Query or a query text,
   * parsed as `Index.parseQuery(text, options.defaultFields)` parses it.
   */
  page(query: Query | string, options?: PageOptions & { orderBy?: null }): PageResult<ScoredHit>;
  page(query: Query | string, options: PageOptions & { orderBy: string }): PageResult<OrderedHit>;
  /**
   * `page` with all of its work (parsing, searching, reading documents,
   * snippets, aggregations) on the libuv thread pool; rejects with the error
   * `page` throws.
   */
  pageAsync(query: Query | string, options?: PageOptions & { orderBy?: null }): Promise<PageResult<ScoredHit>>;
  pageAsync(query: Query | string, options: PageOptions & { orderBy: string }): Promise<PageResult<OrderedHit>>;
  /**
   * Runs an aggregation request (JSON text, or a plain object that is
   * serialised with JSON.stringify) over the documents `query` matches and
   * returns the result as compact JSON text. `limits` bounds the memory and
   * the buckets the request may keep (defaults: 500,000,000 bytes, 65000).
   */
  aggregate(query: Query, aggJson: string | AggregationRequest, limits?: AggregationLimits): string;
  /** As `aggregate`, with the result parsed into an object. */
  aggregateObject(query: Query, aggJson: string | AggregationRequest, limits?: AggregationLimits): AggregationResult;
  /**
   * `aggregate` on the libuv thread pool; rejects with the error `aggregate`
   * throws (argument errors included).
   */
  aggregateAsync(query: Query, aggJson: string | AggregationRequest, limits?: AggregationLimits): Promise<string>;
  /** `aggregateObject` on the libuv thread pool. */
  aggregateObjectAsync(query: Query, aggJson: string | AggregationRequest,
                       limits?: AggregationLimits): Promise<AggregationResult>;
  /** The stored fields of a document. */
  doc(docAddress: DocAddress): Document;
  /**
   * The stored fields of several documents, in the order of `docAddresses`
   * (for instance a results page: `searcher.docs(result.hits.map((h) =>
   * h.docAddress))`). Faster than one `doc` call per hit: documents sharing
   * a stored block decode it once. An invalid address throws as `doc` does.
   */
  docs(docAddresses: DocAddress[]): Document[];
  /** `docs` with the reading and decoding on the libuv thread pool. */
  docsAsync(docAddresses: DocAddress[]): Promise<Document[]>;
  /** The number of documents holding the term, over all segments. */
  docFreq(fieldName: string, value: unknown): number;
  /** Live (not deleted) documents. */
  readonly numDocs: number;
  readonly numSegments: number;
}

/** The address of a document in a MultiSearcher: the index (its position in the searchers given) and its address there. */
export interface MultiDocAddress {
  index: number;
  segmentOrd: number;
  doc: number;
}

export interface MultiScoredHit {
  score: number;
  docAddress: MultiDocAddress;
}

export interface MultiOrderedHit {
  order: number;
  docAddress: MultiDocAddress;
}

/**
 * Several searchers of indexes that share one schema, searched as one index
 * holding all their documents: BM25 uses the document frequencies, document
 * counts and token totals of all the indexes, hits are ranked together and
 * aggregations merge the partial results of every index, so results equal
 * those of one index (ties in score are ordered by index, then by address).
 * The indexes are collected on parallel threads. A searcher of a different
 * schema throws ("InvalidArg"). `Query.explain` and `SnippetGenerator.create`
 * accept a MultiSearcher and its addresses.
 */
export declare class MultiSearcher {
  constructor(searchers: Searcher[]);
  /** `new MultiSearcher(searchers)`. */
  static of(...searchers: Searcher[]): MultiSearcher;
  /*
   * Shards in other processes, ranked by score, in two steps whose results
   * are bytes a service moves as it likes. 1: each shard gives
   * `shardStatistics(searcher, query)`; the coordinator combines them with
   * `combineStatistics`. 2: each shard gives `shardSearch(searcher, query,
   * combined, limit, offset, count)` (its best limit + offset hits scored
   * with the combined statistics, and its count); `mergeShardResults(results,
   * limit, offset)` gives the page one index holding every shard's
   * documents would give, a hit's `index` naming its shard (its position in
   * `results`), whose searcher fetches the document: `searcher.doc(hit.docAddress)`.
   * Malformed bytes throw ("Malformed ... bytes"); so do statistics of another query.
   */
  static shardStatistics(searcher: Searcher, query: Query): Uint8Array;
  static combineStatistics(statistics: Uint8Array[]): Uint8Array;
  static shardSearch(searcher: Searcher, query: Query, statistics: Uint8Array, limit?: number | null,
                     offset?: number | null, count?: boolean | null): Uint8Array;
  static mergeShardResults(results: Uint8Array[], limit?: number | null, offset?: number | null): SearchResult<MultiScoredHit>;
  /**
   * Aggregations over shards in other processes: each shard gives
   * `shardAggregate(searcher, query, aggJson)` (its intermediate results, as
   * bytes); `mergeShardAggregations(schema, aggJson, partials)` merges them
   * as one index merges its segments and returns what `aggregateObject`
   * returns. Malformed bytes or the partials of another request throw.
   */
  static shardAggregate(searcher: Searcher, query: Query, aggJson: string | AggregationRequest): Uint8Array;
  static mergeShardAggregations(schema: Schema, aggJson: string | AggregationRequest,
                                partials: Uint8Array[]): AggregationResult;
  /** As `Searcher.search` (options object included); addresses name their index. */
  search(query: Query, options: SearchOptions & { orderBy?: null }): SearchResult<MultiScoredHit>;
  search(query: Query, options: SearchOptions & { orderBy: string }): SearchResult<MultiOrderedHit>;
  searchAsync(query: Query, options: SearchOptions & { orderBy?: null }): Promise<SearchResult<MultiScoredHit>>;
  searchAsync(query: Query, options: SearchOptions & { orderBy: string }): Promise<SearchResult<MultiOrderedHit>>;
  search(query: Query, limit?: number | null, count?: boolean | null, orderByField?: null,
         offset?: number | null, order?: Order | null): SearchResult<MultiScoredHit>;
  search(query: Query, limit: number | null | undefined, count: boolean | null | undefined,
         orderByField: string, offset?: number | null, order?: Order | null): SearchResult<MultiOrderedHit>;
  searchAsync(query: Query, limit?: number | null, count?: boolean | null, orderByField?: null,
              offset?: number | null, order?: Order | null): Promise<SearchResult<MultiScoredHit>>;
  searchAsync(query: Query, limit: number | null | undefined, count: boolean | null | undefined,
              orderByField: string, offset?: number | null, order?: Order | null): Promise<SearchResult<MultiOrderedHit>>;
  aggregate(query: Query, aggJson: string | AggregationRequest): string;
  aggregateObject(query: Query, aggJson: string | AggregationRequest): AggregationResult;
  aggregateAsync(query: Query, aggJson: string | AggregationRequest): Promise<string>;
  aggregateObjectAsync(query: Query, aggJson: string | AggregationRequest): Promise<AggregationResult>;
  doc(docAddress: MultiDocAddress): Document;
  docs(docAddresses: MultiDocAddress[]): Document[];
  docsAsync(docAddresses: MultiDocAddress[]): Promise<Document[]>;
  /** Documents holding the term, summed over the indexes. */
  docFreq(fieldName: string, value: unknown): number;
  /** How the document's score was computed (as `query.explain(multiSearcher, docAddress)`). */
  explain(query: Query, docAddress: MultiDocAddress): Explanation;
  /** Live documents over all indexes. */
  readonly numDocs: number;
  /** Segments over all indexes. */
  readonly numSegments: number;
  readonly numIndexes: number;
}

// ------------------------------------------------------------------ queries

export interface Subquery {
  occur: Occur;
  query: Query;
}

/** An immutable query; combining constructors leave their arguments usable. */
export declare class Query {
  private constructor();
  /** Every document. */
  static allQuery(): Query;
  /**
   * The documents holding exactly this term (not analysed). A date field
   * takes a `Date` or a number of seconds. `null` and `undefined` are no
   * term values (they throw "InvalidArg"), in every constructor that takes
   * field values.
   */
  static termQuery(schema: Schema, fieldName: string, fieldValue: unknown,
                   indexOption?: 'position' | 'freq' | 'basic' | null): Query;
  /** The documents holding any of the values' terms; every hit scores 1. A hole throws. */
  static termSetQuery(schema: Schema, fieldName: string, fieldValues: unknown[]): Query;
  /**
   * The documents holding a term within `distance` (0, 1 or 2; default 1)
   * edits of `text`; an exchange of adjacent characters counts as one edit
   * unless `transpositionCostOne` is false; with `prefix`, a term matches when
   * one of its prefixes is within the distance. Text and JSON fields only.
   * Every hit scores 1.
   */
  static fuzzyTermQuery(schema: Schema, fieldName: string, text: string, distance?: number | null,
                        transpositionCostOne?: boolean | null, prefix?: boolean | null): Query;
  /**
   * The documents holding a term that the regular expression matches as a
   * whole (RE2-style syntax; anchors, word boundaries, lazy repetitions and
   * byte literals are refused). Every hit scores 1.
   */
  static regexQuery(schema: Schema, fieldName: string, regexPattern: string): Query;
  /**
   * The documents whose value lies between the bounds (inclusive unless
   * `includeLower` / `includeUpper` is false); `null` or `undefined` leaves a
   * bound open (at least one must be set). `fieldType` must be the field's
   * type: U64, I64, F64, Date (seconds) or IpAddr. Every hit scores 1.
   */
  static rangeQuery(schema: Schema, fieldName: string, fieldType: FieldType,
                    lowerBound: unknown, upperBound: unknown,
                    includeLower?: boolean | null, includeUpper?: boolean | null): Query;
  /**
   * The documents most like the stored document at `docAddress`: a
   * disjunction of its most characteristic terms (tf x idf). Defaults:
   * minDocFrequency 5, minTermFrequency 2, maxQueryTerms 25, boostFactor 1;
   * the other limits unset. Needs scoring (not usable to delete or count).
   */
  static moreLikeThisQuery(docAddress: DocAddress, minDocFrequency?: number | null,
                           maxDocFrequency?: number | null, minTermFrequency?: number | null,
                           maxQueryTerms?: number | null, minWordLength?: number | null,
                           maxWordLength?: number | null, boostFactor?: number | null,
                           stopWords?: string[] | null): Query;
  /**
   * The documents in which the words (each converted to a term, not analysed) occur in this
   * order, word i at offset i; `slop` (default 0) is how far, in total, the words may stray
   * from their places. Scored with BM25 over the phrase's occurrences. The field must be
   * indexed with positions. Throws on an empty `words`. One token of a document fills one
   * place only (`['x', 'x']` with slop 1 never matches a lone x). With a slop, a phrase of
   * more than 1000 words fails when searched.
   */
  static phraseQuery(schema: Schema, fieldName: string, words: unknown[], slop?: number | null): Query;
  /**
   * "Search as you type": the phrase of `words` whose last word is a prefix, expanded to at
   * most `maxExpansions` (default 50) of the field's terms that start with it, in term order.
   * One word alone matches every document holding one of its expansions (constant score).
   */
  static phrasePrefixQuery(schema: Schema, fieldName: string, words: unknown[],
                           maxExpansions?: number | null): Query;
  static booleanQuery(subqueries: Subquery[]): Query;
  /** Scores each document by its best disjunct plus `tieBreaker` times the others. */
  static disjunctionMaxQuery(disjuncts: Query[], tieBreaker?: number | null): Query;
  /**
   * Scores multiplied by `boost`, which must be finite as a 32-bit float (NaN,
   * infinities and numbers beyond about 3.4e38 are refused).
   */
  static boostQuery(query: Query, boost: number): Query;
  static constScoreQuery(query: Query, score: number): Query;
  /** How the document's score was computed; throws when the document does not match. */
  explain(searcher: Searcher, docAddress: DocAddress): Explanation;
  explain(searcher: MultiSearcher, docAddress: MultiDocAddress): Explanation;
  toString(): string;
}

/*
 * Query parser errors: one class per kind of parser error. Each describes
 * one error; `toString()` gives its message (the text `parseQuery` throws).
 * No function of the module creates them; they cannot be constructed.
 */
export declare class SyntaxError {
  private constructor();
  readonly innerMessage: string;
  toString(): string;
}
export declare class UnsupportedQueryError {
  private constructor();
  readonly innerMessage: string;
  toString(): string;
}
export declare class FieldDoesNotExistError {
  private constructor();
  readonly field: string;
  toString(): string;
}
export declare class ExpectedIntError {
  private constructor();
  causedByEmpty(): boolean;
  causedByInvalidDigit(): boolean;
  causedByNegOverflow(): boolean;
  causedByPosOverflow(): boolean;
  toString(): string;
}
export declare class ExpectedBase64Error {
  private constructor();
  causedByInvalidByte(): boolean;
  causedByInvalidLastSymbol(): boolean;
  causedByInvalidLength(): boolean;
  causedByInvalidPadding(): boolean;
  invalidByteInfo(): null;
  invalidLastSymbolInfo(): null;
  toString(): string;
}
export declare class ExpectedFloatError { private constructor(); toString(): string; }
export declare class ExpectedBoolError { private constructor(); toString(): string; }
export declare class AllButQueryForbiddenError { private constructor(); toString(): string; }
export declare class NoDefaultFieldDeclaredError { private constructor(); toString(): string; }
export declare class FieldNotIndexedError { private constructor(); field(): string; toString(): string; }
export declare class FieldDoesNotHavePositionsIndexedError {
  private constructor();
  field(): string;
  toString(): string;
}
export declare class PhrasePrefixRequiresAtLeastTwoTermsError {
  private constructor();
  phrase(): string;
  tokenizer(): string;
  toString(): string;
}
export declare class UnknownTokenizerError {
  private constructor();
  field(): string;
  tokenizer(): string;
  toString(): string;
}
export declare class RangeMustNotHavePhraseError { private constructor(); toString(): string; }
export declare class DateFormatError { private constructor(); toString(): string; }
export declare class FacetFormatError { private constructor(); toString(): string; }
export declare class IpFormatError { private constructor(); toString(): string; }

/** A score explanation tree. */
export declare class Explanation {
  private constructor();
  value(): number;
  /** The tree as pretty-printed JSON text. */
  toJSON(): string;
  toString(): string;
}

// ------------------------------------------------------------------ snippets

/** A highlighted range: `start` inclusive, `end` exclusive. */
export interface HighlightRange {
  start: number;
  end: number;
}

/** A passage of a field's text with the query's terms marked. */
export declare class Snippet {
  private constructor();
  /** The passage (empty when the text holds no query term). */
  fragment(): string;
  /**
   * The matched terms' ranges in the order they were found, as byte offsets
   * into the UTF-8 encoding of `fragment()` (not string indices: use
   * `highlightedIndices` for `fragment().slice`).
   */
  highlighted(): HighlightRange[];
  /**
   * The same ranges as indices into the JavaScript string `fragment()`
   * (UTF-16 code units), so that `fragment().slice(r.start, r.end)` is the
   * matched text.
   */
  highlightedIndices(): HighlightRange[];
  /**
   * The passage as HTML: text escaped (& < > " '), overlapping ranges merged,
   * each range wrapped in <b> and </b>; the empty string for no match.
   */
  toHtml(): string;
}

/**
 * Picks the best passage of one text field for a query. Query terms are
 * weighted by their rarity in the searcher's index; the text is cut with the
 * field's analyzer into fragments of at most `maxNumChars` bytes (150 by
 * default).
 */
export declare class SnippetGenerator {
  private constructor();
  /**
   * A generator for the field `fieldName` of `schema`. Throws "field not
   * found" for an unknown name, and an engine error for a field that is not
   * an indexed text or JSON field.
   */
  static create(searcher: Searcher | MultiSearcher, query: Query, schema: Schema, fieldName: string): SnippetGenerator;
  /** The largest fragment length, in bytes of UTF-8: an integer from 0 to 2^32 - 1 (others throw). */
  setMaxNumChars(maxNumChars: number): void;
  /** The snippet of the field's string values, joined with single spaces. */
  snippetFromDoc(doc: Document): Snippet;
  /** The snippet of the stored document at `docAddress` in the generator's searcher. */
  snippetFromAddress(docAddress: DocAddress | MultiDocAddress): Snippet;
  /**
   * The snippet of a Document, or of the stored document at an address of
   * the generator's searcher, made on the libuv thread pool with the
   * generator's settings at the time of the call.
   */
  snippetAsync(docOrAddress: Document | DocAddress): Promise<Snippet>;
  /** `snippetAsync` for many (stored documents read in one batch), in their order. */
  snippetsAsync(docsOrAddresses: ReadonlyArray<Document | DocAddress>): Promise<Snippet[]>;
}

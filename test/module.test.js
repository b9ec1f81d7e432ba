'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const quarnel = require('../lib');

const STATUS_NAMES = new Set([
  'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected',
  'NumberExpected', 'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException',
  'Cancelled', 'EscapeCalledTwice', 'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull',
  'Closing', 'BigintExpected', 'DateExpected', 'ArrayBufferExpected',
  'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed', 'Unknown',
]);

// Asserts that fn throws an Error with the given code and message (a string
// for an exact match, a RegExp otherwise).
function throwsWith(fn, code, message) {
  assert.throws(fn, (err) => {
    assert.ok(err instanceof Error, 'not an Error');
    assert.ok(STATUS_NAMES.has(err.code), `unexpected code ${err.code}`);
    assert.equal(err.code, code);
    if (message instanceof RegExp) assert.match(err.message, message);
    else assert.equal(err.message, message);
    return true;
  });
}

test('module exports the version and the enumerations', () => {
  // One version: the add-on reports the package's own.
  assert.equal(quarnel.getVersion(), require('../package.json').version);
  assert.match(quarnel.getVersion(), /^\d+\.\d+\.\d+/);
  assert.deepEqual({ ...quarnel.Occur }, { Must: 0, Should: 1, MustNot: 2 });
  assert.deepEqual({ ...quarnel.Order }, { Asc: 0, Desc: 1 });
  assert.deepEqual({ ...quarnel.FieldType }, {
    Str: 0, U64: 1, I64: 2, F64: 3, Bool: 4, Date: 5, Facet: 6, Bytes: 7, JsonObject: 8, IpAddr: 9,
  });
  // The exported SyntaxError never replaces the global one.
  assert.equal(globalThis.SyntaxError.name, 'SyntaxError');
  assert.notEqual(quarnel.SyntaxError, globalThis.SyntaxError);
});

test('member attributes: instance methods writable/enumerable/configurable, statics none', () => {
  const method = Object.getOwnPropertyDescriptor(quarnel.Schema.prototype, 'hasField');
  assert.equal(typeof method.value, 'function');
  assert.deepEqual([method.writable, method.enumerable, method.configurable], [true, true, true]);
  const stat = Object.getOwnPropertyDescriptor(quarnel.Schema, 'fromJson');
  assert.deepEqual([stat.writable, stat.enumerable, stat.configurable], [false, false, false]);
  const builderStatic = Object.getOwnPropertyDescriptor(quarnel.SchemaBuilder, 'isValidFieldName');
  assert.equal(builderStatic.writable, false);
});

test('classes without a JavaScript constructor refuse new, native creation still works', () => {
  assert.throws(() => new quarnel.Schema(), {
    message: 'Class contains no `constructor`, can not new it!',
  });
  const schema = new quarnel.SchemaBuilder().addTextField('t').build();
  assert.ok(schema instanceof quarnel.Schema);
  assert.equal(schema.numFields(), 1);
});

test('a receiver of another class or a plain object is refused', () => {
  const schema = new quarnel.SchemaBuilder().addTextField('t').build();
  const message = 'Failed to unwrap exclusive reference of `Schema` type from napi value';
  throwsWith(() => schema.hasField.call({}, 't'), 'InvalidArg', message);
  throwsWith(() => schema.hasField.call(new quarnel.SchemaBuilder(), 't'), 'InvalidArg', message);
  throwsWith(() => quarnel.SchemaBuilder.prototype.build.call(schema), 'InvalidArg',
    'Failed to unwrap exclusive reference of `SchemaBuilder` type from napi value');
});

test('argument conversions report what was expected and what was received', () => {
  const b = new quarnel.SchemaBuilder();
  throwsWith(() => b.addTextField(42), 'StringExpected', /`42`/);
  throwsWith(() => b.addTextField(true), 'StringExpected', /`true`/);
  throwsWith(() => b.addTextField({ a: 1 }), 'StringExpected', /\{"a":1\}/);
  throwsWith(() => b.addTextField(undefined), 'StringExpected', /string/);
  throwsWith(() => b.addIntegerField('n', { indexed: 'yes' }), 'BooleanExpected',
    /String.* on NumericFieldOptions\.indexed$/);
  // Arguments convert left to right: the first failure wins.
  throwsWith(() => b.addTextField(1, { indexOption: 'nope' }), 'StringExpected', /`1`/);
  // Extra arguments are ignored.
  assert.equal(b.addTextField('x', {}, 'extra', 42), b);
});

test('a sequence argument with a huge length fails at its first hole, never sized by its length', () => {
  const { Query, Facet, FilterStatic } = quarnel;
  // A sparse array claims 2^32 - 1 elements without holding any; one real
  // element first shows that the elements before the hole are converted.
  const huge = (first) => {
    const a = first === undefined ? [] : [first];
    a.length = 2 ** 32 - 1;
    return a;
  };
  const all = Query.allQuery();
  const cases = [
    ['booleanQuery', () => Query.booleanQuery(huge({ occur: 0, query: all })), /Cannot convert undefined/],
    ['disjunctionMaxQuery', () => Query.disjunctionMaxQuery(huge(all)), /Failed to recover `Query` type/],
    ['fromPath', () => Facet.fromPath(huge('a')), /into a string/],
    ['fromEncoded', () => Facet.fromEncoded(huge(97)), /8-bit unsigned integer/],
    ['customStopword', () => FilterStatic.customStopword(huge('the')), /into a string/],
    ['splitCompound', () => FilterStatic.splitCompound(huge('dampf')), /into a string/],
    ['Document.fromDict', () => quarnel.Document.fromDict({ tags: huge('x') }), /Unsupported value type/],
    ['phraseQuery', () => Query.phraseQuery(new quarnel.SchemaBuilder().addTextField('title').build(),
      'title', huge('a')), /^words has a hole at index 1: sparse arrays are not accepted$/],
    ['termSetQuery', () => Query.termSetQuery(new quarnel.SchemaBuilder().addTextField('title').build(),
      'title', huge('a')), /^fieldValues has a hole at index 1: sparse arrays are not accepted$/],
    ['parseQuery defaultFieldNames', () => new quarnel.Index(new quarnel.SchemaBuilder().addTextField('title').build())
      .parseQuery('sea', huge('title')), /`undefined` into a string/],
    ['parseQuery fuzzyFields', () => new quarnel.Index(new quarnel.SchemaBuilder().addTextField('title').build())
      .parseQuery('sea', null, null, { title: huge(true) }), /64-bit float/],
    // Typed conversion would coerce each hole to "undefined": holes are refused.
    ['Document.fromDict typed', () => quarnel.Document.fromDict({ title: huge('x') },
      new quarnel.SchemaBuilder().addTextField('title').build()),
    /^Array for field title has a hole at index 1: sparse arrays are not accepted$/],
  ];
  for (const [name, call, message] of cases) {
    assert.throws(call, (e) => e instanceof Error && message.test(e.message), name);
  }
  // The same with 2^27 holes and nothing before them.
  const mid = [];
  mid.length = 2 ** 27;
  assert.throws(() => Query.disjunctionMaxQuery(mid), /Failed to recover `Query` type/);
  // A Buffer whose `length` was redefined is read element by element.
  const buf = Buffer.from([1, 2]);
  Object.defineProperty(buf, 'length', { value: 2 ** 32 - 1 });
  assert.throws(() => quarnel.Document.fromDict({ b: buf }), { code: 'NumberExpected' });
});

test('a result string beyond the JavaScript engine\'s limit throws a coded error', async () => {
  // V8 strings hold at most 2^29 - 24 characters. The test-only hooks
  // (binding/test_hooks.h) make a text of 2^29 letters on the JavaScript
  // thread or on the pool thread (then turned into a string when settling).
  const { __testHooks: hooks, Query, SchemaBuilder } = quarnel;
  const tooLong = /^Failed to create a JavaScript string from \d+ bytes of UTF-8 text/;
  throwsWith(() => hooks.string(2 ** 29), 'GenericFailure', tooLong);
  await assert.rejects(hooks.stringAsync(2 ** 29), (e) => e.code === 'GenericFailure' && tooLong.test(e.message));
  assert.equal(hooks.string(3), 'aaa');
  assert.equal(await hooks.stringAsync(3), 'aaa');
  // A real result: a term query's debug text shows each control character
  // as a six-character escape, so 90 million of them make 540 million.
  const schema = new SchemaBuilder().addTextField('t').build();
  assert.equal(Query.termQuery(schema, 't', '\u0001').toString(), 'Query(TermQuery(Term(field=0, type=Str, "\\u0001")))');
  const huge = Query.termQuery(schema, 't', '\u0001'.repeat(90_000_000));
  throwsWith(() => huge.toString(), 'GenericFailure', tooLong);
});

// The module's exports and each class's members, in the registry's order.
const PARSER_ERRORS = [
  'SyntaxError', 'UnsupportedQueryError', 'FieldDoesNotExistError', 'ExpectedIntError',
  'ExpectedBase64Error', 'ExpectedFloatError', 'ExpectedBoolError', 'AllButQueryForbiddenError',
  'NoDefaultFieldDeclaredError', 'FieldNotIndexedError', 'FieldDoesNotHavePositionsIndexedError',
  'PhrasePrefixRequiresAtLeastTwoTermsError', 'UnknownTokenizerError', 'RangeMustNotHavePhraseError',
  'DateFormatError', 'FacetFormatError', 'IpFormatError',
];
const EXPORTS = [
  'getVersion', 'Occur', 'FieldType', 'Order', 'Schema', 'SchemaBuilder', 'Document', 'Index',
  'IndexWriter', 'Searcher', 'Query', ...PARSER_ERRORS, 'Facet', 'Snippet', 'SnippetGenerator',
  'Explanation', 'Tokenizer', 'TokenizerStatic', 'Filter', 'FilterStatic', 'TextAnalyzer',
  'TextAnalyzerBuilder', 'MultiSearcher',
  // Set by lib/index.js once the add-on is loaded: which build it is.
  'runtime',
];
// [instance methods, static methods, getters]
const MEMBERS = {
  Schema: [['fieldNames', 'getFieldType', 'hasField', 'numFields', 'toJSON', 'toString'], ['fromJson'], []],
  SchemaBuilder: [['addBooleanField', 'addBytesField', 'addDateField', 'addFacetField', 'addFloatField',
    'addIntegerField', 'addIpAddrField', 'addJsonField', 'addTextField', 'addUnsignedField', 'build'],
  ['isValidFieldName'], []],
  Document: [['addBoolean', 'addBytes', 'addDate', 'addFacet', 'addFloat', 'addInteger', 'addIpAddr',
    'addJson', 'addText', 'addUnsigned', 'extend', 'getAll', 'getFirst', 'toDict', 'toString'],
  ['fromDict'], ['isEmpty', 'numFields']],
  Index: [['configReader', 'parseQuery', 'parseQueryLenient', 'registerTokenizer', 'reload', 'searcher',
    'writer'], ['exists', 'open'], ['schema']],
  IndexWriter: [['addDocument', 'addJson', 'commit', 'deleteAllDocuments', 'deleteDocumentsByQuery',
    'deleteDocumentsByTerm', 'garbageCollectFiles', 'rollback', 'waitMergingThreads'], [], ['commitOpstamp']],
  Searcher: [['aggregate', 'aggregateObject', 'doc', 'docFreq', 'search'], [], ['numDocs', 'numSegments']],
  Query: [['explain', 'toString'], ['allQuery', 'booleanQuery', 'boostQuery', 'constScoreQuery',
    'disjunctionMaxQuery', 'fuzzyTermQuery', 'moreLikeThisQuery', 'phraseQuery', 'rangeQuery', 'regexQuery',
    'termQuery', 'termSetQuery'], []],
  Facet: [['isPrefixOf', 'toPath', 'toPathStr', 'toString'], ['fromEncoded', 'fromPath', 'fromString', 'root'],
    ['isRoot']],
  Snippet: [['fragment', 'highlighted', 'toHtml'], [], []],
  SnippetGenerator: [['setMaxNumChars', 'snippetFromDoc'], ['create'], []],
  Explanation: [['toJSON', 'toString', 'value'], [], []],
  Tokenizer: [[], [], []],
  TokenizerStatic: [[], ['facet', 'ngram', 'raw', 'regex', 'simple', 'whitespace'], []],
  Filter: [[], [], []],
  FilterStatic: [[], ['alphanumOnly', 'asciiFold', 'customStopword', 'lowercase', 'removeLong',
    'splitCompound', 'stemmer', 'stopword'], []],
  TextAnalyzer: [['analyze'], [], []],
  TextAnalyzerBuilder: [['build', 'filter'], [], []],
  MultiSearcher: [['aggregate', 'aggregateObject', 'doc', 'docFreq', 'docs', 'explain', 'search'],
    ['combineStatistics', 'mergeShardAggregations', 'mergeShardResults', 'of', 'shardAggregate', 'shardSearch',
      'shardStatistics'],
    ['numDocs', 'numIndexes', 'numSegments']],
};

test('the exports are the listed ones, in the listed order', () => {
  assert.deepEqual(Object.keys(quarnel), EXPORTS);
});

test('every class has its members with their kinds', () => {
  for (const [name, [methods, statics, getters]] of Object.entries(MEMBERS)) {
    const C = quarnel[name];
    for (const m of methods) {
      const d = Object.getOwnPropertyDescriptor(C.prototype, m);
      assert.equal(typeof d?.value, 'function', `${name}.prototype.${m}`);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], `${name}.${m}`);
    }
    for (const m of statics) {
      const d = Object.getOwnPropertyDescriptor(C, m);
      assert.equal(typeof d?.value, 'function', `${name}.${m}`);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], `${name}.${m}`);
    }
    for (const m of getters) {
      const d = Object.getOwnPropertyDescriptor(C.prototype, m);
      assert.equal(typeof d?.get, 'function', `${name}.prototype.${m} getter`);
      assert.equal(d.set, undefined);
    }
  }
});

test('errors the engine reports carry its error kind beside the code; the binding\'s own carry none', async () => {
  const schema = new quarnel.SchemaBuilder().addTextField('title', { stored: true }).addJsonField('attrs').build();
  const index = new quarnel.Index(schema);
  const missing = require('node:path').join(require('node:os').tmpdir(), 'quarnel-no-such-index-dir');
  const cases = [
    // [name, call, code, kind]
    ['Index.open', () => quarnel.Index.open(missing), 'GenericFailure', 'OpenDirectory'],
    ['parseQuery', () => index.parseQuery('title:(sea'), 'GenericFailure', 'QueryParser'],
    ['IndexWriter.addJson', () => index.writer(15_000_000, 1).addJson('{bad'), 'GenericFailure', 'DocParsing'],
    ['aggregate', () => index.searcher().aggregate(quarnel.Query.allQuery(), { a: { terms: { field: 'nope' } } }),
      'GenericFailure', 'Aggregation'],
    // Engine errors the binding gives another code keep their kind.
    ['SchemaBuilder duplicate field', () => new quarnel.SchemaBuilder().addTextField('t').addTextField('t'),
      'InvalidArg', 'Schema'],
    ['MultiSearcher of none', () => new quarnel.MultiSearcher([]), 'InvalidArg', 'InvalidArgument'],
    // Argument checks are the binding's own: no engine kind.
    ['argument conversion', () => new quarnel.SchemaBuilder().addTextField(42), 'StringExpected', undefined],
    ['unknown field', () => quarnel.Query.termQuery(schema, 'nope', 'x'), 'InvalidArg', undefined],
  ];
  for (const [name, call, code, kind] of cases) {
    assert.throws(call, (e) => {
      assert.ok(e instanceof Error, name);
      assert.equal(e.code, code, name);
      assert.equal(e.kind, kind, name);
      assert.equal('kind' in e, kind !== undefined, name);
      return true;
    }, name);
  }
  // The asynchronous twins reject with the same kinds.
  const asyncCases = [
    ['Index.openAsync', () => quarnel.Index.openAsync(missing), 'GenericFailure', 'OpenDirectory'],
    ['Searcher.pageAsync', () => index.searcher().pageAsync('title:(sea'), 'GenericFailure', 'QueryParser'],
    ['Searcher.searchAsync argument', () => index.searcher().searchAsync({}), 'InvalidArg', undefined],
  ];
  for (const [name, call, code, kind] of asyncCases) {
    await assert.rejects(call(), (e) => {
      assert.equal(e.code, code, name);
      assert.equal(e.kind, kind, name);
      return true;
    }, name);
  }
});

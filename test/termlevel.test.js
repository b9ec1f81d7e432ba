'use strict';
// Fuzzy, regular-expression, range and term-set queries from JavaScript, and
// the exact 64-bit integer conversions of unsigned and signed values.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Index, SchemaBuilder, Document, Query, FieldType } = require('../lib');

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

function build(schema, docs) {
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  for (const d of docs) writer.addDocument(Document.fromDict(d, schema));
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return { index, searcher: index.searcher() };
}

function words() {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('tag', { stored: true, tokenizerName: 'raw', fast: true })
    .addIntegerField('year', { stored: true, fast: true, indexed: true })
    .addUnsignedField('count', { stored: true, indexed: true })
    .addUnsignedField('plain', { stored: true })
    .addIpAddrField('ip', { stored: true, fast: true })
    .addJsonField('attrs', { stored: true })
    .build();
  const docs = [
    { title: 'hello', tag: 'b', year: 1989, ip: '10.0.0.1' },
    { title: 'help', tag: 'c', year: 1990, ip: '10.0.0.9' },
    { title: 'helo', tag: 'e', year: 1999, ip: '::1' },
    { title: 'helios', tag: 'a', year: 2000 },
    { title: 'hlelo', year: -5 },
    { title: 'nothing' },
  ];
  const { index, searcher } = build(schema, docs);
  const titles = (q) => searcher.search(q, 10).hits.map((h) => searcher.doc(h.docAddress).getFirst('title')).sort();
  const scores = (q) => searcher.search(q, 10).hits.map((h) => h.score);
  return { schema, index, searcher, titles, scores };
}

test('fuzzyTermQuery: distances, transpositions, prefix, constant scores', () => {
  const { schema, titles, scores } = words();
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'helo')), ['hello', 'helo', 'help', 'hlelo']);
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'helo', 0)), ['helo']);
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'hello', 1, false)), ['hello', 'helo']);
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'hello', 1, true)), ['hello', 'helo', 'hlelo']);
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'helo', 1, true, true)),
    ['helios', 'hello', 'helo', 'help', 'hlelo']);
  assert.deepEqual(new Set(scores(Query.fuzzyTermQuery(schema, 'title', 'helo'))), new Set([1]));
  throwsWith(() => Query.fuzzyTermQuery(schema, 'title', 'helo', 3), 'GenericFailure',
    "An invalid argument was passed: 'Levenshtein distance of 3 is not allowed. Choose a value less than 3'");
  for (const field of ['year', 'count', 'ip']) {
    throwsWith(() => Query.fuzzyTermQuery(schema, field, '1990'), 'GenericFailure',
      "An invalid argument was passed: 'The fuzzy term query requires a string term.'");
  }
  throwsWith(() => Query.fuzzyTermQuery(schema, 'nope', 'x'), 'InvalidArg', "Field 'nope' is not defined in the schema.");
  assert.match(Query.fuzzyTermQuery(schema, 'title', 'helo').toString(), /^Query\(FuzzyTermQuery \{/);
});

test('regexQuery matches whole terms; refused constructs name the regex error', () => {
  const { schema, titles, scores, searcher } = words();
  assert.deepEqual(titles(Query.regexQuery(schema, 'title', 'hel+o')), ['hello', 'helo']);
  assert.deepEqual(titles(Query.regexQuery(schema, 'title', 'h.l.*s')), ['helios']);
  assert.deepEqual(titles(Query.regexQuery(schema, 'title', '(?i)HEL[a-z]')), ['helo', 'help']);
  assert.deepEqual(new Set(scores(Query.regexQuery(schema, 'title', 'h.*'))), new Set([1]));
  const cases = [
    ['a+?', "Lazy reptition operators such as '+?' are not allowed."],
    ['\\bx', 'Word boundary operators are not allowed.'],
    ['^x', 'Empty match operators are not allowed (hopefully temporary).'],
    ['(?-u:\\xff)', 'Byte literals are not allowed.'],
    ['(a{1000}){1000}', 'Compiled regex exceeds size limit of 10485760 bytes'],
    ['(x', 'regex parse error at offset 2: unclosed group'],
    ['('.repeat(251) + ')'.repeat(251), 'regex parse error at offset 251: nesting limit of 250 exceeded'],
  ];
  for (const [pattern, message] of cases) {
    throwsWith(() => Query.regexQuery(schema, 'title', pattern), 'GenericFailure',
      `An invalid argument was passed: 'RegexQueryError: ${message}'`);
  }
  // The states cap of the lazily built automaton, reached during the walk.
  const big = [];
  for (let i = 0; i < 3000; i++) big.push({ title: (i * 2654435761 % 2 ** 32).toString(2).replace(/0/g, 'a').replace(/1/g, 'b') });
  const b = build(schema, big);
  throwsWith(() => b.searcher.search(Query.regexQuery(schema, 'title', '[ab]*a[ab]{14}'), 10), 'GenericFailure',
    "An invalid argument was passed: 'RegexQueryError: Compiled regex exceeds size limit of 10000 states'");
  assert.ok(searcher);
});

test('rangeQuery over fast fields, term fallback, open bounds and refusals', () => {
  const { schema, titles } = words();
  const years = (lo, hi, il, iu) => titles(Query.rangeQuery(schema, 'year', FieldType.I64, lo, hi, il, iu));
  assert.deepEqual(years(1990, 2000, true, false), ['helo', 'help']);
  assert.deepEqual(years(1990, 2000), ['helios', 'helo', 'help']);
  assert.deepEqual(years(null, 1990), ['hello', 'help', 'hlelo']);
  assert.deepEqual(years(1999, undefined), ['helios', 'helo']);
  assert.deepEqual(years(-10n, 0), ['hlelo']);
  // Exclusive ends at the ends of the value range give an empty range, not a wrap.
  assert.deepEqual(years(9223372036854775807n, null, false), []);
  assert.deepEqual(years(null, -9223372036854775808n, true, false), []);
  // IP addresses (fast) and strings (fast, by term ordinals; absent bounds placed between terms).
  assert.deepEqual(titles(Query.rangeQuery(schema, 'ip', FieldType.IpAddr, '10.0.0.0', '10.0.0.5')), ['hello']);
  const unsigned = new SchemaBuilder().addUnsignedField('n', { stored: true, indexed: true }).addTextField('t', { stored: true }).build();
  const u = build(unsigned, [{ n: 0, t: 'zero' }, { n: 5, t: 'five' }, { n: 2 ** 40, t: 'big' }]);
  const ut = (q) => u.searcher.search(q, 10).hits.map((h) => u.searcher.doc(h.docAddress).getFirst('t')).sort();
  // Not fast: the term dictionary between the bounds.
  assert.deepEqual(ut(Query.rangeQuery(unsigned, 'n', FieldType.U64, 1, 2 ** 40)), ['big', 'five']);
  assert.deepEqual(ut(Query.rangeQuery(unsigned, 'n', FieldType.U64, null, 0, true, false)), []);
  assert.deepEqual(ut(Query.rangeQuery(unsigned, 'n', FieldType.U64, 18446744073709551615n, null, false)), []);

  throwsWith(() => Query.rangeQuery(schema, 'title', FieldType.Str, 'a', 'b'), 'InvalidArg',
    'Text fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.Bool, 1, 2), 'InvalidArg',
    'Boolean fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.Facet, 1, 2), 'InvalidArg',
    'Facet fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.Bytes, 1, 2), 'InvalidArg',
    'Bytes fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.JsonObject, 1, 2), 'InvalidArg',
    'Json fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.U64, 1990, 2000), 'InvalidArg',
    "Field type mismatch: field 'year' is type I64, but got U64");
  throwsWith(() => Query.rangeQuery(schema, 'year', 42, 1, 2), 'InvalidArg',
    'value `42` does not match any variant of enum `FieldType`');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.I64, null, null), 'InvalidArg',
    'At least one bound must be set');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.I64, 1.5, 2), 'InvalidArg', 'Expected an integer, got 1.5');
  // Neither fast nor indexed: a schema error naming the field, not an empty result.
  const { searcher } = words();
  throwsWith(() => searcher.search(Query.rangeQuery(schema, 'plain', FieldType.U64, 1, 2), 10), 'GenericFailure',
    "Schema error: 'Field \"plain\" is neither fast nor indexed.'");
});

test('termSetQuery matches any of its terms with one score', () => {
  const { schema, titles, scores, searcher } = words();
  assert.deepEqual(titles(Query.termSetQuery(schema, 'title', ['hello', 'helo', 'absent', 'hello'])), ['hello', 'helo']);
  assert.deepEqual(new Set(scores(Query.termSetQuery(schema, 'title', ['hello', 'helo', 'help']))), new Set([1]));
  assert.deepEqual(titles(Query.termSetQuery(schema, 'year', [1990, 2000n])), ['helios', 'help']);
  assert.deepEqual(titles(Query.termSetQuery(schema, 'title', [])), []);
  throwsWith(() => searcher.search(Query.termSetQuery(schema, 'plain', [1]), 10), 'GenericFailure',
    "Schema error: 'Field \"plain\" is not indexed.'");
  throwsWith(() => Query.termSetQuery(schema, 'count', [-1]), 'InvalidArg', 'Expected an unsigned integer, got -1');
});

test('unsigned and signed values are exact 64-bit integers everywhere', () => {
  const schema = new SchemaBuilder()
    .addUnsignedField('n', { stored: true, indexed: true })
    .addIntegerField('i', { stored: true, indexed: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  const add = (n, i) => {
    const d = new Document();
    d.addUnsigned('n', n);
    d.addInteger('i', i);
    writer.addDocument(d);
  };
  add(705032704, 1);
  add(5000000000, -(2 ** 53 - 1));
  add(18446744073709551615n, -9223372036854775808n);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const ns = (q) => searcher.search(q, 10).hits.map((h) => searcher.doc(h.docAddress).getAll('n')[0]);
  assert.deepEqual(ns(Query.termQuery(schema, 'n', 5e9)), [5000000000n]);
  assert.deepEqual(ns(Query.termQuery(schema, 'n', 705032704)), [705032704]);
  assert.deepEqual(ns(Query.termQuery(schema, 'n', 18446744073709551615n)), [18446744073709551615n]);
  assert.deepEqual(ns(Query.termQuery(schema, 'i', -9223372036854775808n)), [18446744073709551615n]);
  assert.deepEqual(ns(Query.termQuery(schema, 'i', -(2 ** 53 - 1))), [5000000000n]);
  assert.equal(searcher.docFreq('n', 5e9), 1);
  assert.equal(searcher.docFreq('n', '705032704'), 1);

  const bad = [
    [() => new Document().addUnsigned('n', -1), 'Expected an unsigned integer, got -1'],
    [() => new Document().addUnsigned('n', 1.5), 'Expected an integer, got 1.5'],
    [() => new Document().addUnsigned('n', NaN), 'Expected an integer, got NaN'],
    [() => new Document().addUnsigned('n', 2 ** 64), 'Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got 18446744073709552000'],
    [() => new Document().addUnsigned('n', 2n ** 64n), 'The value 18446744073709551616 is outside the unsigned 64-bit range'],
    [() => new Document().addUnsigned('n', -1n), 'Expected an unsigned integer, got -1'],
    [() => new Document().addInteger('i', 2n ** 63n), 'The value 9223372036854775808 is outside the signed 64-bit range'],
    [() => new Document().addInteger('i', 0.5), 'Expected an integer, got 0.5'],
    [() => Query.termQuery(schema, 'n', -3), 'Expected an unsigned integer, got -3'],
    [() => searcher.docFreq('n', 1.25), 'Expected an integer, got 1.25'],
    [() => writer.deleteDocumentsByTerm('n', 5e20), 'Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got 500000000000000000000'],
  ];
  for (const [fn, message] of bad) throwsWith(fn, 'InvalidArg', message);

  // Deleting by a large unsigned term deletes that document only.
  writer.deleteDocumentsByTerm('n', 5e9);
  writer.commit();
  index.reload();
  const after = index.searcher();
  assert.equal(after.search(Query.allQuery(), 10, true).count, 2);
  assert.equal(after.docFreq('n', 705032704), 1);
});

'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Index, SchemaBuilder, Query, Occur, Explanation } = require('../lib');
const { indexDocuments } = require('./helpers');

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

const TITLES = ['Hello world', 'hello sea', 'the sea and the world', 'nothing here'];

function corpus() {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('code', { stored: true, tokenizerName: 'raw' })
    .build();
  const { searcher } = indexDocuments(schema, TITLES.map((title) => ({ title, code: title })));
  const titles = (query) => searcher.search(query, 10).hits
    .map((h) => searcher.doc(h.docAddress).getFirst('title')).sort();
  const term = (word) => Query.termQuery(schema, 'title', word);
  return { schema, searcher, titles, term };
}

test('termQuery matches the exact indexed term, never analysed', () => {
  const { schema, titles, term } = corpus();
  assert.deepEqual(titles(term('hello')), ['Hello world', 'hello sea']);
  assert.deepEqual(titles(term('Hello')), [], 'the default analyzer lower-cases');
  assert.deepEqual(titles(Query.termQuery(schema, 'code', 'Hello world')), ['Hello world']);
  assert.deepEqual(titles(Query.termQuery(schema, 'code', 'hello world')), []);
  for (const option of ['position', 'freq', 'basic', null, undefined]) {
    assert.deepEqual(titles(Query.termQuery(schema, 'title', 'sea', option)), ['hello sea', 'the sea and the world']);
  }
  throwsWith(() => Query.termQuery(schema, 'title', 'x', 'positions'), 'InvalidArg',
    "Invalid index option, valid choices are: 'basic', 'freq' and 'position'");
  throwsWith(() => Query.termQuery(schema, 'nope', 'x'), 'InvalidArg', "Field 'nope' is not defined in the schema.");
  throwsWith(() => Query.termQuery({}, 'title', 'x'), 'InvalidArg', 'Failed to recover `Schema` type from napi value');
  throwsWith(() => new Query(), undefined, 'Class contains no `constructor`, can not new it!');
});

test('phraseQuery matches words in order, within the slop', () => {
  const { schema, searcher, titles } = corpus();
  const phrase = (words, slop) => Query.phraseQuery(schema, 'title', words, slop);
  assert.deepEqual(titles(phrase(['hello', 'sea'])), ['hello sea']);
  assert.deepEqual(titles(phrase(['sea', 'hello'])), [], 'order matters without slop');
  assert.deepEqual(titles(phrase(['sea', 'hello'], 2)), ['hello sea'], 'a swapped pair is 2 apart');
  assert.deepEqual(titles(phrase(['sea', 'world'])), []);
  assert.deepEqual(titles(phrase(['sea', 'world'], 2)), ['the sea and the world']);
  // Two words stand between 'sea' and 'world'.
  assert.deepEqual(titles(phrase(['the', 'sea', 'world'], 2)), ['the sea and the world']);
  assert.deepEqual(titles(phrase(['the', 'sea', 'world'], 1)), []);
  assert.equal(searcher.search(phrase(['the', 'world'], null), 10, true).count, 1);
  const q = phrase(['hello', 'world']);
  assert.match(q.toString(), /^Query\(PhraseQuery \{ field: Field\(0\), phrase_terms: \[\(0, .*\)\], slop: 0 \}\)$/);
  const hit = searcher.search(q, 1).hits[0];
  assert.equal(JSON.parse(q.explain(searcher, hit.docAddress).toJSON()).description, 'Phrase Scorer');
  throwsWith(() => q.explain(searcher, { segmentOrd: 0, doc: 3 }), 'GenericFailure',
    "An invalid argument was passed: 'Document #(3) does not match'");
  throwsWith(() => phrase([]), 'InvalidArg', 'words must not be empty.');
  throwsWith(() => Query.phraseQuery(schema, 'nope', []), 'InvalidArg', "Field 'nope' is not defined in the schema.");
  throwsWith(() => phrase(['one']), 'GenericFailure',
    "An invalid argument was passed: 'A phrase query is required to have strictly more than one term.'");
});

test('sloppy phraseQuery: one token fills one place, and long phrases are refused', () => {
  const schema = new SchemaBuilder().addTextField('body', { stored: true }).build();
  const { searcher } = indexDocuments(schema, ['x', 'x x', 'a x b x c', ...Array(20).fill('b')].map((body) => ({ body })));
  const bodies = (words, slop) => searcher.search(Query.phraseQuery(schema, 'body', words, slop), 10).hits
    .map((h) => searcher.doc(h.docAddress).getFirst('body')).sort();
  assert.deepEqual(bodies(['x', 'x'], 1), ['a x b x c', 'x x'], 'never the single x');
  assert.deepEqual(bodies(['x', 'x', 'x'], 2).filter((b) => b.startsWith('x')), [], 'neither x nor x x');
  assert.deepEqual(bodies(['a', 'b', 'c'], 2), ['a x b x c'], 'whatever other documents hold b');
  const words = [];
  for (let i = 0; i < 75_000; i++) words.push('a', 'b');
  throwsWith(() => searcher.search(Query.phraseQuery(schema, 'body', words, 2 ** 32 - 1), 10), 'GenericFailure',
    "An invalid argument was passed: 'A phrase query with a slop has more than 1000 terms'");
  assert.equal(searcher.search(Query.phraseQuery(schema, 'body', words, 0), 10).count, 0, 'exact phrases are not bounded');
});

test('phraseQuery on a field without positions fails when searched', () => {
  const schema = new SchemaBuilder().addTextField('body', { indexOption: 'freq' }).build();
  const index = new Index(schema);
  const searcher = index.searcher();
  throwsWith(() => searcher.search(Query.phraseQuery(schema, 'body', ['a', 'b']), 10), 'GenericFailure',
    "Schema error: 'Applied phrase query on field body, which does not have positions indexed'");
});

test('phrasePrefixQuery expands the last word', () => {
  const schema = new SchemaBuilder().addTextField('title', { stored: true }).build();
  const titleDocs = ['quick brown fox', 'quick brother', 'quick bro', 'slow brown', 'bronze age'].map((title) => ({ title }));
  const { searcher } = indexDocuments(schema, titleDocs);
  const titles = (query) => searcher.search(query, 10).hits
    .map((h) => searcher.doc(h.docAddress).getFirst('title')).sort();
  const prefix = (words, n) => Query.phrasePrefixQuery(schema, 'title', words, n);
  assert.deepEqual(titles(prefix(['quick', 'bro'])), ['quick bro', 'quick brother', 'quick brown fox']);
  assert.deepEqual(titles(prefix(['quick', 'bro'], 1)), ['quick bro'], 'only the first term in term order');
  assert.deepEqual(titles(prefix(['bron'])), ['bronze age']);
  assert.deepEqual(titles(prefix(['quick', 'x'])), []);
  assert.match(prefix(['quick', 'bro']).toString(), /max_expansions: 50 \}\)$/);
  throwsWith(() => prefix([]), 'InvalidArg', 'words must not be empty.');
});

test('booleanQuery combines Must, Should and MustNot clauses', () => {
  const { titles, term } = corpus();
  const { Must, Should, MustNot } = Occur;
  assert.deepEqual(titles(Query.booleanQuery([{ occur: MustNot, query: term('hello') }, { occur: Must, query: term('world') }])),
    ['the sea and the world']);
  assert.deepEqual(titles(Query.booleanQuery([{ occur: Must, query: term('sea') }, { occur: Must, query: term('world') }])),
    ['the sea and the world']);
  assert.deepEqual(titles(Query.booleanQuery([{ occur: Should, query: term('sea') }, { occur: Should, query: term('world') }])),
    ['Hello world', 'hello sea', 'the sea and the world']);
  assert.deepEqual(titles(Query.booleanQuery([{ occur: MustNot, query: term('sea') }, { occur: Must, query: Query.allQuery() }])),
    ['Hello world', 'nothing here']);
  assert.deepEqual(titles(Query.booleanQuery([])), []);

  // The same query may go into several combinations and stays usable.
  const sea = term('sea');
  const a = Query.booleanQuery([{ occur: Must, query: sea }]);
  const b = Query.booleanQuery([{ occur: MustNot, query: sea }, { occur: Should, query: term('hello') }]);
  assert.deepEqual(titles(a), ['hello sea', 'the sea and the world']);
  assert.deepEqual(titles(b), ['Hello world']);
  assert.deepEqual(titles(sea), ['hello sea', 'the sea and the world']);

  const q = term('sea');
  const errors = [
    [[{ occur: 3, query: q }], 'InvalidArg', 'Invalid occur value, must be 0 (Must), 1 (Should), or 2 (MustNot)'],
    [[{ query: q }], 'InvalidArg', "Missing 'occur' field in subquery"],
    [[{ occur: undefined, query: q }], 'InvalidArg', "Missing 'occur' field in subquery"],
    [[{ occur: 0 }], 'InvalidArg', "Missing 'query' field in subquery"],
    [[{}], 'InvalidArg', "Missing 'occur' field in subquery"],
    [[{ occur: 0, query: 'sea' }], 'InvalidArg', 'Failed to recover `Query` type from napi value'],
    // The query type is checked before the occur value.
    [[{ occur: 9, query: {} }], 'InvalidArg', 'Failed to recover `Query` type from napi value'],
    [[{ occur: 0, query: q }, { occur: -1, query: q }], 'InvalidArg',
      'Invalid occur value, must be 0 (Must), 1 (Should), or 2 (MustNot)'],
    // Node-API's uint32 conversion reads these as 0 (Must) or 1: refused.
    ...[NaN, 2 ** 32, 2 ** 32 + 1, 0.5, Infinity].map((bad) => [[{ occur: bad, query: q }], 'InvalidArg',
      'Invalid occur value, must be 0 (Must), 1 (Should), or 2 (MustNot)']),
  ];
  for (const [subqueries, code, message] of errors) {
    throwsWith(() => Query.booleanQuery(subqueries), code, message);
  }
  throwsWith(() => Query.booleanQuery(q), 'ArrayExpected', 'Given napi value is not an array');
});

test('boost, constant score and disjunction-max scoring', () => {
  const { searcher, term } = corpus();
  const scoreOf = (query) => {
    const hits = searcher.search(query, 10).hits;
    return new Map(hits.map((h) => [searcher.doc(h.docAddress).getFirst('title'), h.score]));
  };
  const sea = scoreOf(term('sea'));
  const world = scoreOf(term('world'));
  const boosted = scoreOf(Query.boostQuery(term('sea'), 3));
  for (const [title, score] of sea) assert.ok(Math.abs(boosted.get(title) - 3 * score) < 1e-5, title);

  const constant = scoreOf(Query.constScoreQuery(term('sea'), 1.5));
  assert.deepEqual([...constant.values()], [1.5, 1.5]);

  const both = 'the sea and the world';
  const dismax = scoreOf(Query.disjunctionMaxQuery([term('sea'), term('world')]));
  assert.ok(Math.abs(dismax.get(both) - Math.max(sea.get(both), world.get(both))) < 1e-5);
  assert.equal(dismax.size, 3);
  const tie = scoreOf(Query.disjunctionMaxQuery([term('sea'), term('world')], 0.5));
  const expected = Math.max(sea.get(both), world.get(both)) + 0.5 * Math.min(sea.get(both), world.get(both));
  assert.ok(Math.abs(tie.get(both) - expected) < 1e-5);

  throwsWith(() => Query.boostQuery(term('sea')), 'NumberExpected', /Undefined/);
  // Scores are 32-bit floats: a boost that is not finite as one would make
  // them NaN or infinite, so it is refused; the largest float is a boost.
  for (const bad of [NaN, Infinity, -Infinity, 1e39, 3.5e38]) {
    throwsWith(() => Query.boostQuery(term('sea'), bad), 'InvalidArg',
      `\`boost\` must be a finite number within the 32-bit float range, got ${bad}`);
  }
  assert.ok(Query.boostQuery(term('sea'), 3.4e38));
  throwsWith(() => Query.constScoreQuery('sea', 1), 'InvalidArg', 'Failed to recover `Query` type from napi value');
  throwsWith(() => Query.disjunctionMaxQuery([term('sea'), 1]), 'InvalidArg', 'Failed to recover `Query` type from napi value');
});

test('toString shows the engine query', () => {
  const { schema, term } = corpus();
  const all = Query.allQuery().toString();
  assert.ok(all.startsWith('Query(') && all.endsWith(')'));
  assert.equal(all, 'Query(AllQuery)');
  assert.equal(term('sea').toString(), 'Query(TermQuery(Term(field=0, type=Str, "sea")))');
  assert.match(Query.booleanQuery([{ occur: Occur.MustNot, query: Query.termQuery(schema, 'code', 'x') }]).toString(),
    /^Query\(BooleanQuery \{ subqueries: \[\(MustNot, TermQuery\(Term\(field=1, type=Str, "x"\)\)\)\]/);
});

test('explain gives the score of a matching document', () => {
  const { searcher, term } = corpus();
  const query = Query.booleanQuery([{ occur: Occur.Should, query: term('sea') }, { occur: Occur.Should, query: term('world') }]);
  const hit = searcher.search(query, 1).hits[0];
  const explanation = query.explain(searcher, hit.docAddress);
  assert.ok(explanation instanceof Explanation);
  assert.ok(Math.abs(explanation.value() - hit.score) < 1e-6);
  assert.match(explanation.toString(), /^Explanation\(value=[0-9.]+\)$/);
  const json = JSON.parse(explanation.toJSON());
  assert.ok(Math.abs(json.value - hit.score) < 1e-6);
  assert.equal(typeof json.description, 'string');
  assert.equal(json.details.length, 2, 'both clauses matched');
  assert.match(explanation.toJSON(), /^\{\n {2}"value": /);
  assert.equal(typeof JSON.parse(JSON.stringify(explanation)), 'string', 'toJSON returns text');

  const constant = Query.constScoreQuery(term('sea'), 1.5);
  const seaHit = searcher.search(constant, 1).hits[0];
  assert.equal(constant.explain(searcher, seaHit.docAddress).toString(), 'Explanation(value=1.5)');
  assert.equal(constant.explain(searcher, seaHit.docAddress).value(), 1.5);

  const nothing = searcher.search(term('nothing'), 1).hits[0].docAddress;
  assert.throws(() => term('sea').explain(searcher, nothing), (e) => e.code === 'GenericFailure');
  assert.throws(() => term('sea').explain(searcher, { segmentOrd: 3, doc: 0 }), (e) => e.code === 'GenericFailure');
  throwsWith(() => term('sea').explain(searcher, { segmentOrd: 0 }), 'InvalidArg', 'Missing field `doc`');
  throwsWith(() => term('sea').explain({}, nothing), 'InvalidArg', 'Failed to recover `Searcher` type from napi value');
});

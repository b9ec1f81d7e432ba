'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { SchemaBuilder, Document, Query, Occur, Snippet, SnippetGenerator } = require('../lib');
const { indexDocuments } = require('./helpers');

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

const TEXTS = [
  'The Old Man and the Sea',
  'Twenty thousand leagues under the sea',
  'A café by the sea, déjà vu & <b>tags</b> "quoted" it\'s',
  'Snow falls on the mountain 🏔 and the sea',
  'Nothing to see here',
];

function corpus() {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('raw', { stored: true, tokenizerName: 'whitespace' })
    .addUnsignedField('n', { stored: true, indexed: true })
    .build();
  const { index, searcher } = indexDocuments(schema, TEXTS.map((title, i) => ({ title, raw: title, n: i })));
  return { schema, index, searcher };
}

const termQuery = (schema, field, word) => Query.termQuery(schema, field, word);

test('a generator highlights the query terms in a document and renders HTML', () => {
  const { schema, searcher } = corpus();
  const query = Query.booleanQuery([
    { occur: Occur.Should, query: termQuery(schema, 'title', 'old') },
    { occur: Occur.Should, query: termQuery(schema, 'title', 'sea') },
  ]);
  const gen = SnippetGenerator.create(searcher, query, schema, 'title');
  assert.ok(gen instanceof SnippetGenerator);
  const snippet = gen.snippetFromDoc(Document.fromDict({ title: TEXTS[0] }, schema));
  assert.ok(snippet instanceof Snippet);
  assert.equal(snippet.fragment(), 'The Old Man and the Sea');
  assert.deepEqual(snippet.highlighted(), [{ start: 4, end: 7 }, { start: 20, end: 23 }]);
  assert.equal(snippet.toHtml(), 'The <b>Old</b> Man and the <b>Sea</b>');

  // The same through the stored document at a hit's address.
  const { hits } = searcher.search(termQuery(schema, 'title', 'old'), 10);
  assert.equal(hits.length, 1);
  assert.equal(gen.snippetFromAddress(hits[0].docAddress).toHtml(), snippet.toHtml());
  throwsWith(() => gen.snippetFromAddress({ segmentOrd: 0, doc: 99 }), 'GenericFailure',
    "An invalid argument was passed: 'Failed to lookup Doc #99.'");
  throwsWith(() => gen.snippetFromAddress({ segmentOrd: 0 }), 'InvalidArg', 'Missing field `doc`');
});

// Queries that match terms by pattern highlight the terms of the index they
// match; a phrase prefix its expansions.
test('fuzzy, regex and phrase-prefix queries highlight the terms they match', () => {
  const { schema, searcher } = corpus();
  const cases = [
    [Query.fuzzyTermQuery(schema, 'title', 'sae', 1, true), 'The Old Man and the <b>Sea</b>'],
    // Prefix form: 'and' starts with 'a', one edit from 'ma'.
    [Query.fuzzyTermQuery(schema, 'title', 'ma', 1, true, true), 'The Old <b>Man</b> <b>and</b> the Sea'],
    [Query.regexQuery(schema, 'title', 'o.d|s[aeiou]+'), 'The <b>Old</b> Man and the <b>Sea</b>'],
    [Query.regexQuery(schema, 'title', 'x+'), ''],
    [Query.phrasePrefixQuery(schema, 'title', ['the', 'se']), '<b>The</b> Old Man and <b>the</b> <b>Sea</b>'],
  ];
  for (const [query, html] of cases) {
    const gen = SnippetGenerator.create(searcher, query, schema, 'title');
    assert.equal(gen.snippetFromDoc(Document.fromDict({ title: TEXTS[0] }, schema)).toHtml(), html, query.toString());
  }
});

test('ranges are byte offsets; highlightedIndices gives string indices', () => {
  const { schema, searcher } = corpus();
  const gen = SnippetGenerator.create(searcher, termQuery(schema, 'title', 'sea'), schema, 'title');
  const cafe = gen.snippetFromDoc(Document.fromDict({ title: TEXTS[2] }, schema));
  const text = cafe.fragment();
  assert.equal(text, TEXTS[2]);
  // "é" is two bytes: "sea" starts one byte later than its string index.
  const at = text.indexOf('sea');
  assert.deepEqual(cafe.highlighted(), [{ start: at + 1, end: at + 4 }]);
  assert.deepEqual(cafe.highlightedIndices(), [{ start: at, end: at + 3 }]);
  assert.equal(text.slice(at, at + 3), 'sea');
  assert.equal(cafe.toHtml(),
    'A café by the <b>sea</b>, déjà vu &amp; &lt;b&gt;tags&lt;/b&gt; &quot;quoted&quot; it&#x27;s');

  // A character outside the basic plane is four bytes and two string units.
  const snow = gen.snippetFromDoc(Document.fromDict({ title: TEXTS[3] }, schema));
  const [range] = snow.highlightedIndices();
  assert.equal(snow.fragment().slice(range.start, range.end), 'sea');
  assert.equal(Buffer.from(snow.fragment()).subarray(snow.highlighted()[0].start,
    snow.highlighted()[0].end).toString(), 'sea');
});

test('no match, no value and other kinds of values', () => {
  const { schema, searcher } = corpus();
  const gen = SnippetGenerator.create(searcher, termQuery(schema, 'title', 'sea'), schema, 'title');
  for (const doc of [Document.fromDict({ title: 'Nothing to see here' }, schema), new Document()]) {
    const s = gen.snippetFromDoc(doc);
    assert.equal(s.fragment(), '');
    assert.deepEqual(s.highlighted(), []);
    assert.equal(s.toHtml(), '');
  }
  // String values are joined with one space, in order; others are skipped.
  const doc = new Document();
  doc.addText('title', 'first');
  doc.addInteger('title', 3);
  doc.addText('title', 'second sea');
  assert.equal(gen.snippetFromDoc(doc).toHtml(), 'first second <b>sea</b>');
  // A term absent from the index gives no weight, hence no highlight.
  const none = SnippetGenerator.create(searcher, termQuery(schema, 'title', 'whale'), schema, 'title');
  assert.equal(none.snippetFromDoc(Document.fromDict({ title: 'whale' }, schema)).toHtml(), '');
});

test('setMaxNumChars bounds the fragment in bytes, also for one long token', () => {
  const { schema, searcher } = corpus();
  const gen = SnippetGenerator.create(searcher, termQuery(schema, 'title', 'sea'), schema, 'title');
  const long = 'word '.repeat(60) + 'the sea ' + 'word '.repeat(60);
  assert.equal(gen.snippetFromDoc(Document.fromDict({ title: long }, schema)).fragment().length <= 150, true);
  assert.equal(gen.setMaxNumChars(20), undefined);
  const s = gen.snippetFromDoc(Document.fromDict({ title: long }, schema));
  assert.ok(Buffer.byteLength(s.fragment()) <= 20);
  assert.match(s.toHtml(), /<b>sea<\/b>/);

  // One token longer than the limit: clipped at a character boundary.
  const raw = SnippetGenerator.create(searcher, termQuery(schema, 'raw', 'café'), schema, 'raw');
  assert.equal(raw.snippetFromDoc(Document.fromDict({ raw: 'A café by' }, schema)).toHtml(), 'A <b>café</b> by');
  raw.setMaxNumChars(4);  // "café" is five bytes
  const clipped = raw.snippetFromDoc(Document.fromDict({ raw: 'café' }, schema));
  assert.equal(clipped.fragment(), 'caf');
  assert.equal(clipped.toHtml(), '<b>caf</b>');
  throwsWith(() => raw.setMaxNumChars('ten'), 'NumberExpected', /32-bit unsigned/);
  // Only an integer from 0 to 2^32 - 1: no reading modulo 2^32 (2^32 and
  // Infinity gave an empty snippet, 2^32 + 5 five bytes, -1 no limit).
  for (const bad of [2 ** 32, 2 ** 32 + 5, Infinity, -1, 1.5, NaN]) {
    throwsWith(() => raw.setMaxNumChars(bad), 'InvalidArg',
      `\`maxNumChars\` must be an integer from 0 to 4294967295, got ${bad}`);
  }
  raw.setMaxNumChars(2 ** 32 - 1);
  assert.equal(raw.snippetFromDoc(Document.fromDict({ raw: 'café' }, schema)).fragment(), 'café');
});

test('create checks its arguments and the field', () => {
  const { schema, searcher } = corpus();
  const q = termQuery(schema, 'title', 'sea');
  throwsWith(() => SnippetGenerator.create(searcher, q, schema, 'nope'), 'GenericFailure', 'field not found');
  throwsWith(() => SnippetGenerator.create(searcher, q, schema, 'n'), 'GenericFailure',
    'Schema error: \'"n" is not a text field.\'');
  throwsWith(() => SnippetGenerator.create(q, q, schema, 'title'), 'InvalidArg',
    'Failed to recover `Searcher` type from napi value');
  throwsWith(() => SnippetGenerator.create(searcher, schema, schema, 'title'), 'InvalidArg',
    'Failed to recover `Query` type from napi value');
  throwsWith(() => SnippetGenerator.create(searcher, q, schema, 42), 'StringExpected', /`42`/);
  const gen = SnippetGenerator.create(searcher, q, schema, 'title');
  throwsWith(() => gen.snippetFromDoc({ title: 'sea' }), 'InvalidArg',
    'Failed to recover `Document` type from napi value');
  assert.throws(() => new SnippetGenerator(), { message: 'Class contains no `constructor`, can not new it!' });
  assert.throws(() => new Snippet(), { message: 'Class contains no `constructor`, can not new it!' });
});

test('the field\'s own registered analyzer cuts the text; overlapping n-grams make one span', () => {
  const { TextAnalyzerBuilder, TokenizerStatic, FilterStatic } = require('../lib');
  const schema = new SchemaBuilder().addTextField('code', { stored: true, tokenizerName: 'grams' }).build();
  const grams = new TextAnalyzerBuilder(TokenizerStatic.ngram(2, 3)).filter(FilterStatic.lowercase()).build();
  const { searcher } = indexDocuments(schema, [{ code: 'xABCx' }], { tokenizers: { grams } });
  const query = Query.booleanQuery(['ab', 'abc', 'bc'].map((g) => ({ occur: Occur.Should, query: termQuery(schema, 'code', g) })));
  const gen = SnippetGenerator.create(searcher, query, schema, 'code');
  const s = gen.snippetFromAddress(searcher.search(query, 1).hits[0].docAddress);
  assert.equal(s.highlighted().length, 3);
  assert.equal(s.toHtml(), 'x<b>ABC</b>x');
});

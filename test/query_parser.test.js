'use strict';
// Index.parseQuery and parseQueryLenient: the query language end to end, the
// parser's error texts, the argument checks, and the parser error classes.
const test = require('node:test');
const assert = require('node:assert/strict');
const quarnel = require('../lib');
const { indexDocuments } = require('./helpers');
const { Index, SchemaBuilder, Document, Query, Occur } = quarnel;

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

const BOOKS = [
  { title: 'The Old Man and the Sea', body: 'a fisherman and a marlin', year: 1952, tag: 'novel' },
  { title: 'Moby Dick', body: 'a whale and the sea', year: 1851, tag: 'novel' },
  { title: 'The Sea Wolf', body: 'a ship and its captain', year: 1904, tag: 'adventure' },
  { title: 'Treasure Island', body: 'pirates and a map', year: 1883, tag: 'adventure' },
];

function library() {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body', { stored: true, indexOption: 'freq' })
    .addIntegerField('year', { stored: true, indexed: true, fast: true })
    .addTextField('tag', { stored: true, tokenizerName: 'raw' })
    .addIntegerField('pages', { stored: true })
    .build();
  const { index, searcher } = indexDocuments(schema, BOOKS);
  const titles = (q) => searcher.search(q, 10).hits.map((h) => searcher.doc(h.docAddress).getFirst('title')).sort();
  return { schema, index, searcher, titles };
}

test('the typical request: parseQuery("sea") finds the stored title', () => {
  const schema = new SchemaBuilder().addTextField('title', { stored: true }).build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  const doc = new Document();
  doc.addText('title', 'The Old Man and the Sea');
  writer.addDocument(doc);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const query = index.parseQuery('sea');
  assert.equal(query.toString(), 'Query(TermQuery(Term(field=0, type=Str, "sea")))');
  const { hits } = searcher.search(query, 10);
  assert.equal(hits.length, 1);
  assert.deepEqual(hits[0].docAddress, { segmentOrd: 0, doc: 0 });
  assert.equal(searcher.doc(hits[0].docAddress).getFirst('title'), 'The Old Man and the Sea');
});

test('query strings match what their structure says', () => {
  const { index, titles } = library();
  const q = (text, fields = ['title', 'body']) => titles(index.parseQuery(text, fields));
  const cases = [
    ['sea', ['Moby Dick', 'The Old Man and the Sea', 'The Sea Wolf']],
    ['title:sea', ['The Old Man and the Sea', 'The Sea Wolf']],
    ['sea AND whale', ['Moby Dick']],
    ['sea -title:wolf', ['Moby Dick', 'The Old Man and the Sea']],
    ['+sea +tag:adventure', ['The Sea Wolf']],
    ['title:(sea OR island) AND NOT tag:novel', ['The Sea Wolf', 'Treasure Island']],
    ['year:[1880 TO 1952}', ['The Sea Wolf', 'Treasure Island']],
    ['year:>=1904', ['The Old Man and the Sea', 'The Sea Wolf']],
    ['year:<1883', ['Moby Dick']],
    ['year: IN [1851 1883]', ['Moby Dick', 'Treasure Island']],
    ['tag:novel^2 OR tag:adventure', BOOKS.map((b) => b.title).sort()],
    ['*', BOOKS.map((b) => b.title).sort()],
    ['title:"moby"', ['Moby Dick']],
    ['title:"old man"', ['The Old Man and the Sea']],
    ['title:"man sea"~3', ['The Old Man and the Sea']],
    ['title:"man sea"', []],
    ['title:"the se"*', ['The Old Man and the Sea', 'The Sea Wolf']],
    ['the', ['Moby Dick', 'The Old Man and the Sea', 'The Sea Wolf']],
    // AND NOT excludes (a Must clause holding only exclusions is lifted).
    ['sea AND NOT title:wolf', ['Moby Dick', 'The Old Man and the Sea']],
    ['tag:novel AND (-title:moby -title:island)', ['The Old Man and the Sea']],
    // So is an optional one: "x OR NOT y" reads as "x -y".
    ['sea OR NOT title:wolf', ['Moby Dick', 'The Old Man and the Sea']],
    ['sea OR -title:wolf', ['Moby Dick', 'The Old Man and the Sea']],
    ['tag:adventure AND (title:sea OR title:island OR NOT body:ship)', ['Treasure Island']],
    ['', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(q(text), expected, text);
});

test('field boosts raise a field, fuzzy fields match near words', () => {
  const { index, searcher, titles } = library();
  const scoreOf = (query, title) => searcher.search(query, 10).hits
    .find((h) => searcher.doc(h.docAddress).getFirst('title') === title).score;
  const plain = index.parseQuery('sea', ['title', 'body']);
  const boosted = index.parseQuery('sea', ['title', 'body'], { body: 10 });
  // Only Moby Dick has sea in its body (and not in its title).
  assert.ok(Math.abs(scoreOf(boosted, 'Moby Dick') / scoreOf(plain, 'Moby Dick') - 10) < 1e-4);
  assert.equal(scoreOf(boosted, 'The Sea Wolf'), scoreOf(plain, 'The Sea Wolf'));
  assert.deepEqual(titles(index.parseQuery('whael', ['body'], null, { body: [false, 2, true] })), ['Moby Dick']);
  assert.deepEqual(titles(index.parseQuery('whael', ['body'])), []);
  assert.deepEqual(titles(index.parseQuery('treas', ['title'], null, { title: [true, 0, true] })), ['Treasure Island']);
});

test('parser settings objects are read by their own keys only, as Object.entries lists them', () => {
  const { index } = library();
  const inheriting = (own) => Object.assign(Object.create({ nope: 1 }), own);
  // An inherited key is neither an unknown option nor a field to boost.
  assert.ok(index.parseQuery('sea', ['title'], null, null, inheriting({ lucene: false })));
  assert.ok(index.parseQuery('sea', ['title'], inheriting({ title: 2 })));
  assert.throws(() => index.parseQuery('sea', ['title'], null, null, { nope: 1 }),
    { code: 'InvalidArg', message: 'Unknown query parser option `nope`' });
  assert.throws(() => index.parseQuery('sea', ['title'], { nope: 2 }), { code: 'InvalidArg' });
});

test('boosts that are not finite as 32-bit floats are refused, in the text and in fieldBoosts', () => {
  const { index, searcher } = library();
  const big = '1' + '0'.repeat(39);  // finite as a double, infinite as a float
  for (const text of [`sea^${big}`, `(sea^0)^${big}`]) {
    throwsWith(() => index.parseQuery(text, ['title']), 'GenericFailure', `Syntax Error: ${text}`);
    const [query, errors] = index.parseQueryLenient(text, ['title']);
    assert.ok(errors.some((e) => e.includes('boost value out of range')), text);
    for (const hit of searcher.search(query, 10).hits) assert.ok(Number.isFinite(hit.score), text);
  }
  assert.ok(searcher.search(index.parseQuery(`sea^${'1' + '0'.repeat(38)}`, ['title']), 10).hits
    .every((h) => Number.isFinite(h.score)));
  for (const bad of [NaN, Infinity, 1e39]) {
    throwsWith(() => index.parseQuery('sea', ['title'], { title: bad }), 'InvalidArg',
      `\`fieldBoosts.title\` must be a finite number within the 32-bit float range, got ${bad}`);
    throwsWith(() => index.parseQueryLenient('sea', ['title'], { title: bad }), 'InvalidArg',
      `\`fieldBoosts.title\` must be a finite number within the 32-bit float range, got ${bad}`);
  }
});

test('the lucene option reads word*, word~N and /pattern/ as prefix, fuzzy and regex queries', () => {
  const { index, titles } = library();
  const lucene = { lucene: true };
  const q = (text, options) => titles(index.parseQuery(text, ['title'], null, null, options));
  const cases = [
    // [text, with { lucene: true }, by default]
    ['treas*', ['Treasure Island'], /does not produce at least two terms/],
    ['Dik~1', ['Moby Dick'], []],
    ['title:wolfe~1', ['The Sea Wolf'], []],
    ['/is.*d/', ['Treasure Island'], []],
    ['title:/m[a-z]by/ OR sea*', ['Moby Dick', 'The Old Man and the Sea', 'The Sea Wolf'], /Syntax Error/],
    ['"old man"~1', ['The Old Man and the Sea'], ['The Old Man and the Sea']],
  ];
  for (const [text, withLucene, byDefault] of cases) {
    assert.deepEqual(q(text, lucene), withLucene, text);
    for (const options of [undefined, null, {}, { lucene: false }]) {
      if (byDefault instanceof RegExp) assert.throws(() => q(text, options), byDefault, text);
      else assert.deepEqual(q(text, options), byDefault, text);
    }
  }
  throwsWith(() => index.parseQuery('sea~3', ['title'], null, null, lucene), 'GenericFailure',
    "Unsupported query: The fuzzy distance of 'sea~3' is not allowed: choose 0, 1 or 2");
  throwsWith(() => index.parseQuery('year:/1.*/', ['title'], null, null, lucene), 'GenericFailure',
    'Unsupported query: Regular expression queries need a text field: "year"');
  throwsWith(() => index.parseQuery('sea', ['title'], null, null, { lucen: true }), 'InvalidArg',
    'Unknown query parser option `lucen`');
  throwsWith(() => index.parseQuery('sea', ['title'], null, null, 'lucene'), 'ObjectExpected', /into an object/);
  const [query, errors] = index.parseQueryLenient('/trea', ['title'], null, null, lucene);
  assert.deepEqual(errors, ['SyntaxError("missing delimiter / at position 5")']);
  assert.deepEqual(titles(query), []);
});

test('parser errors throw GenericFailure with their texts', () => {
  const { index } = library();
  const cases = [
    ['title:(sea', 'Syntax Error: title:(sea'],
    ['a^' + '9'.repeat(400), 'Syntax Error: a^' + '9'.repeat(400)],
    ['nothere:x', "Field does not exist: 'nothere'"],
    ['year:abc', "Expected a valid integer: 'invalid digit found in string'"],
    ['-title:sea', 'Invalid query: Only excluding terms given'],
    ['pages:5', "The field 'pages' is not declared as indexed"],
    ['body:"a whale"', "The field 'body' does not have positions indexed"],
    ['title:"sea"*', "The phrase 'sea' does not produce at least two terms using the tokenizer 'default'"],
    ['[1 TO 2]', 'Unsupported query: Range query need to target a specific field.'],
  ];
  for (const [text, message] of cases) throwsWith(() => index.parseQuery(text, ['title']), 'GenericFailure', message);
  // A field whose analyzer is not registered (nothing can be indexed into it either).
  const odd = new Index(new SchemaBuilder().addTextField('note', { tokenizerName: 'nope' }).build());
  throwsWith(() => odd.parseQuery('note:x'), 'GenericFailure', "The tokenizer 'nope' for the field 'note' is unknown");
  assert.deepEqual(odd.parseQueryLenient('x')[1], ['UnknownTokenizer { tokenizer: "nope", field: "note" }']);
  // Without default field names every indexed field is searched: "sea" is no integer.
  throwsWith(() => index.parseQuery('sea'), 'GenericFailure', "Expected a valid integer: 'invalid digit found in string'");
});

test('a range without bounds parses and fails when it runs, as rangeQuery does', () => {
  const { index, searcher } = library();
  for (const text of ['year:[* TO *]', 'year:{* TO *}', 'title:[* TO *]']) {
    const query = index.parseQuery(text);
    throwsWith(() => searcher.search(query, 10), 'GenericFailure',
      "An invalid argument was passed: 'At least one bound must be set'");
  }
});

test('lenient parsing returns a query and the errors as debug strings', () => {
  const { index, titles } = library();
  const [query, errors] = index.parseQueryLenient('title:(sea', ['title']);
  assert.ok(query instanceof Query);
  assert.deepEqual(errors, ['SyntaxError("expected \')\' at position 10")']);
  assert.deepEqual(titles(query), ['The Old Man and the Sea', 'The Sea Wolf']);

  const cases = [
    ['AND sea', ['SyntaxError("Found unexpected boolean operator before term at position 0")']],
    ['sea)', ['SyntaxError("unparsed end of query at position 3")']],
    ['NOT', ['SyntaxError("parsed keyword NOT as term. It should be quoted at position 0")']],
    ['nothere:x sea', ['FieldDoesNotExist("nothere")']],
    ['title:"sea"*', ['PhrasePrefixRequiresAtLeastTwoTerms { phrase: "sea", tokenizer: "default" }']],
    ['-title:sea', ['AllButQueryForbidden']],
    ['"open', ['SyntaxError("missing delimiter \\\\\\" at position 5")']],
    ['  ', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(index.parseQueryLenient(text, ['title'])[1], expected, text);
  // The excluded documents are still excluded, the rest matched.
  assert.deepEqual(titles(index.parseQueryLenient('-title:sea', ['title'])[0]), ['Moby Dick', 'Treasure Island']);
  // A blank query matches nothing.
  assert.deepEqual(titles(index.parseQueryLenient('  ', ['title'])[0]), []);
});

test('argument checks of parseQuery', () => {
  const { index } = library();
  throwsWith(() => index.parseQuery(42), 'StringExpected', /42/);
  throwsWith(() => index.parseQuery('x', ['nothere']), 'InvalidArg', 'Field `nothere` is not defined in the schema.');
  throwsWith(() => index.parseQuery('x', ['pages']), 'InvalidArg', 'Field `pages` is not set as indexed in the schema.');
  throwsWith(() => index.parseQuery('x', 'title'), 'ArrayExpected', 'Given napi value is not an array');
  throwsWith(() => index.parseQuery('x', ['title'], { nothere: 2 }), 'InvalidArg', 'Field `nothere` is not defined in the schema.');
  throwsWith(() => index.parseQuery('x', ['title'], { title: 'high' }), 'NumberExpected', /String/);
  throwsWith(() => index.parseQuery('x', ['title'], null, { title: [true, 1] }), 'InvalidArg', 'Array length < 3');
  throwsWith(() => index.parseQuery('x', ['title'], null, { title: [true, 'one', true] }), 'NumberExpected', /String/);
  // A distance is refused where it is given: no NaN read as 0, 1.5 as 1, or
  // 3 failing only when searched.
  for (const bad of [NaN, 1.5, -1, 3, 255, 256, Infinity]) {
    throwsWith(() => index.parseQuery('x', ['title'], null, { title: [true, bad, true] }), 'InvalidArg',
      `fuzzyFields.title: the Levenshtein distance must be an integer from 0 to 2, got ${bad}`);
  }
  assert.ok(index.parseQuery('x', ['title'], null, { title: [true, 2, true, 'ignored'] }) instanceof Query);
  throwsWith(() => index.parseQuery('x', ['title'], null, { nothere: [true, 1, true] }), 'InvalidArg',
    'Field `nothere` is not defined in the schema.');
  throwsWith(() => index.parseQueryLenient('x', ['nothere']), 'InvalidArg', 'Field `nothere` is not defined in the schema.');
  assert.ok(index.parseQuery('1952', null, null, null) instanceof Query);
});

test('nesting is capped: deep texts fail or stop, deep constructor trees are refused', () => {
  const { index, schema } = library();
  throwsWith(() => index.parseQuery('('.repeat(100000) + 'sea' + ')'.repeat(100000), ['title']), 'GenericFailure',
    /^Syntax Error: \(\(\(/);
  throwsWith(() => index.parseQuery('NOT '.repeat(100000) + 'sea', ['title']), 'GenericFailure', /^Syntax Error: NOT/);
  const [query, errors] = index.parseQueryLenient('sea ' + '('.repeat(100000), ['title']);
  assert.ok(query instanceof Query);
  assert.ok(errors.includes('SyntaxError("query is nested too deeply at position 105")'), errors[0]);

  // Combining constructors share their children: 250 levels are quick, deeper is refused.
  let q = Query.termQuery(schema, 'title', 'sea');
  for (let i = 1; i < 250; i++) q = Query.boostQuery(q, 1.5);
  throwsWith(() => Query.boostQuery(q, 2), 'InvalidArg', 'Query nesting exceeds the maximum depth of 250');
  throwsWith(() => Query.booleanQuery([{ occur: Occur.Must, query: q }]), 'InvalidArg',
    'Query nesting exceeds the maximum depth of 250');
});

test('the seventeen parser error classes are exported in order with their members', () => {
  const names = Object.keys(quarnel);
  const classes = [
    'SyntaxError', 'UnsupportedQueryError', 'FieldDoesNotExistError', 'ExpectedIntError', 'ExpectedBase64Error',
    'ExpectedFloatError', 'ExpectedBoolError', 'AllButQueryForbiddenError', 'NoDefaultFieldDeclaredError',
    'FieldNotIndexedError', 'FieldDoesNotHavePositionsIndexedError', 'PhrasePrefixRequiresAtLeastTwoTermsError',
    'UnknownTokenizerError', 'RangeMustNotHavePhraseError', 'DateFormatError', 'FacetFormatError', 'IpFormatError',
  ];
  const at = names.indexOf('Query');
  assert.deepEqual(names.slice(at + 1, at + 1 + classes.length), classes);
  assert.equal(names[at + 1 + classes.length], 'Facet');
  const members = (cls) => Object.getOwnPropertyNames(quarnel[cls].prototype).filter((n) => n !== 'constructor').sort();
  const expect = (cls, names) => assert.deepEqual(members(cls), [...names, 'toString'].sort(), cls);
  for (const cls of ['SyntaxError', 'UnsupportedQueryError']) expect(cls, ['innerMessage']);
  for (const cls of ['FieldDoesNotExistError', 'FieldNotIndexedError', 'FieldDoesNotHavePositionsIndexedError']) {
    expect(cls, ['field']);
  }
  expect('UnknownTokenizerError', ['field', 'tokenizer']);
  expect('PhrasePrefixRequiresAtLeastTwoTermsError', ['phrase', 'tokenizer']);
  expect('ExpectedIntError', ['causedByEmpty', 'causedByInvalidDigit', 'causedByNegOverflow', 'causedByPosOverflow']);
  expect('ExpectedBase64Error', ['causedByInvalidByte', 'causedByInvalidLastSymbol', 'causedByInvalidLength',
    'causedByInvalidPadding', 'invalidByteInfo', 'invalidLastSymbolInfo']);
  for (const cls of ['ExpectedFloatError', 'ExpectedBoolError', 'AllButQueryForbiddenError', 'NoDefaultFieldDeclaredError',
    'RangeMustNotHavePhraseError', 'DateFormatError', 'FacetFormatError', 'IpFormatError']) expect(cls, []);
  const getter = Object.getOwnPropertyDescriptor(quarnel.SyntaxError.prototype, 'innerMessage');
  assert.equal(typeof getter.get, 'function');
  assert.equal(getter.set, undefined);
  assert.equal(typeof Object.getOwnPropertyDescriptor(quarnel.FieldNotIndexedError.prototype, 'field').value, 'function');
  for (const cls of classes) {
    assert.throws(() => new quarnel[cls](), { message: 'Class contains no `constructor`, can not new it!' });
    throwsWith(() => quarnel[cls].prototype.toString.call({}), 'InvalidArg',
      `Failed to unwrap exclusive reference of \`${cls}\` type from napi value`);
  }
});

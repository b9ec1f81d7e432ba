'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const quarnel = require('../lib');

const {
  Tokenizer, TokenizerStatic: T, Filter, FilterStatic: F, TextAnalyzer, TextAnalyzerBuilder,
} = quarnel;

// An analyzer made of `tokenizer` and `filters`, in order.
function analyzer(tokenizer, ...filters) {
  let builder = new TextAnalyzerBuilder(tokenizer);
  for (const f of filters) builder = builder.filter(f);
  return builder.build();
}

const analyze = (text, tokenizer, ...filters) => analyzer(tokenizer, ...filters).analyze(text);

// Asserts that fn throws an Error with the given code and message (a string
// for an exact match, a RegExp otherwise).
function throwsWith(fn, code, message) {
  assert.throws(fn, (err) => {
    assert.ok(err instanceof Error, 'not an Error');
    assert.equal(err.code, code);
    if (message instanceof RegExp) assert.match(err.message, message);
    else assert.equal(err.message, message);
    return true;
  });
}

test('simple tokenizer with the lower-caser', () => {
  assert.deepEqual(analyze('Hello World', T.simple(), F.lowercase()), ['hello', 'world']);
});

test('tokenizers', () => {
  const cases = [
    // [label, tokenizer, text, expected tokens]
    ['raw keeps the whole text', T.raw(), 'Hello, World!', ['Hello, World!']],
    ['raw on the empty text yields one empty token', T.raw(), '', ['']],
    ['simple splits on non-alphanumerics', T.simple(), 'Hello, World!', ['Hello', 'World']],
    ['simple keeps Unicode letters', T.simple(), 'Dé-jà vu 42', ['Dé', 'jà', 'vu', '42']],
    ['simple on punctuation only', T.simple(), ' ,;!? ', []],
    ['simple on other scripts', T.simple(), 'Привет,мир 東京', ['Привет', 'мир', '東京']],
    ['whitespace keeps punctuation', T.whitespace(), 'Hello, World!', ['Hello,', 'World!']],
    ['whitespace splits on the five ASCII spaces', T.whitespace(), 'a b\tc\nd\fe\rf', ['a', 'b', 'c', 'd', 'e', 'f']],
    ['a vertical tab does not separate', T.whitespace(), 'one\u000btwo', ['one\u000btwo']],
    ['a no-break space does not separate', T.whitespace(), 'one\u00a0two three', ['one\u00a0two', 'three']],
    ['default n-grams are the 2- and 3-grams', T.ngram(), 'hello', ['he', 'hel', 'el', 'ell', 'll', 'llo', 'lo']],
    ['prefix-only n-grams', T.ngram(2, 3, true), 'hello', ['he', 'hel']],
    ['1-grams are the characters', T.ngram(1, 1), 'héllo', ['h', 'é', 'l', 'l', 'o']],
    ['n-grams count characters, not bytes', T.ngram(1, 2), 'żółw', ['ż', 'żó', 'ó', 'ół', 'ł', 'łw', 'w']],
    ['a text shorter than min_gram yields nothing', T.ngram(3, 5), 'ab', []],
    ['the largest max_gram is bounded by the text', T.ngram(1, 4294967295), 'abc', ['a', 'ab', 'abc', 'b', 'bc', 'c']],
    ['null n-gram bounds take the defaults', T.ngram(null, null, null), 'abc', ['ab', 'abc', 'bc']],
    ['a given maximum with the default minimum', T.ngram(undefined, 2), 'abc', ['ab', 'bc']],
    ['regex yields the successive matches', T.regex('[0-9]+'), 'a1b22c333', ['1', '22', '333']],
    ['regex alternatives match leftmost-first', T.regex('ab|abc'), 'abcabc', ['ab', 'ab']],
    ['regex stops at the first empty match', T.regex('a*'), 'aab', ['aa']],
    ['regex with an empty first match yields nothing', T.regex('a*'), 'baa', []],
    ['regex without a match yields nothing', T.regex('x+'), 'abc', []],
    ['facet tokens are the encoded prefixes', T.facet(), 'a\0b\0c', ['', 'a', 'a\0b', 'a\0b\0c']],
    ['the root facet is one empty token', T.facet(), '', ['']],
  ];
  for (const [label, tokenizer, text, expected] of cases) {
    assert.deepEqual(analyze(text, tokenizer), expected, label);
  }
});

test('filters', () => {
  const long39 = 'x'.repeat(39);
  const long40 = 'y'.repeat(40);
  const cases = [
    // [label, tokenizer, filters, text, expected tokens]
    ['lower-caser on ASCII', T.simple(), [F.lowercase()], 'HeLLo WORLD', ['hello', 'world']],
    ['lower-caser on non-ASCII', T.simple(), [F.lowercase()], 'ÀB ÉTÉ', ['àb', 'été']],
    ['lower-caser has no final-sigma rule', T.simple(), [F.lowercase()], 'ΟΔΟΣ', ['οδοσ']],
    ['remove-long drops tokens of limit bytes or more', T.simple(), [F.removeLong(5)], 'abcd abcde abcdef x', ['abcd', 'x']],
    ['remove-long counts bytes', T.simple(), [F.removeLong(5)], 'éé ééé', ['éé']],
    ['remove-long 40 keeps 39 bytes', T.simple(), [F.removeLong(40)], `${long39} ${long40} z`, [long39, 'z']],
    ['ASCII folding', T.whitespace(), [F.asciiFold()], 'Straße Æsir Œuvre ²³¹ ÀÁÂÃÄÅĀǍ naïve',
      ['Strasse', 'AEsir', 'OEuvre', '231', 'AAAAAAAA', 'naive']],
    ['ASCII folding of quotes', T.whitespace(), [F.asciiFold()], '«quoted» \u201cx\u201d \u201ey\u201c', ['"quoted"', '"x"', '"y"']],
    ['ASCII folding keeps unfoldable characters', T.whitespace(), [F.asciiFold()], 'Привет é東', ['Привет', 'e東']],
    ['alphanumeric-only drops non-ASCII tokens', T.whitespace(), [F.alphanumOnly()], 'abc a-b Straße 42', ['abc', '42']],
    ['folding first keeps Straße', T.whitespace(), [F.asciiFold(), F.alphanumOnly()], 'Straße a-b', ['Strasse']],
    ['stop words are case-sensitive', T.simple(), [F.stopword('english')], 'The cat and the hat', ['The', 'cat', 'hat']],
    ['lower-caser before stop words', T.simple(), [F.lowercase(), F.stopword('english')], 'The cat and the hat', ['cat', 'hat']],
    ['custom stop words as given', T.simple(), [F.customStopword(['cat', 'The'])], 'The cat the hat', ['the', 'hat']],
    ['no custom stop words', T.simple(), [F.customStopword([])], 'a b', ['a', 'b']],
    ['compound splitting', T.simple(), [F.splitCompound(['dampf', 'schiff', 'fahrt'])], 'dampfschifffahrt', ['dampf', 'schiff', 'fahrt']],
    ['an uncovered tail keeps the token', T.simple(), [F.splitCompound(['dampf', 'schiff', 'fahrt'])], 'dampfschifffahrts', ['dampfschifffahrts']],
    ['a gap keeps the token', T.simple(), [F.splitCompound(['dampf', 'fahrt'])], 'dampfxfahrt dampf', ['dampfxfahrt', 'dampf']],
    ['compound matching is leftmost-longest', T.simple(), [F.splitCompound(['a', 'ab', 'b', 'c'])], 'abc', ['ab', 'c']],
    ['stemming after lower-casing', T.simple(), [F.lowercase(), F.stemmer('english')], 'Running DOGS', ['run', 'dog']],
    ['the default pipeline', T.simple(), [F.removeLong(40), F.lowercase()], `Hello, ${long40} World!`, ['hello', 'world']],
  ];
  for (const [label, tokenizer, filters, text, expected] of cases) {
    assert.deepEqual(analyze(text, tokenizer, ...filters), expected, label);
  }
});

test('every language stems, with its own algorithm', () => {
  // The whitespace tokenizer keeps the combining signs of Tamil words.
  const cases = {
    arabic: ['الكتاب', 'كتاب'],
    danish: ['bilerne', 'bil'],
    dutch: ['lichamelijke', 'licham'],
    english: ['running', 'run'],
    finnish: ['taloissa', 'talo'],
    french: ['chevaux', 'cheval'],
    german: ['häuser', 'haus'],
    greek: ['ανθρωποι', 'ανθρωπ'],
    hungarian: ['házakban', 'ház'],
    italian: ['abbandonata', 'abbandon'],
    norwegian: ['bilene', 'bil'],
    portuguese: ['bibliotecas', 'bibliotec'],
    romanian: ['copiilor', 'cop'],
    russian: ['книгами', 'книг'],
    spanish: ['chicas', 'chic'],
    swedish: ['bilarna', 'bil'],
    tamil: ['வீடுகள்', 'வீடு'],
    turkish: ['kitaplar', 'kitap'],
  };
  assert.equal(Object.keys(cases).length, 18);
  const english = analyzer(T.whitespace(), F.stemmer('english'));
  for (const [language, [word, stem]] of Object.entries(cases)) {
    assert.deepEqual(analyze(word, T.whitespace(), F.stemmer(language)), [stem], language);
    if (language !== 'english') assert.notEqual(english.analyze(word)[0], stem, `${language} is not English`);
  }
  // Language names are compared after lower-casing.
  for (const name of ['English', 'ENGLISH', 'eNgLiSh']) {
    assert.deepEqual(analyze('running', T.simple(), F.stemmer(name)), ['run'], name);
  }
  assert.deepEqual(analyze('Häuser', T.simple(), F.lowercase(), F.stemmer('German')), ['haus']);
});

test('every built-in stop-word list filters', () => {
  const cases = {
    danish: ['hunden og katten', ['hunden', 'katten']],
    dutch: ['de hond en de kat', ['hond', 'kat']],
    english: ['the dog and the cat', ['dog', 'cat']],
    finnish: ['koira ja kissa', ['koira', 'kissa']],
    french: ['le chien et le chat', ['chien', 'chat']],
    german: ['der hund und die katze', ['hund', 'katze']],
    hungarian: ['a kutya és a macska', ['kutya', 'macska']],
    italian: ['il cane e il gatto', ['cane', 'gatto']],
    norwegian: ['hunden og katten', ['hunden', 'katten']],
    portuguese: ['o cão e o gato', ['cão', 'gato']],
    russian: ['собака и кошка', ['собака', 'кошка']],
    spanish: ['el perro y el gato', ['perro', 'gato']],
    swedish: ['hunden och katten', ['hunden', 'katten']],
  };
  for (const [language, [text, expected]] of Object.entries(cases)) {
    assert.deepEqual(analyze(text, T.simple(), F.stopword(language)), expected, language);
    assert.deepEqual(analyze(text.toUpperCase(), T.simple(), F.lowercase(), F.stopword(language.toUpperCase())),
      expected, `${language} after the lower-caser`);
  }
  // Each language has its own list.
  assert.deepEqual(analyze('og und le и och the', T.simple(), F.stopword('english')), ['og', 'und', 'le', 'и', 'och']);
  assert.deepEqual(analyze('the und', T.simple(), F.stopword('german')), ['the']);
});

test('an analyzer can be run again and again', () => {
  const a = analyzer(T.simple(), F.lowercase(), F.stemmer('english'));
  assert.deepEqual(a.analyze('Running dogs jumped'), ['run', 'dog', 'jump']);
  assert.deepEqual(a.analyze('cats'), ['cat']);
  assert.deepEqual(a.analyze(''), []);
  assert.deepEqual(a.analyze('ÉCOLES'), ['école']);
  assert.ok(a instanceof TextAnalyzer);
});

test('tokenizer and filter descriptions can be reused', () => {
  const tokenizer = T.ngram(1, 2);
  const lower = F.lowercase();
  const a = analyzer(tokenizer, lower);
  const b = analyzer(tokenizer, lower, F.customStopword(['a']));
  assert.deepEqual(a.analyze('AB'), ['a', 'ab', 'b']);
  assert.deepEqual(b.analyze('AB'), ['ab', 'b']);
  assert.ok(tokenizer instanceof Tokenizer);
  assert.ok(lower instanceof Filter);
});

test('a builder is consumed by filter and by build', () => {
  const consumed = 'Builder has already been consumed';
  const built = new TextAnalyzerBuilder(T.simple());
  built.build();
  throwsWith(() => built.build(), 'GenericFailure', consumed);
  throwsWith(() => built.filter(F.lowercase()), 'GenericFailure', consumed);

  const first = new TextAnalyzerBuilder(T.simple());
  const second = first.filter(F.lowercase());
  assert.notEqual(second, first);
  assert.ok(second instanceof TextAnalyzerBuilder);
  throwsWith(() => first.filter(F.lowercase()), 'GenericFailure', consumed);
  throwsWith(() => first.build(), 'GenericFailure', consumed);
  // The new builder holds everything added so far.
  assert.deepEqual(second.filter(F.stemmer('english')).build().analyze('Running'), ['run']);
  throwsWith(() => second.build(), 'GenericFailure', consumed);

  // A filter that cannot be made still consumes the receiver.
  const failing = new TextAnalyzerBuilder(T.simple());
  throwsWith(() => failing.filter(F.stemmer('klingon')), 'GenericFailure', 'Unsupported language: klingon');
  throwsWith(() => failing.build(), 'GenericFailure', consumed);

  // An argument of the wrong class fails before the builder is touched.
  const intact = new TextAnalyzerBuilder(T.simple());
  throwsWith(() => intact.filter(T.simple()), 'InvalidArg', 'Failed to recover `Filter` type from napi value');
  assert.deepEqual(intact.build().analyze('a b'), ['a', 'b']);
});

test('construction errors', () => {
  const recover = 'Failed to recover `Tokenizer` type from napi value';
  throwsWith(() => new TextAnalyzerBuilder(), 'InvalidArg', recover);
  throwsWith(() => new TextAnalyzerBuilder({}), 'InvalidArg', recover);
  throwsWith(() => new TextAnalyzerBuilder(F.lowercase()), 'InvalidArg', recover);
  throwsWith(() => new TextAnalyzerBuilder('simple'), 'InvalidArg', recover);

  throwsWith(() => new TextAnalyzerBuilder(T.regex('(')), 'GenericFailure', /^Invalid regex pattern: .*\(/);
  throwsWith(() => new TextAnalyzerBuilder(T.regex('[a-')), 'GenericFailure', /^Invalid regex pattern: /);
  // Groups nest at most 250 deep; the check comes before the regular
  // expression library sees the pattern (which would log to standard error
  // for patterns far beyond it).
  const nested = (n) => '('.repeat(n) + 'a' + ')'.repeat(n);
  assert.deepEqual(analyze('aa', T.regex(nested(250))), ['a', 'a']);
  throwsWith(() => new TextAnalyzerBuilder(T.regex(nested(251))), 'GenericFailure',
    /^Invalid regex pattern: regex pattern '\(+\.\.\.' nests groups too deeply: at most 250 levels are allowed$/);
  throwsWith(() => new TextAnalyzerBuilder(T.regex('()'.repeat(600000))), 'GenericFailure',
    /is too long: 1200000 bytes, at most 100000 are allowed$/);
  throwsWith(() => new TextAnalyzerBuilder(T.ngram(0)), 'GenericFailure', 'min_gram must be greater than 0');
  throwsWith(() => new TextAnalyzerBuilder(T.ngram(0, 0)), 'GenericFailure', 'min_gram must be greater than 0');
  throwsWith(() => new TextAnalyzerBuilder(T.ngram(4, 3)), 'GenericFailure',
    'min_gram must not be greater than max_gram');
  throwsWith(() => new TextAnalyzerBuilder(T.ngram(4)), 'GenericFailure',
    'min_gram must not be greater than max_gram');
  assert.deepEqual(analyze('abc', T.ngram(3, 3)), ['abc']);

  for (const klass of [Tokenizer, T, Filter, F, TextAnalyzer]) {
    assert.throws(() => new klass(), { message: 'Class contains no `constructor`, can not new it!' }, klass.name);
  }
});

test('filter errors', () => {
  const builder = () => new TextAnalyzerBuilder(T.simple());
  // Descriptions are accepted as given; the engine filter is made when added.
  const klingon = F.stemmer('klingon');
  assert.ok(klingon instanceof Filter);
  throwsWith(() => builder().filter(klingon), 'GenericFailure', 'Unsupported language: klingon');
  throwsWith(() => builder().filter(F.stopword('Klingon')), 'GenericFailure', 'Unsupported language: Klingon');
  throwsWith(() => builder().filter(F.stemmer('')), 'GenericFailure', 'Unsupported language: ');
  for (const language of ['arabic', 'greek', 'romanian', 'tamil', 'Turkish']) {
    throwsWith(() => builder().filter(F.stopword(language)), 'GenericFailure',
      `No built-in stop words for the language: ${language}`);
    // The same language still has a stemmer.
    builder().filter(F.stemmer(language));
  }
});

test('argument conversion errors', () => {
  throwsWith(() => T.regex(42), 'StringExpected', /42/);
  throwsWith(() => T.regex(), 'StringExpected', /string/);
  throwsWith(() => T.ngram('2'), 'NumberExpected', /String/);
  throwsWith(() => T.ngram(2, true), 'NumberExpected', /Boolean/);
  throwsWith(() => T.ngram(2, 3, 'yes'), 'BooleanExpected', /boolean/);
  throwsWith(() => F.removeLong(), 'NumberExpected', /Undefined/);
  throwsWith(() => F.removeLong('5'), 'NumberExpected', /String/);
  throwsWith(() => F.stemmer(null), 'StringExpected', /null/);
  throwsWith(() => F.stopword(7), 'StringExpected', /7/);
  throwsWith(() => F.customStopword('the'), 'ArrayExpected', 'Given napi value is not an array');
  throwsWith(() => F.customStopword(['the', 1]), 'StringExpected', /1/);
  throwsWith(() => F.splitCompound(), 'ArrayExpected', 'Given napi value is not an array');
  throwsWith(() => F.splitCompound([null]), 'StringExpected', /null/);
  const a = analyzer(T.simple());
  throwsWith(() => a.analyze(5), 'StringExpected', /5/);
  throwsWith(() => a.analyze.call({}, 'x'), 'InvalidArg',
    'Failed to unwrap exclusive reference of `TextAnalyzer` type from napi value');
  throwsWith(() => TextAnalyzerBuilder.prototype.build.call(a), 'InvalidArg',
    'Failed to unwrap exclusive reference of `TextAnalyzerBuilder` type from napi value');
  // Extra arguments are ignored.
  assert.deepEqual(analyzer(T.simple(), F.removeLong(3, 'extra')).analyze('ab abc', 'extra'), ['ab']);
});

test('the classes carry exactly their registered members', () => {
  const statics = (klass) => Object.getOwnPropertyNames(klass)
    .filter((n) => typeof klass[n] === 'function').sort();
  assert.deepEqual(statics(T), ['facet', 'ngram', 'raw', 'regex', 'simple', 'whitespace']);
  assert.deepEqual(statics(F), [
    'alphanumOnly', 'asciiFold', 'customStopword', 'lowercase', 'removeLong', 'splitCompound', 'stemmer', 'stopword',
  ]);
  const methods = (klass) => Object.getOwnPropertyNames(klass.prototype).filter((n) => n !== 'constructor').sort();
  assert.deepEqual(methods(TextAnalyzer), ['analyze']);
  assert.deepEqual(methods(TextAnalyzerBuilder), ['build', 'filter']);
  assert.deepEqual(methods(Tokenizer), []);
  assert.deepEqual(methods(Filter), []);
  const ngram = Object.getOwnPropertyDescriptor(T, 'ngram');
  assert.deepEqual([ngram.writable, ngram.enumerable, ngram.configurable], [false, false, false]);
});

'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { inspect } = require('node:util');
const { Document, Facet, SchemaBuilder } = require('../lib');

function allTypesSchema() {
  return new SchemaBuilder()
    .addTextField('text')
    .addUnsignedField('u')
    .addIntegerField('i')
    .addFloatField('f')
    .addBooleanField('b')
    .addDateField('d')
    .addFacetField('cat')
    .addBytesField('bytes')
    .addJsonField('json')
    .addIpAddrField('ip')
    .build();
}

test('a new document is empty', () => {
  const doc = new Document();
  assert.equal(doc.isEmpty, true);
  assert.equal(doc.numFields, 0);
  assert.equal(doc.toString(), 'Document()');
  assert.equal(doc.getFirst('x'), null);
  assert.deepEqual(doc.getAll('x'), []);
  assert.deepEqual(doc.toDict(), {});
});

test('each add method stores its value; getFirst and getAll read it back', () => {
  const cases = [
    { add: (d) => d.addText('v', 'hello'), first: 'hello', all: ['hello'] },
    { add: (d) => d.addUnsigned('v', 7), first: 7, all: [7] },
    // Exact 64-bit values (getAll gives a BigInt above 2^32 - 1).
    { add: (d) => d.addUnsigned('v', 5000000000), first: 5000000000, all: [5000000000n] },
    // getFirst and toDict give a BigInt beyond 2^53 - 1, where a number would round.
    { add: (d) => d.addUnsigned('v', 18446744073709551615n), first: 18446744073709551615n, all: [18446744073709551615n] },
    { add: (d) => d.addUnsigned('v', 2 ** 53 - 1), first: 2 ** 53 - 1, all: [2n ** 53n - 1n] },
    { add: (d) => d.addUnsigned('v', 2n ** 53n + 1n), first: 2n ** 53n + 1n, all: [2n ** 53n + 1n] },
    { add: (d) => d.addInteger('v', -(2n ** 63n)), first: -(2n ** 63n), all: [-(2 ** 63)] },
    { add: (d) => d.addInteger('v', 1 - 2 ** 53), first: 1 - 2 ** 53, all: [1 - 2 ** 53] },
    { add: (d) => d.addInteger('v', -42), first: -42, all: [-42] },
    { add: (d) => d.addInteger('v', 2 ** 40), first: 2 ** 40, all: [2n ** 40n] },
    { add: (d) => d.addFloat('v', 2.5), first: 2.5, all: [2.5] },
    { add: (d) => d.addBoolean('v', false), first: false, all: [false] },
    { add: (d) => d.addDate('v', 1500), first: 1000, all: [1] },
    { add: (d) => d.addDate('v', -1500), first: -1000, all: [-1] },
    { add: (d) => d.addDate('v', new Date(1500)), first: 1000, all: [1] },
    { add: (d) => d.addDate('v', new Date('1969-12-31T23:59:58.5Z')), first: -1000, all: [-1] },
    { add: (d) => d.addFacet('v', Facet.fromString('/category/books')), first: '/category/books', all: ['/category/books'] },
    { add: (d) => d.addBytes('v', Buffer.from([1, 2, 255])), first: [1, 2, 255], all: [[1, 2, 255]] },
    { add: (d) => d.addBytes('v', new Uint8Array([9])), first: [9], all: [[9]] },
    { add: (d) => d.addIpAddr('v', '127.0.0.1'), first: '127.0.0.1', all: ['127.0.0.1'] },
    { add: (d) => d.addIpAddr('v', '::1'), first: '::1', all: ['::1'] },
    { add: (d) => d.addIpAddr('v', '2001:DB8:0:0:0:0:0:1'), first: '2001:db8::1', all: ['2001:db8::1'] },
    { add: (d) => d.addJson('v', { a: 1, b: 'x', c: null, d: true }), first: { a: 1, b: 'x', c: null, d: true }, all: [{ a: 1, b: 'x', c: null, d: true }] },
  ];
  for (const c of cases) {
    const doc = new Document();
    c.add(doc);
    assert.deepEqual(doc.getFirst('v'), c.first, c.add.toString());
    assert.deepEqual(doc.getAll('v'), c.all, c.add.toString());
    assert.deepEqual(doc.toDict(), { v: [c.first] });
  }
});

test('numbers inside JSON objects are floats, nested arrays stay arrays', () => {
  const doc = new Document();
  doc.addJson('j', { a: 1, list: [1, 'two', [3, [4]], { x: 5 }], nested: { deep: { n: -0.5 } } });
  assert.equal(doc.toString(), 'Document(j=[{"a":1,"li])');
  assert.deepEqual(doc.getFirst('j'), { a: 1, list: [1, 'two', [3, [4]], { x: 5 }], nested: { deep: { n: -0.5 } } });
  // A float inside an object stays a float: a large one is not turned into a BigInt.
  doc.addJson('k', { big: 2 ** 40 });
  assert.deepEqual(doc.getAll('k'), [{ big: 2 ** 40 }]);
});

test('the JSON object rule rejects what JSON cannot hold', () => {
  const bad = [
    [{ x: NaN }, 'Invalid number'],
    [{ x: Infinity }, 'Invalid number'],
    [{ x: [1, -Infinity] }, 'Invalid number'],
    [{ x: undefined }, 'Unsupported value type'],
    [{ x: () => 1 }, 'Unsupported value type'],
    [{ x: 1n }, 'Unsupported value type'],
    [{ x: Symbol('s') }, 'Unsupported value type'],
    [{ x: { y: [undefined] } }, 'Unsupported value type'],
  ];
  for (const [value, message] of bad) {
    const doc = new Document();
    assert.throws(() => doc.addJson('j', value), { code: 'InvalidArg', message });
    assert.equal(doc.isEmpty, true, 'a failed add leaves the document unchanged');
  }
});

test('a Date inside a JSON object is a date value', () => {
  const doc = new Document();
  doc.addJson('j', { when: new Date(1500), list: [new Date(-2500)] });
  assert.deepEqual(doc.getFirst('j'), { when: 1000, list: [-2000] });
  assert.deepEqual(doc.getAll('j'), [{ when: 1, list: [-2] }]);
  assert.throws(() => doc.addJson('k', { when: new Date(NaN) }), {
    code: 'InvalidArg', message: 'Invalid date: the Date is invalid (its time is NaN)',
  });
});

test('argument errors of the add methods', () => {
  const doc = new Document();
  assert.throws(() => doc.addIpAddr('ip', 'not an ip'), {
    code: 'InvalidArg', message: 'Invalid IP address: invalid IP address syntax',
  });
  assert.throws(() => doc.addFacet('f', '/a'), {
    code: 'InvalidArg', message: 'Failed to recover `Facet` type from napi value',
  });
  assert.throws(() => doc.addFacet('f', new Document()), { message: 'Failed to recover `Facet` type from napi value' });
  assert.throws(() => doc.addBytes('b', [1, 2]), { message: 'Get TypedArray info failed' });
  assert.throws(() => doc.addBytes('b', new Float32Array([1])), (e) => e.code === 'InvalidArg' && /8-bit/.test(e.message));
  assert.throws(() => doc.addText('t', 42), { code: 'StringExpected' });
  assert.throws(() => doc.addText(42, 't'), (e) => e.code === 'StringExpected' && e.message.includes('42'));
  assert.throws(() => doc.addUnsigned('u', 'x'), { code: 'NumberExpected' });
  assert.throws(() => doc.addBoolean('b', 1), { code: 'BooleanExpected' });
  // Node-API reads NaN and infinities as 0: they would store the epoch.
  for (const bad of [NaN, Infinity, -Infinity]) {
    assert.throws(() => doc.addDate('d', bad), {
      code: 'InvalidArg', message: `Invalid date: ${bad} is not a finite number of milliseconds`,
    });
  }
  assert.throws(() => doc.addDate('d', new Date(NaN)), {
    code: 'InvalidArg', message: 'Invalid date: the Date is invalid (its time is NaN)',
  });
  assert.equal(doc.isEmpty, true);
  assert.throws(() => Document.prototype.addText.call({}, 'a', 'b'), {
    code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `Document` type from napi value',
  });
});

test('untyped conversion chooses the kind from the JavaScript value', () => {
  const doc = Document.fromDict({
    float: 1.5,
    signed: -2,
    unsigned: 2,
    zero: 0,
    big: 5000000000,
    safe: 2 ** 53 - 1,
    huge: 2 ** 64,
    hugeNeg: -(2 ** 70),
    bigint: 5n,
    bigintMax: 2n ** 64n - 1n,
    bigintNeg: -(2n ** 63n),
    inf: Infinity,
    bool: true,
    str: 'x',
    list: ['a', 'b'],
    nested: [[1, 2], 'x'],
    obj: { a: 1, b: [2] },
    buf: Buffer.from([0, 128, 255]),
    date: new Date(0),
  });
  assert.deepEqual(doc.getAll('float'), [1.5]);
  assert.deepEqual(doc.getAll('signed'), [-2]);
  assert.deepEqual(doc.getAll('unsigned'), [2]);
  assert.deepEqual(doc.getAll('zero'), [0]);
  assert.deepEqual(doc.getAll('big'), [5000000000n]);
  assert.equal(doc.getFirst('big'), 5000000000);
  assert.deepEqual(doc.getAll('safe'), [2n ** 53n - 1n]);
  // Beyond 2^53 - 1 a number may be rounded already: it is the float it is,
  // never clamped to a 64-bit limit.
  assert.deepEqual(doc.getAll('huge'), [2 ** 64]);
  assert.deepEqual(doc.getAll('hugeNeg'), [-(2 ** 70)]);
  assert.equal(Document.fromDict({ x: 1e300 }).getFirst('x'), 1e300);
  // A BigInt is an exact unsigned (non-negative) or signed integer.
  assert.deepEqual(doc.getAll('bigint'), [5]);
  assert.deepEqual(doc.getAll('bigintMax'), [2n ** 64n - 1n]);
  assert.equal(doc.getFirst('bigintMax'), 2n ** 64n - 1n);
  assert.equal(doc.getFirst('bigintNeg'), -(2n ** 63n));
  assert.deepEqual(doc.getAll('inf'), [Infinity]);
  assert.deepEqual(doc.getAll('bool'), [true]);
  assert.deepEqual(doc.getAll('str'), ['x']);
  assert.deepEqual(doc.getAll('list'), ['a', 'b']);
  // An array element that is an array is converted as an array.
  assert.deepEqual(doc.getAll('nested'), [[1, 2], 'x']);
  assert.deepEqual(doc.getAll('obj'), [{ a: 1, b: [2] }]);
  assert.deepEqual(doc.getAll('buf'), [[0, 128, 255]]);
  // A Date is a date (whole seconds).
  assert.deepEqual(doc.getAll('date'), [0]);
  assert.equal(Document.fromDict({ d: [new Date(2999), new Date(-1)] }).toString(),
    'Document(d=[1970-01-01])');
  assert.deepEqual(Document.fromDict({ d: [new Date(2999), new Date(-1)] }).getAll('d'), [2, 0]);
  assert.equal(doc.numFields, 19);
});

test('untyped conversion errors', () => {
  const cases = [
    [{ x: null }, 'Unsupported value type: Null'],
    [{ x: undefined }, 'Unsupported value type: Undefined'],
    [{ x: [1, Symbol('s')] }, 'Unsupported value type: Symbol'],
    [{ x: () => 1 }, 'Unsupported value type: Function'],
    [{ x: 2n ** 64n }, 'The value 18446744073709551616 is outside the unsigned 64-bit range'],
    [{ x: -(2n ** 63n) - 1n }, 'The value -9223372036854775809 is outside the signed 64-bit range'],
    [{ x: new Date(NaN) }, 'Invalid date: the Date is invalid (its time is NaN)'],
    [{ x: new Uint16Array([300]) }, 'Byte value out of range'],
  ];
  for (const [values, message] of cases) {
    assert.throws(() => Document.fromDict(values), { code: 'InvalidArg', message });
  }
  const fake = Buffer.from([1]);
  Object.defineProperty(fake, 'length', { value: 'one' });
  assert.throws(() => Document.fromDict({ b: fake }), {
    code: 'InvalidArg',
    message: "Object property 'length' type mismatch. Expect value to be Number, but received String",
  });
});

test('typed conversion follows the schema field types', () => {
  const schema = allTypesSchema();
  const doc = Document.fromDict({
    text: 5,
    u: 3,
    i: -3,
    f: 2,
    b: 'yes',
    d: 1500,
    cat: '/a/b',
    bytes: Buffer.from([7]),
    json: { n: 1, list: [[1]] },
    ip: '10.0.0.1',
    unknown: 'skipped',
  }, schema);
  assert.deepEqual(doc.toDict(), {
    b: [true],
    bytes: [[7]],
    cat: ['/a/b'],
    d: [1000],
    f: [2],
    i: [-3],
    ip: ['10.0.0.1'],
    json: [{ n: 1, list: [[1]] }],
    text: ['5'],
    u: [3],
  });
  assert.equal(Document.fromDict({ n: -3 }, new SchemaBuilder().addIntegerField('n').build()).getFirst('n'), -3);

  const more = [
    // Unsigned and signed fields take exact integers, as addUnsigned and
    // addInteger do: safe-integer numbers or BigInts in range.
    [{ u: 2 ** 53 - 1 }, 'u', [2n ** 53n - 1n]],
    [{ u: 2n ** 64n - 1n }, 'u', [2n ** 64n - 1n]],
    [{ u: [0n, 7] }, 'u', [0, 7]],
    [{ i: -(2n ** 63n) }, 'i', [-(2 ** 63)]],
    [{ i: 2n ** 63n - 1n }, 'i', [2n ** 63n - 1n]],
    [{ i: 1 - 2 ** 53 }, 'i', [1 - 2 ** 53]],
    [{ f: null }, 'f', [0]],
    [{ b: 0 }, 'b', [false]],
    [{ b: '' }, 'b', [false]],
    [{ b: {} }, 'b', [true]],
    [{ text: true }, 'text', ['true']],
    [{ text: { a: 1 } }, 'text', ['[object Object]']],
    [{ text: ['a', 7] }, 'text', ['a', '7']],
    [{ d: '2000-01-01T00:00:00.9+01:00' }, 'd', [946681200]],
    [{ d: '1969-12-31 23:59:59.5Z' }, 'd', [-1]],
    [{ d: [0, 2000] }, 'd', [0, 2]],
    // A JavaScript Date: its instant, whole seconds kept.
    [{ d: new Date(1999) }, 'd', [1]],
    [{ d: [new Date('2000-01-01T00:00:00.9+01:00'), 5000] }, 'd', [946681200, 5]],
    [{ cat: ['/x', '/y/z'] }, 'cat', ['/x', '/y/z']],
    [{ ip: '::ffff:1.2.3.4' }, 'ip', ['1.2.3.4']],
    [{ unknown: 1 }, 'unknown', []],
  ];
  for (const [values, name, want] of more) {
    assert.deepEqual(Document.fromDict(values, schema).getAll(name), want, inspect(values));
  }
  assert.equal(Document.fromDict({ unknown: 1 }, schema).isEmpty, true);
  // toDict keeps 64-bit values exact too.
  assert.deepEqual(Document.fromDict({ u: 2n ** 60n + 1n, i: -(2n ** 60n) - 1n }, schema).toDict(),
    { i: [-(2n ** 60n) - 1n], u: [2n ** 60n + 1n] });
});

test('typed conversion errors', () => {
  const schema = allTypesSchema();
  const cases = [
    [{ u: '5' }, 'InvalidArg', 'Expected U64 type for field u, got unexpected value'],
    [{ i: '5' }, 'InvalidArg', 'Expected I64 type for field i, got unexpected value'],
    [{ f: '1.5' }, 'InvalidArg', 'Expected F64 type for field f, got unexpected value'],
    [{ d: new Date(NaN) }, 'InvalidArg', 'Invalid date: the Date is invalid (its time is NaN)'],
    [{ d: 1n }, 'InvalidArg', 'Expected DateTime type for field d, got unexpected value'],
    [{ d: true }, 'InvalidArg', 'Expected DateTime type for field d, got unexpected value'],
    [{ cat: 'no-slash' }, 'InvalidArg', 'Expected Facet type for field cat, got unexpected value'],
    [{ bytes: 'AAAA' }, 'InvalidArg', 'Expected Buffer for bytes field'],
    [{ bytes: [Buffer.from([1])] }, 'InvalidArg', 'Expected Buffer for bytes field'],
    [{ ip: 'nope' }, 'GenericFailure', 'invalid IP address syntax'],
    [{ json: { x: NaN } }, 'InvalidArg', 'Invalid number'],
    // Not exact integers: refused, never rounded, clamped or wrapped.
    [{ u: -1 }, 'InvalidArg', 'Invalid value for field u: Expected an unsigned integer, got -1'],
    [{ u: -3.7 }, 'InvalidArg', 'Invalid value for field u: Expected an integer, got -3.7'],
    [{ u: 1.5 }, 'InvalidArg', 'Invalid value for field u: Expected an integer, got 1.5'],
    [{ u: NaN }, 'InvalidArg', 'Invalid value for field u: Expected an integer, got NaN'],
    [{ u: Infinity }, 'InvalidArg', 'Invalid value for field u: Expected an integer, got Infinity'],
    [{ u: 1e30 }, 'InvalidArg',
      'Invalid value for field u: Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got 1e+30'],
    [{ u: 2 ** 64 }, 'InvalidArg',
      'Invalid value for field u: Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got 18446744073709552000'],
    [{ u: 2n ** 64n }, 'InvalidArg',
      'Invalid value for field u: The value 18446744073709551616 is outside the unsigned 64-bit range'],
    [{ u: -1n }, 'InvalidArg', 'Invalid value for field u: Expected an unsigned integer, got -1'],
    [{ u: [1, 0.5] }, 'InvalidArg', 'Invalid value for field u: Expected an integer, got 0.5'],
    [{ i: -1e30 }, 'InvalidArg',
      'Invalid value for field i: Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got -1e+30'],
    [{ i: 2n ** 63n }, 'InvalidArg',
      'Invalid value for field i: The value 9223372036854775808 is outside the signed 64-bit range'],
    [{ i: -Infinity }, 'InvalidArg', 'Invalid value for field i: Expected an integer, got -Infinity'],
    // Other types are refused (a boolean or null is no integer).
    [{ u: true }, 'InvalidArg', 'Expected U64 type for field u, got unexpected value'],
    [{ u: null }, 'InvalidArg', 'Expected U64 type for field u, got unexpected value'],
    [{ i: null }, 'InvalidArg', 'Expected I64 type for field i, got unexpected value'],
    [{ i: {} }, 'InvalidArg', 'Expected I64 type for field i, got unexpected value'],
    [{ i: Symbol('s') }, 'InvalidArg', 'Expected I64 type for field i, got unexpected value'],
    // Coercing a BigInt or a symbol would throw a TypeError without a code.
    [{ f: 1n }, 'InvalidArg', 'Expected F64 type for field f, got unexpected value'],
    [{ text: Symbol('s') }, 'InvalidArg', 'Expected Str type for field text, got unexpected value'],
  ];
  for (const [values, code, message] of cases) {
    assert.throws(() => Document.fromDict(values, schema), { code, message }, inspect(values));
  }
  assert.throws(() => Document.fromDict({ d: 'yesterday' }, schema), (e) => {
    assert.equal(e.code, 'InvalidArg');
    assert.match(e.message, /^Invalid ISO date string: ./);
    return true;
  });
  assert.throws(() => Document.fromDict({ u: 1 }, { not: 'a schema' }), {
    code: 'InvalidArg', message: 'Failed to recover `Schema` type from napi value',
  });
  assert.throws(() => Document.fromDict('text'), { code: 'ObjectExpected' });
});

test('an array, a typed array, an ArrayBuffer or a Date is not a document', () => {
  const schema = allTypesSchema();
  const cases = [
    [['a', 'b'], 'an array'],
    [[], 'an array'],
    [new Uint8Array([1]), 'a typed array'],
    [Buffer.from('x'), 'a typed array'],
    [new Float64Array(2), 'a typed array'],
    [new DataView(new ArrayBuffer(1)), 'a DataView'],
    [new ArrayBuffer(4), 'an ArrayBuffer'],
    [new Date(), 'a Date'],
  ];
  for (const [values, what] of cases) {
    const expected = { code: 'ObjectExpected', message: `A document is an object of field values, not ${what}` };
    assert.throws(() => Document.fromDict(values), expected, what);
    assert.throws(() => Document.fromDict(values, schema), expected, what);
    assert.throws(() => new Document().extend(values, schema), expected, what);
  }
  // Other objects still are documents: their enumerable properties are fields.
  assert.deepEqual(Document.fromDict(Object.assign(Object.create({ inherited: 1 }), { text: 'x' }), schema).toDict(),
    { text: ['x'] });
});

test('extend appends to existing names and keeps what came before a failure', () => {
  const schema = allTypesSchema();
  const doc = new Document();
  doc.addText('text', 'first');
  doc.extend({ text: ['second', 'third'] });
  doc.extend({ text: 'fourth' }, schema);
  doc.extend({ i: 1 }, null);  // null schema: untyped
  assert.deepEqual(doc.getAll('text'), ['first', 'second', 'third', 'fourth']);
  assert.deepEqual(doc.getAll('i'), [1]);
  assert.throws(() => doc.extend({ u: 4, f: 'bad', i: 9 }, schema), /Expected F64 type for field f/);
  assert.deepEqual(doc.getAll('u'), [4], 'keys before the failing key were appended');
  assert.deepEqual(doc.getAll('i'), [1], 'keys after the failing key were not');
  assert.equal(doc.getAll('f').length, 0);
  const empty = new Document();
  empty.extend({ list: [] });
  assert.equal(empty.isEmpty, true);
});

test('names are kept in byte order and counted once', () => {
  const doc = new Document();
  doc.addText('b', 'x');
  doc.addText('a', 'y');
  doc.addText('B', 'z');
  doc.addText('b', 'w');
  assert.equal(doc.numFields, 3);
  assert.deepEqual(Object.keys(doc.toDict()), ['B', 'a', 'b']);
  assert.equal(doc.toString(), 'Document(B=[z],a=[y],b=[x,w])');
  assert.equal(doc.getFirst('b'), 'x');
  assert.equal(doc.getFirst('B'), 'z');
  assert.equal(doc.getFirst('c'), null);
});

test('toString shows the first ten characters of each field', () => {
  const doc = new Document();
  doc.addText('title', 'Hello wonderful world');
  doc.addUnsigned('year', 1952);
  assert.equal(doc.toString(), 'Document(title=[Hello wond],year=[1952])');

  const mixed = new Document();
  mixed.addText('emoji', '😀😁😂🤣😃😄😅😆😉😊😋');
  mixed.addFloat('f', 1.5);
  mixed.addFloat('f', 3);
  mixed.addInteger('i', -7);
  mixed.addBoolean('b', true);
  mixed.addFacet('c', Facet.fromString('/a/b'));
  mixed.addJson('j', { k: 'v' });
  assert.equal(mixed.toString(),
    'Document(b=[true],c=[/a/b],emoji=[😀😁😂🤣😃😄😅😆😉😊],f=[1.5,3],i=[-7],j=[{"k":"v"}])');
  const withNull = Document.fromDict({ o: { n: null } });
  assert.equal(withNull.toString(), 'Document(o=[{"n":null}])');
});

test('toDict and getAll differ for dates and large integers', () => {
  const doc = Document.fromDict({ n: 2 ** 33, m: -(2 ** 33), big: 2n ** 53n, neg: -(2n ** 53n) });
  doc.addDate('d', 86400000);
  assert.deepEqual(doc.toDict(), {
    big: [2n ** 53n], d: [86400000], m: [-(2 ** 33)], n: [2 ** 33], neg: [-(2n ** 53n)],
  });
  assert.deepEqual(doc.getAll('big'), [2n ** 53n]);
  assert.deepEqual(doc.getAll('n'), [2n ** 33n]);
  assert.deepEqual(doc.getAll('m'), [-(2 ** 33)]);
  assert.deepEqual(doc.getAll('d'), [86400]);
  const dict = doc.toDict();
  dict.n.push(1);
  assert.equal(doc.getAll('n').length, 1, 'toDict returns a copy');
});

test('cyclic and very deep values are refused, not followed', () => {
  const cyclic = { name: 'x' };
  cyclic.self = cyclic;
  const message = 'Value nested too deeply (more than 512 levels)';
  assert.throws(() => new Document().addJson('j', cyclic), { code: 'InvalidArg', message });
  assert.throws(() => Document.fromDict({ j: cyclic }), { code: 'InvalidArg', message });
  const ring = [];
  ring.push(ring);
  assert.throws(() => Document.fromDict({ r: ring }), { code: 'InvalidArg', message });
  let deep = {};
  for (let i = 0; i < 100000; i++) deep = { d: deep };
  assert.throws(() => new Document().addJson('j', deep), { code: 'InvalidArg', message });
  let fine = {};
  for (let i = 0; i < 100; i++) fine = { d: [fine] };
  const doc = new Document();
  doc.addJson('j', fine);
  assert.equal(doc.numFields, 1);
});

test('a document reads its inherited enumerable properties too, as for...in visits them', () => {
  const values = Object.assign(Object.create({ inherited: 'from the prototype' }), { own: 'x' });
  Object.defineProperty(values, 'hidden', { value: 'not enumerable', enumerable: false });
  assert.deepEqual(Document.fromDict(values).toDict(), { own: ['x'], inherited: ['from the prototype'] });
});

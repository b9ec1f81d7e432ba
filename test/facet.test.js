'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Facet } = require('../lib');

const f = (text) => Facet.fromString(text);

test('the root facet', () => {
  const root = Facet.root();
  assert.equal(root.isRoot, true);
  assert.deepEqual(root.toPath(), []);
  assert.equal(root.toPathStr(), '/');
  assert.equal(root.toString(), '/');
  assert.equal(f('/').isRoot, true);
  assert.equal(f('/a').isRoot, false);
});

test('fromPath, fromString and fromEncoded build the same facets', () => {
  const cases = [
    { path: ['a', 'b'], text: '/a/b', encoded: [97, 0, 98] },
    { path: ['category', 'books'], text: '/category/books', encoded: null },
    { path: ['a/b'], text: '/a\\/b', encoded: [97, 47, 98] },
    { path: ['back\\slash'], text: '/back\\\\slash', encoded: null },
    { path: ['a', ''], text: '/a/', encoded: [97, 0] },
    { path: ['été', 'ü'], text: '/été/ü', encoded: [...Buffer.from('été\0ü')] },
  ];
  for (const c of cases) {
    const fromPath = Facet.fromPath(c.path);
    assert.equal(fromPath.toPathStr(), c.text, `fromPath ${JSON.stringify(c.path)}`);
    assert.deepEqual(fromPath.toPath(), c.path);
    const parsed = f(c.text);
    assert.deepEqual(parsed.toPath(), c.path, `fromString ${c.text}`);
    assert.equal(parsed.toString(), c.text);
    if (c.encoded) assert.deepEqual(Facet.fromEncoded(c.encoded).toPath(), c.path);
  }
});

test('isPrefixOf is a strict ancestor test on whole segments', () => {
  assert.equal(f('/a').isPrefixOf(f('/a/b')), true);
  assert.equal(f('/a').isPrefixOf(f('/a/b/c')), true);
  assert.equal(f('/a/b').isPrefixOf(f('/a/b/c')), true);
  assert.equal(f('/a').isPrefixOf(f('/ab')), false);
  assert.equal(f('/a').isPrefixOf(f('/a')), false);
  assert.equal(f('/a/b').isPrefixOf(f('/a')), false);
  assert.equal(Facet.root().isPrefixOf(f('/a')), true);
  assert.equal(Facet.root().isPrefixOf(Facet.root()), false);
  assert.throws(() => f('/a').isPrefixOf('/a/b'), {
    code: 'InvalidArg', message: 'Failed to recover `Facet` type from napi value',
  });
});

test('invalid input is an error, never a crash', () => {
  for (const text of ['', 'a/b', 'a']) {
    assert.throws(() => Facet.fromString(text), (e) => {
      assert.equal(e.code, 'InvalidArg');
      assert.equal(e.message, `Failed to parse the facet string: '${text}'`);
      return true;
    });
  }
  assert.throws(() => Facet.fromEncoded([0xff]), (e) => {
    assert.equal(e.code, 'InvalidArg');
    assert.match(e.message, /^Invalid encoded facet: /);
    return true;
  });
  assert.throws(() => Facet.fromEncoded([97, 0xc3]), /^Error: Invalid encoded facet: /);
  assert.throws(() => Facet.fromEncoded([256]), { code: 'GenericFailure', message: 'Failed to convert u32 to u8' });
  assert.throws(() => Facet.fromEncoded('ab'), { code: 'ArrayExpected' });
  assert.throws(() => Facet.fromPath(['a', 1]), { code: 'StringExpected' });
  assert.throws(() => new Facet(), { message: 'Class contains no `constructor`, can not new it!' });
});

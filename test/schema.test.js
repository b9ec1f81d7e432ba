'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { SchemaBuilder, Schema, FieldType } = require('../lib');

function optionsOf(schema, name) {
  return JSON.parse(schema.toJSON()).find((f) => f.name === name).options;
}

test('every add method produces its field type and engine options', () => {
  const schema = new SchemaBuilder()
    .addTextField('title')
    .addTextField('id', { tokenizerName: 'raw', fast: true, stored: true })
    .addTextField('body', { tokenizerName: 'en_stem', fast: true, indexOption: 'basic' })
    .addJsonField('attrs', { stored: true, indexOption: 'freq' })
    .addIntegerField('n')
    .addUnsignedField('u', { indexed: true, fast: true })
    .addFloatField('f', { stored: true })
    .addBooleanField('b', { indexed: true })
    .addDateField('d', { fast: true })
    .addBytesField('bytes', { stored: true, indexed: true })
    .addIpAddrField('ip', { fast: true })
    .addFacetField('cat')
    .build();

  const expectedTypes = {
    title: FieldType.Str, id: FieldType.Str, body: FieldType.Str, attrs: FieldType.JsonObject,
    n: FieldType.I64, u: FieldType.U64, f: FieldType.F64, b: FieldType.Bool, d: FieldType.Date,
    bytes: FieldType.Bytes, ip: FieldType.IpAddr, cat: FieldType.Facet,
  };
  assert.deepEqual(schema.fieldNames(), Object.keys(expectedTypes));
  for (const [name, type] of Object.entries(expectedTypes)) {
    assert.equal(schema.getFieldType(name), type, name);
    assert.ok(schema.hasField(name));
  }
  assert.equal(schema.numFields(), 12);
  assert.equal(schema.hasField('nope'), false);

  assert.deepEqual(optionsOf(schema, 'title'), {
    indexing: { record: 'position', fieldnorms: true, tokenizer: 'default' }, stored: false, fast: false,
  });
  assert.deepEqual(optionsOf(schema, 'id'), {
    indexing: { record: 'position', fieldnorms: true, tokenizer: 'raw' }, stored: true, fast: true,
  });
  assert.deepEqual(optionsOf(schema, 'body').fast, { with_tokenizer: 'en_stem' });
  assert.equal(optionsOf(schema, 'body').indexing.record, 'basic');
  assert.deepEqual(optionsOf(schema, 'attrs'), {
    stored: true, indexing: { record: 'freq', fieldnorms: true, tokenizer: 'default' }, fast: false,
    expand_dots_enabled: false,
  });
  assert.deepEqual(optionsOf(schema, 'n'), { indexed: false, fieldnorms: false, fast: false, stored: false });
  assert.deepEqual(optionsOf(schema, 'u'), { indexed: true, fieldnorms: false, fast: true, stored: false });
  assert.deepEqual(optionsOf(schema, 'd'), {
    indexed: false, fieldnorms: false, fast: true, stored: false, precision: 'seconds',
  });
  assert.deepEqual(optionsOf(schema, 'bytes'), { indexed: true, fieldnorms: false, fast: false, stored: true });
  assert.deepEqual(optionsOf(schema, 'ip'), { fast: true, stored: false, indexed: false, fieldnorms: false });
  assert.deepEqual(optionsOf(schema, 'cat'), { stored: false });
});

test('JSON round trip and toString', () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addIntegerField('year', { indexed: true, fast: true })
    .addJsonField('j')
    .build();
  const again = Schema.fromJson(schema.toJSON());
  assert.equal(again.toJSON(), schema.toJSON());
  assert.deepEqual(again.fieldNames(), ['title', 'year', 'j']);
  assert.equal(JSON.stringify(schema), JSON.stringify(schema.toJSON()));
  assert.match(schema.toString(), /^Schema\(InnerSchema \{.*fields.*fields_map.*\}\)$/s);
});

test('index options are exact and case-sensitive', () => {
  for (const indexOption of ['Position', 'positions', '', 'FREQ']) {
    assert.throws(() => new SchemaBuilder().addTextField('t', { indexOption }), {
      code: 'InvalidArg',
      message: "Invalid index option, valid choices are: 'basic', 'freq', and 'position'",
    });
  }
});

test('option keys: null is a wrong type, undefined is the default', () => {
  assert.throws(() => new SchemaBuilder().addTextField('t', { stored: null }), {
    code: 'BooleanExpected', message: / on TextFieldOptions\.stored$/,
  });
  assert.throws(() => new SchemaBuilder().addTextField('t', { tokenizerName: 5 }), {
    code: 'StringExpected', message: / on TextFieldOptions\.tokenizerName$/,
  });
  assert.throws(() => new SchemaBuilder().addBytesField('t', { fast: 1 }), {
    message: / on BytesFieldOptions\.fast$/,
  });
  assert.throws(() => new SchemaBuilder().addIpAddrField('t', { stored: 'x' }), {
    message: / on IpAddrFieldOptions\.stored$/,
  });
  const s = new SchemaBuilder().addTextField('t', { stored: undefined }).addTextField('u', null).build();
  assert.equal(s.numFields(), 2);
});

test('a consumed builder refuses every call', () => {
  const b = new SchemaBuilder().addTextField('t');
  b.build();
  const consumed = { code: 'InvalidArg', message: 'Schema builder is no longer valid' };
  assert.throws(() => b.build(), consumed);
  assert.throws(() => b.addTextField('x'), consumed);
  assert.throws(() => b.addFacetField('x'), consumed);
  // Argument conversion happens before the consumed check.
  assert.throws(() => b.addTextField(3), { code: 'StringExpected' });
});

test('bad and repeated names are refused and the builder keeps its fields', () => {
  const b = new SchemaBuilder().addTextField('a');
  assert.throws(() => b.addTextField('a'), { code: 'InvalidArg', message: 'Field already exists in schema a' });
  assert.throws(() => b.addTextField(''), { code: 'InvalidArg' });
  assert.throws(() => b.addTextField('-x'), { code: 'InvalidArg' });
  assert.deepEqual(b.addTextField('b').build().fieldNames(), ['a', 'b']);
  assert.equal(SchemaBuilder.isValidFieldName(''), false);
  assert.equal(SchemaBuilder.isValidFieldName('-a'), false);
  assert.equal(SchemaBuilder.isValidFieldName('a-'), true);
});

test('getFieldType and fromJson failures', () => {
  const s = new SchemaBuilder().addDateField('when').build();
  assert.equal(s.getFieldType('when'), FieldType.Date);
  assert.throws(() => s.getFieldType('nope'), { code: 'InvalidArg', message: "Field 'nope' not found" });
  for (const text of ['[] x', '{', '[{"name":"n","type":"u64","options":{"stored":true}}]',
    '[{"name":"n","type":"str","options":{}}]', '[{"name":"a","type":"text","options":{}},{"name":"a","type":"text","options":{}}]']) {
    assert.throws(() => Schema.fromJson(text), { code: 'InvalidArg', message: /^Invalid JSON: / }, text);
  }
  assert.throws(() => Schema.fromJson('[{"name":"n","type":"u64","options":{"stored":true}}]'),
    { message: 'Invalid JSON: missing field `indexed`' });
  assert.equal(Schema.fromJson('  [] \n').numFields(), 0);
});

'use strict';
// The demo: declares the schema of a package index and prints it.
const quarnel = require('../lib');

const schema = new quarnel.SchemaBuilder()
  .addTextField('name', { stored: true, tokenizerName: 'raw', fast: true })
  .addTextField('section', { stored: true, tokenizerName: 'raw', fast: true })
  .addUnsignedField('installed_size', { stored: true, indexed: true, fast: true })
  .addTextField('description', { stored: true })
  .build();

console.log(`quarnel ${quarnel.getVersion()}`);
console.log(`schema with ${schema.numFields()} fields:`);
for (const name of schema.fieldNames()) {
  const type = Object.keys(quarnel.FieldType).find((k) => quarnel.FieldType[k] === schema.getFieldType(name));
  console.log(`  ${name.padEnd(16)} ${type}`);
}
console.log('\nas JSON:');
console.log(JSON.stringify(JSON.parse(schema.toJSON()), null, 2));

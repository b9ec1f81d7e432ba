// Compiled (not run) by `npm test`: the declarations must accept real usage
// and reject wrong usage (the @ts-expect-error lines).
import * as quarnel from '../../lib';
import { FieldType, Order, Schema, SchemaBuilder } from '../../lib';

const version: string = quarnel.getVersion();
const schema: Schema = new SchemaBuilder()
  .addTextField('title', { stored: true, tokenizerName: 'en_stem', indexOption: 'freq' })
  .addIntegerField('year', { indexed: true, fast: true })
  .addFacetField('category')
  .build();
const names: string[] = schema.fieldNames();
const kind: FieldType = schema.getFieldType('year');
const isDate: boolean = kind === FieldType.Date;
const order: Order = Order.Desc;
const again: Schema = Schema.fromJson(schema.toJSON());
const valid: boolean = SchemaBuilder.isValidFieldName('a');

// @ts-expect-error: Schema has no public constructor
new Schema();
// @ts-expect-error: indexOption takes one of three words
new SchemaBuilder().addTextField('t', { indexOption: 'positions' });
// @ts-expect-error: numFields is a method
const n: number = schema.numFields;

void [version, names, isDate, order, again, valid, n];

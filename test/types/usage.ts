// Compiled (not run) by `npm test`: the declarations must accept real usage
// and reject wrong usage (the @ts-expect-error lines).
import * as quarnel from '../../lib';
import {
  Document, Facet, FieldType, FilterStatic, Order, Schema, SchemaBuilder, TextAnalyzer,
  TextAnalyzerBuilder, TokenizerStatic,
} from '../../lib';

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

const doc = new Document();
doc.addText('title', 'The Old Man and the Sea');
doc.addInteger('year', 1952);
doc.addFacet('category', Facet.fromString('/books/fiction'));
const firstTitle = doc.getFirst('title');
const fromDict: Document = Document.fromDict({ title: ['a', 'b'] }, schema);
const isRoot: boolean = Facet.root().isRoot;

const analyzer: TextAnalyzer = new TextAnalyzerBuilder(TokenizerStatic.ngram(2, null, true))
  .filter(FilterStatic.lowercase())
  .filter(FilterStatic.stemmer('English'))
  .filter(FilterStatic.customStopword(['a', 'the']))
  .build();
const tokens: string[] = analyzer.analyze('Hello World');
const whitespace = new TextAnalyzerBuilder(TokenizerStatic.whitespace()).filter(FilterStatic.stopword('english'));

// @ts-expect-error: a builder starts from a tokenizer, not a filter
new TextAnalyzerBuilder(FilterStatic.lowercase());
// @ts-expect-error: filter takes a Filter
whitespace.filter(TokenizerStatic.simple());
// @ts-expect-error: addText takes a string value
doc.addText('title', 42);
// @ts-expect-error: Schema has no public constructor
new Schema();
// @ts-expect-error: indexOption takes one of three words
new SchemaBuilder().addTextField('t', { indexOption: 'positions' });
// @ts-expect-error: numFields is a method
const n: number = schema.numFields;

void [version, names, isDate, order, again, valid, n, firstTitle, fromDict, isRoot, tokens];

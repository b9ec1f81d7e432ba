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

// Index, writer, searcher and queries.
{
  const index = new quarnel.Index(schema);
  const onDisk: quarnel.Index = new quarnel.Index(schema, '/tmp/some-index', false);
  const exists: boolean = quarnel.Index.exists('/tmp/some-index');
  index.configReader('manual');
  index.registerTokenizer('mine', analyzer);
  const writer: quarnel.IndexWriter = index.writer(50_000_000, 1);
  const stamp: bigint = writer.addDocument(doc);
  const jsonStamp: bigint = writer.addJson('{"title": "x"}');
  const linesStamp: bigint | null = writer.addJsonLines('{"title": "a"}\n{"title": "b"}\n');
  const bufferStamp: bigint | null = writer.addJsonLines(Buffer.from('{"title": "c"}'));
  const manyStamp: bigint | null = writer.addDocuments([doc, { title: 'd', year: 1851 }]);
  void [linesStamp, bufferStamp, manyStamp];
  const committed: bigint = writer.commit();
  const last: bigint = writer.commitOpstamp;
  writer.deleteDocumentsByTerm('year', 1952);
  index.reload();
  const searcher: quarnel.Searcher = index.searcher();
  const q = quarnel.Query.termQuery(index.schema, 'title', 'sea');
  const both = quarnel.Query.booleanQuery([
    { occur: quarnel.Occur.Must, query: q },
    { occur: quarnel.Occur.MustNot, query: quarnel.Query.allQuery() },
  ]);
  const dismax = quarnel.Query.disjunctionMaxQuery([q, quarnel.Query.boostQuery(both, 2)], 0.1);
  const byScore = searcher.search(dismax, 10);
  const score: number = byScore.hits[0].score;
  const byYear = searcher.search(quarnel.Query.constScoreQuery(q, 1), 5, false, 'year', 0, Order.Asc);
  const year: number = byYear.hits[0].order;
  const stored: Document = searcher.doc(byScore.hits[0].docAddress);
  const explained: number = q.explain(searcher, { segmentOrd: 0, doc: 0 }).value();
  const freq: number = searcher.docFreq('title', 'sea');
  const sizes: number = searcher.numDocs + searcher.numSegments;
  writer.waitMergingThreads();
  // @ts-expect-error: opstamps are BigInts
  const notNumber: number = writer.commit();
  // @ts-expect-error: IndexWriter comes from Index.writer
  new quarnel.IndexWriter();
  // @ts-expect-error: a subquery needs its occur
  quarnel.Query.booleanQuery([{ query: q }]);
  // @ts-expect-error: numDocs is a getter
  searcher.numDocs();
  void [onDisk, exists, stamp, jsonStamp, committed, last, score, year, stored, explained, freq, sizes, notNumber];
}

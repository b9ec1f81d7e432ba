// Compiled (not run) by `npm test`: the declarations must accept real usage
// and reject wrong usage (the @ts-expect-error lines).
import * as quarnel from '../../lib';
import {
  Document, Facet, FieldType, FilterStatic, Order, Schema, SchemaBuilder, TextAnalyzer,
  TextAnalyzerBuilder, TokenizerStatic,
} from '../../lib';

const version: string = quarnel.getVersion();
const runtime: 'native' | 'wasm' = quarnel.runtime;
// @ts-expect-error: runtime is one of the two builds
const notARuntime: 'browser' = quarnel.runtime;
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

void [version, runtime, notARuntime, names, isDate, order, again, valid, n, firstTitle, fromDict, isRoot, tokens];

// Index, writer, searcher and queries.
{
  const index = new quarnel.Index(schema);
  const onDisk: quarnel.Index = new quarnel.Index(schema, '/tmp/some-index', false);
  const settings: quarnel.IndexSettings = { docstoreCompressionLevel: 9, docstoreBlocksize: 32768 };
  const smaller: quarnel.Index = new quarnel.Index(schema, null, null, settings);
  const exists: boolean = quarnel.Index.exists('/tmp/some-index');
  index.configReader('manual');
  index.registerTokenizer('mine', analyzer);
  const writer: quarnel.IndexWriter = index.writer(50_000_000, 1);
  const stamp: bigint = writer.addDocument(doc);
  const jsonStamp: bigint = writer.addJson('{"title": "x"}');
  const linesStamp: bigint | null = writer.addJsonLines('{"title": "a"}\n{"title": "b"}\n');
  const bufferStamp: bigint | null = writer.addJsonLines(Buffer.from('{"title": "c"}'));
  const linesLater: Promise<bigint | null> = writer.addJsonLinesAsync('{"title": "d"}\n');
  void linesLater;
  const manyStamp: bigint | null = writer.addDocuments([doc, { title: 'd', year: 1851 }]);
  void [linesStamp, bufferStamp, manyStamp];
  const committed: bigint = writer.commit();
  const last: bigint = writer.commitOpstamp;
  const failedInBackground: Error | null = writer.backgroundError;
  void failedInBackground;
  writer.deleteDocumentsByTerm('year', 1952);
  index.reload();
  const corrupt: string[] = index.checkIntegrity();
  void corrupt;
  const shipped: Uint8Array = index.toBytes();
  const opened: quarnel.Index = quarnel.Index.fromBytes(shipped);
  const later: Promise<Uint8Array> = opened.toBytesAsync();
  void later;
  const searcher: quarnel.Searcher = index.searcher();
  const q = quarnel.Query.termQuery(index.schema, 'title', 'sea');
  const phrase: quarnel.Query = quarnel.Query.phraseQuery(index.schema, 'title', ['the', 'sea'], 1);
  const asYouType: quarnel.Query = quarnel.Query.phrasePrefixQuery(index.schema, 'title', ['the', 'se'], 10);
  searcher.search(quarnel.Query.booleanQuery([{ occur: quarnel.Occur.Should, query: phrase },
    { occur: quarnel.Occur.Should, query: asYouType }]), 10);
  // @ts-expect-error: the words come as an array
  quarnel.Query.phraseQuery(index.schema, 'title', 'the sea');
  const both = quarnel.Query.booleanQuery([
    { occur: quarnel.Occur.Must, query: q },
    { occur: quarnel.Occur.MustNot, query: quarnel.Query.allQuery() },
  ]);
  const dismax = quarnel.Query.disjunctionMaxQuery([q, quarnel.Query.boostQuery(both, 2)], 0.1);
  const byScore = searcher.search(dismax, 10);
  const score: number = byScore.hits[0].score;
  const byYear = searcher.search(quarnel.Query.constScoreQuery(q, 1), 5, false, 'year', 0, Order.Asc);
  const year: number = byYear.hits[0].order;
  const yearValue: quarnel.SortValue = byYear.hits[0].sortValue;
  const byOptions: quarnel.SearchResult<quarnel.OrderedHit> = searcher.search(q, { orderBy: 'year', limit: 3, offset: 1 });
  const scoredByOptions: Promise<quarnel.SearchResult<quarnel.ScoredHit>> = searcher.searchAsync(q, { limit: 3, count: false });
  const resultsPage: quarnel.PageResult<quarnel.ScoredHit> = searcher.page('sea', {
    limit: 5, fields: ['title'], snippets: { title: 80 }, aggs: { years: { stats: { field: 'year' } } },
  });
  const pageDoc: Document | undefined = resultsPage.hits[0].doc;
  const pageSnippet: quarnel.Snippet | undefined = resultsPage.hits[0].snippets?.title;
  const pageAggs: quarnel.AggregationResult | undefined = resultsPage.aggs;
  const orderedPage: Promise<quarnel.PageResult<quarnel.OrderedHit>> = searcher.pageAsync(q, { orderBy: 'year' });
  // @ts-expect-error: snippets map field names to fragment lengths
  searcher.page(q, { snippets: ['title'] });
  void [yearValue, byOptions, scoredByOptions, pageDoc, pageSnippet, pageAggs, orderedPage];
  const stored: Document = searcher.doc(byScore.hits[0].docAddress);
  const page: Document[] = searcher.docs(byScore.hits.map((h) => h.docAddress));
  const pageLater: Promise<Document[]> = searcher.docsAsync([{ segmentOrd: 0, doc: 0 }]);
  const explained: number = q.explain(searcher, { segmentOrd: 0, doc: 0 }).value();
  const freq: number = searcher.docFreq('title', 'sea');
  const sizes: number = searcher.numDocs + searcher.numSegments;
  const aggText: string = searcher.aggregate(q, '{"n": {"value_count": {"field": "year"}}}');
  const aggs: quarnel.AggregationResult = searcher.aggregateObject(q, {
    years: { histogram: { field: 'year', interval: 10 }, aggs: { avg_year: { avg: { field: 'year' } } } },
    top: { terms: { field: 'title', size: 3, order: { _count: 'desc' } } },
  });
  const firstBucketCount: number | undefined = (aggs.years.buckets as quarnel.AggregationBucket[])[0]?.doc_count;
  // @ts-expect-error: an aggregation needs a type key
  searcher.aggregateObject(q, { bad: { aggs: {} } });
  const aggTextLater: Promise<string> = searcher.aggregateAsync(q, '{"n": {"value_count": {"field": "year"}}}');
  const aggsLater: Promise<quarnel.AggregationResult> = searcher.aggregateObjectAsync(q, { n: { max: { field: 'year' } } });
  const limited: string = searcher.aggregate(q, { n: { terms: { field: 'title', size: 5 } } },
                                            { memoryLimit: 1_000_000, bucketLimit: 10n });
  const limitedLater: Promise<quarnel.AggregationResult> = searcher.aggregateObjectAsync(q, {}, { bucketLimit: 100 });
  // @ts-expect-error: limits are numbers or BigInts
  searcher.aggregate(q, {}, { bucketLimit: '100' });
  const sum: number | 'Infinity' | '-Infinity' | null | undefined = aggs.years.sum;
  void [aggTextLater, aggsLater, page, pageLater, limited, limitedLater, sum];
  const generator: quarnel.SnippetGenerator = quarnel.SnippetGenerator.create(searcher, q, index.schema, 'title');
  generator.setMaxNumChars(80);
  const snippet: quarnel.Snippet = generator.snippetFromDoc(doc);
  const fromAddress: quarnel.Snippet = generator.snippetFromAddress(byScore.hits[0].docAddress);
  const snippetLater: Promise<quarnel.Snippet> = generator.snippetAsync(doc);
  const snippetsLater: Promise<quarnel.Snippet[]> = generator.snippetsAsync([doc, byScore.hits[0].docAddress]);
  void [snippetLater, snippetsLater];
  const fragment: string = snippet.fragment();
  const html: string = fromAddress.toHtml();
  const ranges: quarnel.HighlightRange[] = snippet.highlighted();
  const firstMatch: string = fragment.slice(snippet.highlightedIndices()[0].start, snippet.highlightedIndices()[0].end);
  const byteStart: number = ranges[0].start;
  // @ts-expect-error: snippetFromDoc takes a Document
  generator.snippetFromDoc(byScore.hits[0].docAddress);
  // @ts-expect-error: Snippet comes from a generator
  new quarnel.Snippet();
  writer.waitMergingThreads();
  // @ts-expect-error: opstamps are BigInts
  const notNumber: number = writer.commit();
  // @ts-expect-error: IndexWriter comes from Index.writer
  new quarnel.IndexWriter();
  // @ts-expect-error: a subquery needs its occur
  quarnel.Query.booleanQuery([{ query: q }]);
  // @ts-expect-error: numDocs is a getter
  searcher.numDocs();
  const S = index.schema;
  const fuzzy = quarnel.Query.fuzzyTermQuery(S, 'title', 'helo', 1, true, false);
  const fuzzyDefaults = quarnel.Query.fuzzyTermQuery(S, 'title', 'helo');
  const regex = quarnel.Query.regexQuery(S, 'title', 'hel+o');
  const years = quarnel.Query.rangeQuery(S, 'year', FieldType.I64, 1990, null, true, false);
  const big = quarnel.Query.rangeQuery(S, 'year', FieldType.I64, undefined, 9007199254740993n);
  const set = quarnel.Query.termSetQuery(S, 'title', ['sea', 'old']);
  const like = quarnel.Query.moreLikeThisQuery({ segmentOrd: 0, doc: 0 }, 1, null, 1, 10, null, null, 1.5, ['the']);
  const likeDefaults = quarnel.Query.moreLikeThisQuery({ segmentOrd: 0, doc: 0 });
  const unsignedDoc = new Document();
  unsignedDoc.addUnsigned('n', 5000000000);
  unsignedDoc.addUnsigned('n', 18446744073709551615n);
  unsignedDoc.addInteger('i', -9223372036854775808n);
  // @ts-expect-error: the fuzzy text is a string
  quarnel.Query.fuzzyTermQuery(S, 'title', 5);
  // @ts-expect-error: the field type is a FieldType number
  quarnel.Query.rangeQuery(S, 'year', 'I64', 1, 2);
  // @ts-expect-error: stop words are strings
  quarnel.Query.moreLikeThisQuery({ segmentOrd: 0, doc: 0 }, 1, null, 1, 10, null, null, 1.5, [1]);
  void [fuzzy, fuzzyDefaults, regex, years, big, set, like, likeDefaults];
  void [html, firstMatch, byteStart, onDisk, smaller, exists, stamp, jsonStamp, committed, last, score, year, stored, explained, freq, sizes, aggText, firstBucketCount, notNumber];
}

// Query parsing and the parser error classes.
{
  const index = new quarnel.Index(schema);
  const parsed: quarnel.Query = index.parseQuery('title:sea AND -year:1999');
  const withSettings = index.parseQuery('sea', ['title'], { title: 2 }, { title: [false, 1, true] });
  const [lenient, errors]: [quarnel.Query, string[]] = index.parseQueryLenient('title:(sea', ['title']);
  // @ts-expect-error: a fuzzy setting has three members
  index.parseQuery('sea', null, null, { title: [true, 1] });
  const options: quarnel.QueryParserOptions = { lucene: true };
  index.parseQuery('hel* kernel~1 /k.*l/', ['title'], null, null, options);
  index.parseQueryLenient('/open', null, null, null, { lucene: false });
  // @ts-expect-error: lucene is a boolean
  index.parseQuery('sea', null, null, null, { lucene: 'yes' });
  const describe = (e: quarnel.SyntaxError | quarnel.FieldDoesNotExistError): string =>
    e instanceof quarnel.SyntaxError ? e.innerMessage : e.field;
  const kinds = (e: quarnel.ExpectedIntError): boolean => e.causedByEmpty() || e.causedByPosOverflow();
  // @ts-expect-error: parser errors cannot be constructed
  new quarnel.UnknownTokenizerError();
  void [parsed, withSettings, lenient, errors, describe, kinds];
}

// Every other member of every class, once, with the types it takes and gives.
{
  const b = new SchemaBuilder()
    .addBooleanField('flag', { stored: true })
    .addBytesField('blob', { fast: true })
    .addDateField('when', { indexed: true })
    .addFloatField('price', { fast: true })
    .addIpAddrField('ip', { indexed: true })
    .addJsonField('attrs', { stored: true })
    .addUnsignedField('count', { indexed: true })
    .addTextField('body');
  const s: Schema = b.build();
  const has: boolean = s.hasField('flag');
  const fields: number = s.numFields();
  const text: string = s.toString();

  const d = new Document();
  d.addBoolean('flag', true);
  d.addBytes('blob', new Uint8Array([1, 2]));
  d.addDate('when', Date.now());
  d.addDate('when', new Date());
  d.addFloat('price', 1.5);
  d.addIpAddr('ip', '::1');
  d.addJson('attrs', { a: [1, 'x', null] });
  d.addUnsigned('count', 3);
  d.extend({ body: 'more text' }, s);
  const all: quarnel.DocumentJsonValue[] = d.getAll('price');
  const dict: { [fieldName: string]: quarnel.DocumentValue[] } = d.toDict();
  const exact: quarnel.DocumentValue = 18446744073709551615n;  // toDict keeps 64-bit integers exact
  const docText: string = d.toString();
  const numFields: number = d.numFields;
  const empty: boolean = d.isEmpty;

  const index: quarnel.Index = quarnel.Index.open('/tmp/some-index');
  const noThreads: quarnel.Index = quarnel.Index.open('/tmp/some-index', { backgroundThreads: false });
  const inMemoryNoThreads = new quarnel.Index(s, null, null, { backgroundThreads: false, docstoreBlocksize: 4096 });
  // @ts-expect-error only backgroundThreads applies to an opened index
  quarnel.Index.open('/tmp/some-index', { docstoreBlocksize: 4096 });
  const parsed: quarnel.Query = index.parseQuery('body:text', ['body'], { body: 2 }, { body: [false, 1, true] });
  const [lenient, errors]: [quarnel.Query, string[]] = index.parseQueryLenient('body:(text');
  const writer = index.writer();
  writer.deleteAllDocuments();
  const byQuery: bigint = writer.deleteDocumentsByQuery(parsed);
  const rolledBack: bigint = writer.rollback();
  writer.garbageCollectFiles();
  const searcher = index.searcher();
  const aggregated: string = searcher.aggregate(lenient, JSON.stringify({ n: { avg: { field: 'price' } } }));

  const Q = quarnel.Query;
  const queries: quarnel.Query[] = [
    Q.termSetQuery(s, 'count', [1, 2]),
    Q.phraseQuery(s, 'body', ['more', 'text'], 1),
    Q.fuzzyTermQuery(s, 'body', 'txet', 1, true, false),
    Q.regexQuery(s, 'body', 'te.t'),
    Q.rangeQuery(s, 'count', FieldType.U64, 1, 10, true, false),
    Q.moreLikeThisQuery({ segmentOrd: 0, doc: 0 }, 1, null, 1, 10, 2, 20, 1.0, ['the']),
  ];
  const queryText: string = queries[0].toString();
  const explanation: quarnel.Explanation = parsed.explain(searcher, { segmentOrd: 0, doc: 0 });
  const explanationJson: string = explanation.toJSON();
  const explanationText: string = explanation.toString();

  const facet: Facet = Facet.fromPath(['a', 'b']);
  const ancestor: boolean = Facet.fromString('/a').isPrefixOf(facet);
  const segments: string[] = facet.toPath();
  const pathText: string = facet.toPathStr() + facet.toString();
  const encoded: Facet = Facet.fromEncoded([97, 0, 98]);

  const tokenizers: quarnel.Tokenizer[] = [
    TokenizerStatic.raw(), TokenizerStatic.simple(), TokenizerStatic.facet(), TokenizerStatic.regex('\\w+'),
  ];
  const filters: quarnel.Filter[] = [
    FilterStatic.alphanumOnly(), FilterStatic.asciiFold(), FilterStatic.removeLong(40),
    FilterStatic.splitCompound(['foot', 'ball']), FilterStatic.stopword('english'),
  ];
  // @ts-expect-error: phraseQuery takes the words as an array
  Q.phraseQuery(s, 'body', 'more text');
  // @ts-expect-error: rangeQuery takes a FieldType number
  Q.rangeQuery(s, 'count', 'U64', 1, 10);
  // @ts-expect-error: parseQueryLenient gives a pair, not a Query
  const notQuery: quarnel.Query = index.parseQueryLenient('x');
  void [has, fields, text, all, dict, docText, numFields, empty, errors, byQuery, rolledBack, aggregated,
    queryText, explanationJson, explanationText, ancestor, segments, pathText, encoded, tokenizers, filters,
    notQuery];
}

// The Promise-returning twins.
async function asynchronous(schema: Schema): Promise<void> {
  const index: quarnel.Index = await quarnel.Index.openAsync('/tmp/books');
  const writer = index.writer();
  const stamp: bigint = await writer.commitAsync();
  const searcher = index.searcher();
  const q = quarnel.Query.termQuery(schema, 'title', 'sea');
  const scored = await searcher.searchAsync(q, 10);
  const score: number = scored.hits[0].score;
  const ordered = await searcher.searchAsync(q, 5, true, 'year', 0, Order.Asc);
  const value: number = ordered.hits[0].order;
  await writer.waitMergingThreadsAsync();
  // @ts-expect-error: the result is a promise
  const notResult: quarnel.SearchResult = searcher.searchAsync(q);
  void [stamp, score, value, notResult];
}
void asynchronous;

// Several indexes searched as one.
function multi(a: quarnel.Searcher, b: quarnel.Searcher, schema: Schema): void {
  const m = new quarnel.MultiSearcher([a, b]);
  const q = quarnel.Query.termQuery(schema, 'title', 'sea');
  const hit = m.search(q, 10).hits[0];
  const index: number = hit.docAddress.index;
  const doc: quarnel.Document = m.doc(hit.docAddress);
  const e: quarnel.Explanation = q.explain(m, hit.docAddress);
  const s: quarnel.Snippet = quarnel.SnippetGenerator.create(m, q, schema, 'title').snippetFromAddress(hit.docAddress);
  const order: number = quarnel.MultiSearcher.of(a, b).search(q, 5, true, 'year').hits[0].order;
  // @ts-expect-error: a MultiSearcher address names its index
  m.doc({ segmentOrd: 0, doc: 0 });
  const stats: Uint8Array = quarnel.MultiSearcher.combineStatistics([a, b].map((x) => quarnel.MultiSearcher.shardStatistics(x, q)));
  const page = quarnel.MultiSearcher.mergeShardResults([a, b].map((x) => quarnel.MultiSearcher.shardSearch(x, q, stats, 10)), 10);
  const shard: number = page.hits[0].docAddress.index;
  const req = { n: { terms: { field: 'year' } } };
  const aggs: quarnel.AggregationResult = quarnel.MultiSearcher.mergeShardAggregations(schema, req,
    [a, b].map((x) => quarnel.MultiSearcher.shardAggregate(x, q, req)));
  void aggs;
  void [index, doc, e, s, order, shard];
}
void multi;

// Errors carry the engine's kind beside their code.
function errors(e: quarnel.QuarnelError): void {
  const code: quarnel.ErrorCode = e.code;
  const kind: quarnel.ErrorKind | undefined = e.kind;
  // @ts-expect-error: a kind is one of the engine's
  const wrong: quarnel.ErrorKind = 'NoSuchKind';
  void [code, kind, wrong];
}
void errors;

// Compiled (not run) by `npm test`: the ES module entry resolves through the
// package's exports map to the same declarations as require('quarnel').
import { Index, SchemaBuilder, Query, Document } from 'quarnel';
import quarnel from 'quarnel';
import type { SearchResult, ScoredHit, QuarnelError, ErrorKind } from 'quarnel';
import wasmBuild from 'quarnel/wasm';

const schema = new SchemaBuilder().addTextField('title', { stored: true }).build();
const index: quarnel.Index = new Index(schema);
const writer = index.writer(15_000_000, 1);
writer.addDocument(Document.fromDict({ title: 'old sea' }, schema));
const stamp: bigint = await writer.commitAsync();
const result: SearchResult<ScoredHit> = await index.searcher().searchAsync(Query.termQuery(schema, 'title', 'sea'));
// @ts-expect-error: the same declarations: Index.open takes a path string
Index.open(42);
const failure = new Error('x') as QuarnelError;
const kind: ErrorKind | undefined = failure.kind;
const runtime: 'native' | 'wasm' = wasmBuild.runtime;
void [stamp, result, kind, runtime];

// The browser entry: the same declarations, bound once init() has settled.
import { init, Index as BrowserIndex } from 'quarnel/browser';
const browserApi = await init({ wasmUrl: new URL('https://example.com/quarnel.wasm') });
const opened: BrowserIndex = browserApi.Index.fromBytes(new Uint8Array(0));
// @ts-expect-error: init takes an options object
void init('quarnel.wasm');
void opened;

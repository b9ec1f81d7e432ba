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

// The page of bench/browser.js: in one page, quarnel's WebAssembly build,
// MiniSearch and FlexSearch index the same documents and answer the same
// queries, exhaustively (the top 10 and the number of matches). The runner
// calls window.runBench() and prints what it returns.
import { init, Index, SchemaBuilder, Query, Occur } from '/lib/browser.mjs';
import MiniSearch from '/peers/minisearch/index.js';
import { Index as FlexIndex } from '/peers/flexsearch/flexsearch.bundle.module.min.mjs';

const PASSES = 5;

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// Milliseconds per query of `run` over `queries`: a warm-up pass, then the
// median of PASSES timed passes; and the mean number of matches.
function timeQueries(run, queries) {
  let matches = 0;
  for (const q of queries) matches += run(q);
  const passes = [];
  for (let p = 0; p < PASSES; p++) {
    const t0 = performance.now();
    for (const q of queries) run(q);
    passes.push((performance.now() - t0) / queries.length);
  }
  return { ms: median(passes), matches: matches / queries.length };
}

function timed(f) {
  const t0 = performance.now();
  const value = f();
  return { ms: performance.now() - t0, value };
}

// quarnel: one text field, built in the page on the calling thread. The
// documents go in as JSON Lines (made from the objects within the timed
// part): one crossing into the module instead of one per field of every
// document, which is what addDocuments costs in the WebAssembly build.
function quarnelEngine(docs) {
  const schema = new SchemaBuilder().addTextField('text', {}).build();
  const build = timed(() => {
    const index = new Index(schema);
    const writer = index.writer(256_000_000);
    for (let i = 0; i < docs.length; i += 10000) {
      writer.addJsonLines(docs.slice(i, i + 10000).map((d) => JSON.stringify({ text: d.text })).join('\n'));
    }
    writer.commit();
    writer.waitMergingThreads();
    index.reload();
    return index.searcher();
  });
  const searcher = build.value;
  const term = (t) => Query.termQuery(schema, 'text', t);
  const count = (query) => {
    const r = searcher.search(query, { limit: 10, count: true });
    return r.count;
  };
  const bool = (occur, terms) => Query.booleanQuery(terms.map((t) => ({ occur, query: term(t) })));
  return {
    buildMs: build.ms,
    term: ([t]) => count(term(t)),
    and: (terms) => count(bool(Occur.Must, terms)),
    or: (terms) => count(bool(Occur.Should, terms)),
    prefix: ([p]) => count(Query.fuzzyTermQuery(schema, 'text', p, 0, true, true)),
    phrase: (words) => count(Query.phraseQuery(schema, 'text', words, 0)),
  };
}

function miniSearchEngine(docs) {
  const build = timed(() => {
    const ms = new MiniSearch({ fields: ['text'], storeFields: [] });
    ms.addAll(docs);
    return ms;
  });
  const ms = build.value;
  const search = (text, options) => {
    const r = ms.search(text, { fuzzy: false, prefix: false, ...options });
    return r.length;
  };
  return {
    buildMs: build.ms,
    term: ([t]) => search(t, {}),
    and: (terms) => search(terms.join(' '), { combineWith: 'AND' }),
    or: (terms) => search(terms.join(' '), { combineWith: 'OR' }),
    prefix: ([p]) => search(p, { prefix: true }),
  };
}

// FlexSearch: whole words for terms, AND and OR (its "suggest" mode gives
// documents with any of the words); prefixes need an index of every
// word's prefixes ("forward"), built and timed on its own.
function flexSearchEngine(docs, tokenize) {
  const build = timed(() => {
    const ix = new FlexIndex({ tokenize, resolution: 9 });
    for (const d of docs) ix.add(d.id, d.text);
    return ix;
  });
  const ix = build.value;
  // No count: everything is asked for, to be exhaustive.
  const search = (text, suggest) => ix.search(text, { limit: 1e9, suggest }).length;
  return {
    buildMs: build.ms,
    term: ([t]) => search(t, false),
    and: (terms) => search(terms.join(' '), false),
    or: (terms) => search(terms.join(' '), true),
    prefix: ([p]) => search(p, false),
  };
}

const CLASSES = ['term', 'and', 'or', 'prefix', 'phrase'];

async function runBench() {
  await init();
  const [docs, queries, bytes] = await Promise.all([
    fetch('/docs.json').then((r) => r.json()),
    fetch('/queries.json').then((r) => r.json()),
    fetch('/index.bin').then((r) => r.arrayBuffer()),
  ]);
  const open = timed(() => Index.fromBytes(new Uint8Array(bytes)).searcher().numDocs);
  const engines = {
    quarnel: quarnelEngine(docs),
    MiniSearch: miniSearchEngine(docs),
    FlexSearch: flexSearchEngine(docs, 'strict'),
  };
  const flexForward = flexSearchEngine(docs, 'forward');
  const results = { openMs: open.ms, openDocs: open.value, build: {}, queries: {} };
  for (const [name, e] of Object.entries(engines)) results.build[name] = e.buildMs;
  results.build['FlexSearch (forward)'] = flexForward.buildMs;
  for (const kind of CLASSES) {
    results.queries[kind] = {};
    for (const [name, e] of Object.entries(engines)) {
      const run = kind === 'prefix' && name === 'FlexSearch' ? flexForward.prefix : e[kind];
      if (run) results.queries[kind][name] = timeQueries(run, queries[kind]);
    }
  }
  return results;
}

window.runBench = runBench;
window.benchReady = true;

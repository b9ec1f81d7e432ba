'use strict';
// Top-10 latency of a MultiSearcher over N indexes (a corpus split
// round-robin) against one index holding the whole corpus, in one process;
// then queries per second through the shards example (examples/shards.js):
// N shard processes against one process holding the whole corpus, with 32
// queries in flight.
//   node bench/multi.js [corpus.jsonl[.gz]] [--shards N] [--runs N] [--seconds S]
// Default corpus: the Debian package records of shared/data, or this
// machine's package records where there is no shared/data.
const { Index, SchemaBuilder, Document, MultiSearcher } = require('../lib');
const { loadCorpus, projectCorpusFile } = require('../examples/corpus.js');

function args() {
  const out = { corpus: projectCorpusFile(), shards: 4, runs: 300, seconds: 3 };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--shards') out.shards = Number(argv[++i]);
    else if (argv[i] === '--runs') out.runs = Number(argv[++i]);
    else if (argv[i] === '--seconds') out.seconds = Number(argv[++i]);
    else out.corpus = argv[i];
  }
  return out;
}

function build(schema, recs) {
  const index = new Index(schema);
  const writer = index.writer(200_000_000, 1);
  for (const r of recs) {
    const d = new Document();
    d.addText('name', r.name);
    d.addText('summary', r.summary);
    d.addText('description', r.description);
    d.addUnsigned('size', r.size);
    writer.addDocument(d);
  }
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return index;
}

function timeQueries(searcher, queries, runs) {
  for (const q of queries) searcher.search(q, 10);
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < runs; i++) for (const q of queries) searcher.search(q, 10);
  return Number(process.hrtime.bigint() - t0) / 1e3 / (runs * queries.length);
}

const opts = args();
const { source, records: recs } = loadCorpus(opts.corpus);
const schema = new SchemaBuilder().addTextField('name').addTextField('summary').addTextField('description')
  .addUnsignedField('size', { fast: true }).build();
const whole = build(schema, recs);
const parts = Array.from({ length: opts.shards }, (_, s) => recs.filter((_, i) => i % opts.shards === s));
const shards = parts.map((p) => build(schema, p));
const single = whole.searcher();
const multi = new MultiSearcher(shards.map((s) => s.searcher()));
const texts = ['library', 'python', 'server AND daemon', 'development files', '"command line" tool', 'gnome OR kde', 'font'];
const queries = texts.map((t) => whole.parseQuery(t, ['name', 'summary', 'description']));
const a = timeQueries(single, queries, opts.runs);
const b = timeQueries(multi, queries, opts.runs);
console.log(`${recs.length} documents from ${source}, top 10 with count, mean over ${texts.length} queries`);
console.log(`one index:          ${a.toFixed(1)} us`);
console.log(`${opts.shards} indexes (multi): ${b.toFixed(1)} us  (${(b / a).toFixed(2)}x; goal at most 1.5x)`);

// Queries per second over HTTP: `inFlight` queries at a time for `seconds`.
async function qps(records, shards, seconds, inFlight = 32) {
  const { startShards, search } = require('../examples/shards.js');
  const { ports, stop } = await startShards(records, shards);
  try {
    let done = 0;
    const end = Date.now() + seconds * 1000;
    await Promise.all(Array.from({ length: inFlight }, async (_, w) => {
      for (let i = w; Date.now() < end; i++) {
        await search(ports, texts[i % texts.length], { limit: 10 });
        done++;
      }
    }));
    return done / seconds;
  } finally {
    await stop();
  }
}

(async () => {
  const shaped = recs.map((r) => ({ name: r.name, section: r.section, size: r.size,
    description: `${r.summary}\n${r.description}` }));
  const one = await qps(shaped, 1, opts.seconds);
  const many = await qps(shaped, opts.shards, opts.seconds);
  console.log(`one process, one index:   ${one.toFixed(0)} queries/s`);
  console.log(`${opts.shards} shard processes:        ${many.toFixed(0)} queries/s  (${(many / one).toFixed(2)}x; goal at least 3x)`);
})();

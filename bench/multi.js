'use strict';
// Top-10 latency of a MultiSearcher over N indexes (a corpus split
// round-robin) against one index holding the whole corpus, in one process.
//   node bench/multi.js [corpus.jsonl[.gz]] [--shards N] [--runs N]
// Default corpus: the Debian package records of shared/data.
const fs = require('node:fs');
const zlib = require('node:zlib');
const path = require('node:path');
const { Index, SchemaBuilder, Document, MultiSearcher } = require('../lib');

function args() {
  const out = { corpus: path.join(__dirname, '../../../shared/data/corpora/debian-packages.jsonl.gz'), shards: 4, runs: 300 };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--shards') out.shards = Number(argv[++i]);
    else if (argv[i] === '--runs') out.runs = Number(argv[++i]);
    else out.corpus = argv[i];
  }
  if (!fs.existsSync(out.corpus)) out.corpus = '/work/shared/data/corpora/debian-packages.jsonl.gz';
  return out;
}

function records(file) {
  let text = fs.readFileSync(file);
  if (file.endsWith('.gz')) text = zlib.gunzipSync(text);
  return text.toString('utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function build(schema, recs) {
  const index = new Index(schema);
  const writer = index.writer(200_000_000, 1);
  for (const r of recs) {
    const d = new Document();
    d.addText('name', r.package || '');
    d.addText('summary', r.summary || '');
    d.addText('description', r.description || '');
    d.addUnsigned('size', r.installed_size_kib || 0);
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
const recs = records(opts.corpus);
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
console.log(`${recs.length} documents, top 10 with count, mean over ${texts.length} queries`);
console.log(`one index:          ${a.toFixed(1)} us`);
console.log(`${opts.shards} indexes (multi): ${b.toFixed(1)} us  (${(b / a).toFixed(2)}x; goal at most 1.5x)`);

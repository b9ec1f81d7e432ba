#!/usr/bin/env node
'use strict';
// The WebAssembly build against the native add-on, in one process, on the
// same records: indexing throughput with one indexing thread (documents per
// second, best of three builds, through addDocuments and through
// addJsonLines), then the top-10 latency of term, AND, OR and phrase
// queries (median over rounds that alternate the two builds), after
// checking that both give the same hits.
//
//   node bench/wasm.js [--corpus FILE.jsonl[.gz]] [--copies N]
//
// Without --corpus: this machine's package records. Needs lib/quarnel.wasm
// (npm run build:wasm) and the native add-on.

const { loadCorpus, machineRecords, repeat } = require('../examples/corpus.js');

function parseArgs(argv) {
  const args = { corpus: null, copies: 1 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--corpus') args.corpus = argv[++i];
    else if (argv[i] === '--copies') args.copies = Number(argv[++i]);
    else {
      console.error('usage: node bench/wasm.js [--corpus FILE.jsonl[.gz]] [--copies N]');
      process.exit(2);
    }
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
const base = args.corpus ? loadCorpus(args.corpus).records : machineRecords().records;
const records = repeat(base, args.copies);
const docs = records.map((r) => ({ title: r.name, text: r.text }));

const native = require('../lib');
const wasm = require('../lib/wasm_entry.js');
if (native.runtime !== 'native') {
  console.error('bench/wasm.js: the native add-on is not built (npm run build)');
  process.exit(1);
}

const jsonLines = docs.map((d) => JSON.stringify(d)).join('\n');

function build(q, method = 'addDocuments') {
  const schema = new q.SchemaBuilder().addTextField('title', { stored: true }).addTextField('text', {}).build();
  const index = new q.Index(schema);
  const writer = index.writer(200_000_000, 1);
  const start = process.hrtime.bigint();
  if (method === 'addJsonLines') writer.addJsonLines(jsonLines);
  else for (let i = 0; i < docs.length; i += 1000) writer.addDocuments(docs.slice(i, i + 1000));
  writer.commit();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  writer.waitMergingThreads();
  index.reload();
  return { q, schema, index, searcher: index.searcher(), docsPerSecond: docs.length / seconds };
}

// Query words: frequent enough to match, picked by a fixed generator so
// both builds and every run get the same queries.
const tok = (s) => s.toLowerCase().split(/[^a-z0-9]+/).filter((t) => t.length > 2 && /^[a-z]+$/.test(t));
const df = new Map();
for (const d of docs) for (const t of new Set(tok(d.text))) df.set(t, (df.get(t) || 0) + 1);
const words = [...df.entries()].filter(([, c]) => c >= docs.length * 0.01 && c <= docs.length * 0.5)
  .map(([t]) => t).sort();
const pairs = [];
for (const d of docs) {
  const t = tok(d.text);
  for (let i = 0; i + 1 < t.length && pairs.length < 100; i += 7) if (df.get(t[i]) > 5 && df.get(t[i + 1]) > 5) pairs.push([t[i], t[i + 1]]);
  if (pairs.length >= 100) break;
}
let seed = 7;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pick = () => words[Math.floor(rnd() * words.length)];
const queries = {
  term: Array.from({ length: 100 }, () => [pick()]),
  and: Array.from({ length: 100 }, () => [pick(), pick()]),
  or: Array.from({ length: 100 }, () => [pick(), pick()]),
  phrase: pairs,
};

function runner(e) {
  const { q, schema, searcher } = e;
  const term = (t) => q.Query.termQuery(schema, 'text', t);
  const make = {
    term: ([t]) => term(t),
    and: (ts) => q.Query.booleanQuery(ts.map((t) => ({ occur: q.Occur.Must, query: term(t) }))),
    or: (ts) => q.Query.booleanQuery(ts.map((t) => ({ occur: q.Occur.Should, query: term(t) }))),
    phrase: (ts) => q.Query.phraseQuery(schema, 'text', ts),
  };
  const built = Object.fromEntries(Object.entries(queries).map(([k, list]) => [k, list.map(make[k])]));
  return {
    hits: (kind, i) => searcher.search(built[kind][i], 10, false).hits
      .map((h) => `${h.score.toFixed(5)}@${h.docAddress.segmentOrd}/${h.docAddress.doc}`).join(','),
    time: (kind) => {
      const start = process.hrtime.bigint();
      for (const query of built[kind]) searcher.search(query, 10, false);
      return Number(process.hrtime.bigint() - start) / 1e3 / built[kind].length;
    },
  };
}

const best = (make) => {
  let b = null;
  for (let i = 0; i < 3; i++) {
    const e = make();
    if (!b || e.docsPerSecond > b.docsPerSecond) b = e;
  }
  return b;
};
const N = best(() => build(native));
const W = best(() => build(wasm));
const NJ = best(() => build(native, 'addJsonLines'));
const WJ = best(() => build(wasm, 'addJsonLines'));
const rn = runner(N), rw = runner(W);
for (const kind of Object.keys(queries)) {
  for (let i = 0; i < queries[kind].length; i++) {
    if (rn.hits(kind, i) !== rw.hits(kind, i)) {
      console.error(`different hits for ${kind} ${queries[kind][i].join(' ')}`);
      process.exit(1);
    }
  }
}
const times = { native: {}, wasm: {} };
for (const kind of Object.keys(queries)) { times.native[kind] = []; times.wasm[kind] = []; }
for (let round = 0; round < 15; round++) {
  for (const kind of Object.keys(queries)) {
    const order = round % 2 ? [['native', rn], ['wasm', rw]] : [['wasm', rw], ['native', rn]];
    for (const [name, r] of order) times[name][kind].push(r.time(kind));
  }
}
const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
console.log(`${docs.length} documents, one indexing thread`);
console.log('                      native        wasm   wasm/native');
const row = (label, n, w, unit) => console.log(`${label.padEnd(16)}${n.toFixed(1).padStart(12)}${w.toFixed(1).padStart(12)}${(w / n).toFixed(2).padStart(12)}x  ${unit}`);
row('addDocuments', N.docsPerSecond, W.docsPerSecond, 'documents/s');
row('addJsonLines', NJ.docsPerSecond, WJ.docsPerSecond, 'documents/s');
for (const kind of Object.keys(queries)) row(`${kind} top-10`, median(times.native[kind]), median(times.wasm[kind]), 'µs median');

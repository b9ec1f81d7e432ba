#!/usr/bin/env node
'use strict';
// Interleaved A/B timing of top-10 AND and OR queries (no counts) between
// this checkout and another one with its add-on built:
//
//   node bench/ab.js DIR [--df LO,HI]
//
// Both build the same index of this machine's package records; the queries
// are two terms from the document-frequency band (default 0.2,0.6, the very
// common ones). First every query's hits (documents and scores) are compared
// between the two builds; then 21 rounds time each build in alternating
// order, and the medians and lower quartiles are printed, in microseconds.

const fs = require('node:fs'), os = require('node:os'), path = require('node:path');
const { machineRecords } = require('../examples/corpus.js');
const root = path.resolve(__dirname, '..');
const baseline = process.argv[2] ? path.resolve(process.argv[2]) : null;
if (!baseline) { console.error('usage: node bench/ab.js DIR [--df LO,HI]'); process.exit(2); }
const dfArg = process.argv.indexOf('--df');
const band = dfArg > 0 ? process.argv[dfArg + 1].split(',').map(Number) : [0.2, 0.6];
const docs = machineRecords().records.map((r, id) => ({ id, title: r.name, text: r.text }));
const tok = (s) => s.toLowerCase().split(/[^a-z0-9]+/).filter(Boolean);
const df = new Map();
for (const d of docs) for (const t of new Set(tok(d.text))) df.set(t, (df.get(t) || 0) + 1);
const terms = [...df.entries()].filter(([t, c]) => c >= Math.max(2, docs.length * band[0]) && c <= docs.length * band[1] && t.length > 2 && /^[a-z]+$/.test(t)).map(([t]) => t).sort();
let seed = 42; const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pick = () => terms[Math.floor(rnd() * terms.length)];
const qs = { and: [], or: [] }; for (let i = 0; i < 200; i++) { qs.and.push([pick(), pick()]); qs.or.push([pick(), pick()]); }
const dirs = [];
process.on('exit', () => { for (const d of dirs) fs.rmSync(d, { recursive: true, force: true }); });
function engine(from, name) {
  const q = require(from);
  const schema = new q.SchemaBuilder().addTextField('title', { stored: true }).addTextField('text', {}).build();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-ab-' + name));
  dirs.push(dir);
  const index = new q.Index(schema, dir);
  const w = index.writer(100_000_000, 1);
  for (let i = 0; i < docs.length; i += 1000) w.addDocuments(docs.slice(i, i + 1000));
  w.commit(); w.waitMergingThreads(); index.reload();
  const s = index.searcher();
  return (kind, ts) => {
    const occur = kind === 'or' ? q.Occur.Should : q.Occur.Must;
    const r = s.search(q.Query.booleanQuery(ts.map((t) => ({ occur, query: q.Query.termQuery(schema, 'text', t) }))), 10, false);
    return r.hits.map((h) => h.score + ':' + (h.doc ?? JSON.stringify(h.address ?? h))).join(',');
  };
}
const A = engine(root, 'new'), B = engine(baseline, 'main');
for (const kind of ['and', 'or']) for (const ts of qs[kind]) if (A(kind, ts) !== B(kind, ts)) { console.log('DIFF', kind, ts); process.exit(1); }
const res = { new: { and: [], or: [] }, main: { and: [], or: [] } };
for (let rep = 0; rep < 21; rep++) for (const kind of ['and', 'or']) for (const [n, e] of (rep % 2 ? [['new', A], ['main', B]] : [['main', B], ['new', A]])) {
  const t = process.hrtime.bigint(); for (const ts of qs[kind]) e(kind, ts);
  res[n][kind].push(Number(process.hrtime.bigint() - t) / 1e3 / qs[kind].length);
}
const med = (a) => { const b = [...a].sort((x, y) => x - y); return b[b.length >> 1]; };
const q1 = (a) => { const b = [...a].sort((x, y) => x - y); return b[b.length >> 2]; };
for (const kind of ['and', 'or']) console.log(kind, 'us/query median new', med(res.new[kind]).toFixed(1), 'main', med(res.main[kind]).toFixed(1), '| q1 new', q1(res.new[kind]).toFixed(1), 'main', q1(res.main[kind]).toFixed(1), '| main/new', (med(res.main[kind]) / med(res.new[kind])).toFixed(2));

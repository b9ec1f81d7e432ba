#!/usr/bin/env node
'use strict';
// Interleaved A/B timing of top-10 phrase queries without counts between
// this checkout and another one with its add-on built, on this machine's
// package records and on copies of them:
//
//   node bench/phrase_ab.js DIR [--copies 1,4] [--rounds 15] [--phrases "a b,c d e"]
//
// The phrases are those of bench/compare.js ("of the", a rare pair, "one of
// the", "in the form of"). For each corpus size both builds index the same
// documents; every phrase's hits (documents and scores) are compared between
// the builds, then each phrase is timed in alternating order and the medians
// are printed, in milliseconds per query. --phrases adds phrases of its own.

const fs = require('node:fs'), os = require('node:os'), path = require('node:path');
const { loadCorpus, pickPhrases } = require('./compare.js');
const root = path.resolve(__dirname, '..');
const baseline = process.argv[2] ? path.resolve(process.argv[2]) : null;
if (!baseline) { console.error('usage: node bench/phrase_ab.js DIR [--copies 1,4] [--rounds 15]'); process.exit(2); }
const arg = (name, def) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : def; };
const copies = arg('--copies', '1,4').split(',').map(Number);
const rounds = Number(arg('--rounds', '15'));

const base = loadCorpus(null, Infinity).docs;
const extra = arg('--phrases', '');
const phrases = [...pickPhrases(base), ...(extra ? extra.split(',').map((p) => ({ words: p.split(' ') })) : [])];
const dirs = [];
process.on('exit', () => { for (const d of dirs) fs.rmSync(d, { recursive: true, force: true }); });

function engine(from, name, docs) {
  const q = require(from);
  const schema = new q.SchemaBuilder().addTextField('title', { stored: true }).addTextField('text', {}).build();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-phrase-ab-' + name));
  dirs.push(dir);
  const index = new q.Index(schema, dir);
  const w = index.writer(100_000_000, 1);
  for (let i = 0; i < docs.length; i += 1000) w.addDocuments(docs.slice(i, i + 1000));
  w.commit();
  w.waitMergingThreads();
  index.reload();
  const s = index.searcher();
  return (words) => {
    const r = s.search(q.Query.phraseQuery(schema, 'text', words), 10, false);
    return r.hits.map((h) => h.score + ':' + JSON.stringify(h.address ?? h.doc ?? h)).join(',');
  };
}

const med = (a) => { const b = [...a].sort((x, y) => x - y); return b[b.length >> 1]; };
const rows = [];
for (const n of copies) {
  const docs = [];
  for (let c = 0; c < n; c++) for (const d of base) docs.push({ id: docs.length, title: d.title, text: d.text });
  const A = engine(root, 'new', docs), B = engine(baseline, 'base', docs);
  for (const p of phrases) {
    if (A(p.words) !== B(p.words)) { console.log('DIFF', n, p.words.join(' ')); process.exit(1); }
  }
  for (const p of phrases) {
    const t = { new: [], base: [] };
    for (let rep = 0; rep < rounds; rep++) {
      for (const [name, e] of (rep % 2 ? [['new', A], ['base', B]] : [['base', B], ['new', A]])) {
        const t0 = process.hrtime.bigint();
        e(p.words);
        t[name].push(Number(process.hrtime.bigint() - t0) / 1e6);
      }
    }
    rows.push({ copies: n, docs: docs.length, phrase: p.words.join(' '), base: med(t.base), new: med(t.new) });
  }
}
console.log('| documents | phrase | before ms | after ms | before / after |');
console.log('|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.docs} (${r.copies}x) | "${r.phrase}" | ${r.base.toFixed(3)} | ${r.new.toFixed(3)} | ${(r.base / r.new).toFixed(2)} |`);
}

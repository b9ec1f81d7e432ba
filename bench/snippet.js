#!/usr/bin/env node
'use strict';
// Snippet generation for the top 10 hits of term queries over package
// descriptions, through the JavaScript API on one thread. Reports
// microseconds per document for:
//   generate  snippetFromDoc on documents fetched beforehand, plus toHtml
//   address   snippetFromAddress (stored-document fetch + snippet) plus toHtml
//   fetch     Searcher.doc alone, for reference
//
//   node bench/snippet.js [corpus.jsonl[.gz]] [--rounds N] [--max-chars N]
//
// Without a corpus it reads the packages installed on this machine
// (/var/lib/dpkg/status), as the demo does.
const q = require('../lib');
const { loadCorpus } = require('../examples/corpus.js');

function parseArgs(argv) {
  const args = { corpus: null, rounds: 2000, maxChars: 150 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--rounds') args.rounds = Number(argv[++i]);
    else if (a === '--max-chars') args.maxChars = Number(argv[++i]);
    else if (!a.startsWith('--')) args.corpus = a;
    else throw new Error(`unknown option ${a}`);
  }
  return args;
}

// Descriptions (summary and long description) of the records.
function readCorpus(file) {
  const { source, records } = loadCorpus(file, { installedOnly: true });
  const texts = records.filter((r) => file || r.summary || r.description).map((r) => `${r.summary}\n${r.description}`);
  return { source, texts };
}

function time(fn, rounds) {
  for (let i = 0; i < Math.min(200, rounds); i++) fn();  // warm-up
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) fn();
  return Number(process.hrtime.bigint() - t0) / 1e3 / rounds;  // microseconds per round
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const { source, texts } = readCorpus(args.corpus);
  const schema = new q.SchemaBuilder().addTextField('description', { stored: true }).build();
  const index = new q.Index(schema);
  const writer = index.writer(200_000_000, 1);
  for (const t of texts) {
    const doc = new q.Document();
    doc.addText('description', t);
    writer.addDocument(doc);
  }
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  const searcher = index.searcher();
  const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t), 0);
  console.log(`${texts.length} descriptions (${(bytes / texts.length).toFixed(0)} bytes on average) ` +
    `from ${source}; max ${args.maxChars} bytes per fragment`);
  console.log('term        hits  avg bytes  generate us/doc  address us/doc  fetch us/doc');

  const all = { generate: 0, address: 0, fetch: 0, docs: 0 };
  for (const word of ['library', 'python', 'network', 'the', 'gtk', 'daemon']) {
    const query = q.Query.termQuery(schema, 'description', word);
    const hits = searcher.search(query, 10, false).hits.map((h) => h.docAddress);
    if (hits.length === 0) continue;
    const gen = q.SnippetGenerator.create(searcher, query, schema, 'description');
    gen.setMaxNumChars(args.maxChars);
    const docs = hits.map((a) => searcher.doc(a));
    const hitBytes = docs.reduce((n, d) => n + Buffer.byteLength(d.getFirst('description')), 0) / docs.length;
    let sink = 0;
    const generate = time(() => {
      for (const d of docs) sink += gen.snippetFromDoc(d).toHtml().length;
    }, args.rounds) / hits.length;
    const address = time(() => {
      for (const a of hits) sink += gen.snippetFromAddress(a).toHtml().length;
    }, args.rounds) / hits.length;
    const fetch = time(() => {
      for (const a of hits) sink += searcher.doc(a).numFields;
    }, args.rounds) / hits.length;
    if (sink < 0) console.log(sink);
    console.log(`${word.padEnd(10)} ${String(hits.length).padStart(5)} ${hitBytes.toFixed(0).padStart(10)} ` +
      `${generate.toFixed(2).padStart(16)} ${address.toFixed(2).padStart(15)} ${fetch.toFixed(2).padStart(13)}`);
    all.generate += generate * hits.length;
    all.address += address * hits.length;
    all.fetch += fetch * hits.length;
    all.docs += hits.length;
  }
  console.log(`${'all'.padEnd(10)} ${String(all.docs).padStart(5)} ${''.padStart(10)} ` +
    `${(all.generate / all.docs).toFixed(2).padStart(16)} ${(all.address / all.docs).toFixed(2).padStart(15)} ` +
    `${(all.fetch / all.docs).toFixed(2).padStart(13)}`);
}

main();

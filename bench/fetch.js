#!/usr/bin/env node
'use strict';
// Fetching a results page: quarnel and Lucene 8 index the same corpus with
// the title and the text indexed and stored, one segment each, find
// the top 10 of middling single-term queries and fetch those 10 stored
// documents, reading both fields as strings. The first half of the queries
// warms up, the second half is timed once, so that no timed page was fetched
// before (both engines keep recently decoded blocks).
//
//   node bench/fetch.js [corpus.jsonl[.gz]] [--docs N] [--queries N] [--baseline DIR]
//                       [--blocksize BYTES] [--level N]
//
// quarnel fetches a page one searcher.doc() call per hit, and with
// searcher.docs() (all of a page's addresses in one call) where the build
// has it. --baseline DIR: another quarnel checkout, measured beside this one.
// --blocksize and --level: quarnel's store block size and LZ4 level (index
// settings; defaults 16384 and 3), to weigh fetch speed against store size.
// Also prints both indexes' sizes and their stored documents' share.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { ensureLucene, loadCorpus, pickQueries } = require('./compare.js');

const root = path.resolve(__dirname, '..');
const now = () => Number(process.hrtime.bigint()) / 1e6;

function parseArgs(argv) {
  const args = { corpus: null, docs: Infinity, queries: 1000, baseline: null, settings: {} };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--docs') args.docs = Number(argv[++i]);
    else if (a === '--queries') args.queries = Number(argv[++i]);
    else if (a === '--baseline') args.baseline = path.resolve(argv[++i]);
    else if (a === '--blocksize') args.settings.docstoreBlocksize = Number(argv[++i]);
    else if (a === '--level') args.settings.docstoreCompressionLevel = Number(argv[++i]);
    else if (!a.startsWith('--')) args.corpus = a;
    else throw new Error(`unknown option ${a}`);
  }
  return args;
}

// Times page fetches with `fetchPage(hits) -> characters read`, over the
// second half of `pages` after five warm-up passes over the first half.
function timePages(pages, fetchPage) {
  const half = pages.length >> 1;
  let sink = 0;
  for (let pass = 0; pass < 5; pass++) for (let i = 0; i < half; i++) sink += fetchPage(pages[i]);
  let docs = 0;
  const t = now();
  for (let i = half; i < pages.length; i++) {
    sink += fetchPage(pages[i]);
    docs += pages[i].length;
  }
  return { ms: (now() - t) / (pages.length - half), docs, sink };
}

function quarnelRuns(from, name, tmp, docs, words, settings) {
  const q = require(from);
  const schema = new q.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('text', { stored: true })
    .build();
  const dir = path.join(tmp, name.replace(/[^a-z0-9]+/gi, '-'));
  fs.mkdirSync(dir);
  const index = new q.Index(schema, dir, true, settings);
  // One thread and a budget above the corpus: one segment, as Lucene's
  // forced merge gives.
  const writer = index.writer(2_000_000_000, 1);
  for (let i = 0; i < docs.length; i += 1000) writer.addDocuments(docs.slice(i, i + 1000).map(({ title, text }) => ({ title, text })));
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  const searcher = index.searcher();
  const pages = words.map((w) => searcher.search(q.Query.termQuery(schema, 'text', w), 10, false).hits.map((h) => h.docAddress));
  const read = (d) => d.getFirst('text').length + d.getFirst('title').length;
  const runs = [{
    name: `${name} doc()`,
    ...timePages(pages, (page) => {
      let n = 0;
      for (const a of page) n += read(searcher.doc(a));
      return n;
    }),
  }];
  if (typeof searcher.docs === 'function') {
    runs.push({
      name: `${name} docs()`,
      ...timePages(pages, (page) => {
        let n = 0;
        for (const d of searcher.docs(page)) n += read(d);
        return n;
      }),
    });
  }
  const files = fs.readdirSync(dir);
  const bytesOf = (names) => names.reduce((n, f) => n + fs.statSync(path.join(dir, f)).size, 0);
  return { runs, segments: searcher.numSegments, storeBytes: bytesOf(files.filter((f) => f.endsWith('.store'))), indexBytes: bytesOf(files) };
}

function luceneRun(classPath, tmp, docs, words) {
  const docsFile = path.join(tmp, 'lucene-fetch-docs.txt');
  const wordsFile = path.join(tmp, 'lucene-fetch-words.txt');
  const flat = (s) => s.replace(/\s+/g, ' ');
  fs.writeFileSync(docsFile, docs.map((d) => `${flat(d.title)}\t${flat(d.text)}`).join('\n') + '\n');
  fs.writeFileSync(wordsFile, words.join('\n') + '\n');
  const out = execFileSync('java', ['-Xmx4g', '-cp', classPath, 'LuceneFetchBench', path.join(tmp, 'lucene-fetch'), docsFile, wordsFile],
    { encoding: 'utf8', maxBuffer: 1 << 24 });
  const res = { name: 'Lucene 8 IndexSearcher.doc' };
  for (const line of out.split('\n')) {
    const f = line.trim().split(' ');
    if (f[0] === 'fetch') Object.assign(res, { ms: Number(f[1]), docs: Number(f[2]) });
    if (f[0] === 'size') Object.assign(res, { indexBytes: Number(f[1]), storeBytes: Number(f[2]) });
  }
  return res;
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const corpus = loadCorpus(args.corpus, args.docs);
  const { docs } = corpus;
  const words = pickQueries(docs, args.queries, [0.002, 0.08]).term.map(([w]) => w);
  console.log(`corpus: ${corpus.name}, ${docs.length} documents; ${words.length} single-term queries ` +
    `(${words.length >> 1} timed pages of 10); machine: ${os.cpus().length} logical CPUs`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-fetch-'));
  const rows = [];
  try {
    const mine = quarnelRuns(root, 'quarnel', tmp, docs, words, args.settings);
    rows.push(...mine.runs);
    if (args.baseline) rows.push(...quarnelRuns(args.baseline, 'baseline', tmp, docs, words, args.settings).runs);
    const lucene = ensureLucene();
    const mb = (b) => `${(b / 1e6).toFixed(2)} MB`;
    console.log(`quarnel: ${mine.segments} segment(s), index ${mb(mine.indexBytes)}, store ${mb(mine.storeBytes)}` +
      (Object.keys(args.settings).length ? `, settings ${JSON.stringify(args.settings)}` : ''));
    if (lucene.classPath) {
      const l = luceneRun(lucene.classPath, tmp, docs, words);
      rows.push(l);
      console.log(`Lucene 8: index ${mb(l.indexBytes)}, stored fields ${mb(l.storeBytes)}`);
    } else {
      console.log(lucene.note);
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  const base = rows[0];
  console.log('\n| fetching a page of 10 | ms per page | us per document | vs quarnel doc() |');
  console.log('|---|---|---|---|');
  for (const r of rows) {
    console.log(`| ${r.name} | ${r.ms.toFixed(4)} | ${(r.ms * 1000 * (words.length >> 1) / r.docs).toFixed(2)} | ` +
      `${(r.ms / base.ms).toFixed(2)}x |`);
  }
}

main();

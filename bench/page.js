#!/usr/bin/env node
'use strict';
// Event-loop delay of a search service answering results pages while the
// index takes 100,000 documents and commits them (addJsonLinesAsync in
// pieces of about 4 MB, then commitAsync: the window covers the indexing as
// well as the commit). A page is a query
// text, the top 10 hits with two stored fields, a highlighted snippet of
// each hit's body (ten snippets), the count and two facets (a terms
// aggregation and a range aggregation). Clients keep `--concurrency` pages
// in flight for the whole commit, measured with
// perf_hooks.monitorEventLoopDelay. Goal: p99 at most 10 ms with
// Searcher.pageAsync.
//
// For contrast the same pages are built from separate calls as before
// pageAsync existed: searchAsync, docsAsync, aggregateObjectAsync, and
// SnippetGenerator.snippetFromDoc on the JavaScript thread.
//
//   node bench/page.js [--docs N] [--concurrency N] [--threads N] [--body N]
//
// Documents are this machine's package records (examples/corpus.js),
// repeated as needed; a body is the summaries of `--body` (default 48)
// consecutive records.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { monitorEventLoopDelay, performance } = require('node:perf_hooks');
const v8 = require('node:v8');
const vm = require('node:vm');
const q = require('..');
const { machineRecords } = require('../examples/corpus.js');

function parseArgs(argv) {
  const args = { docs: 100_000, concurrency: 16, threads: 2, body: 48 };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in args)) throw new Error(`unknown option ${argv[i]}`);
    args[key] = Number(argv[++i]);
  }
  return args;
}

const schema = new q.SchemaBuilder()
  .addTextField('name', { stored: true, tokenizerName: 'raw' })
  .addTextField('section', { stored: true, fast: true, tokenizerName: 'raw' })
  .addTextField('summary', { stored: true })
  .addTextField('body', { stored: true })
  .addUnsignedField('size', { fast: true })
  .build();

// The documents as JSON Lines text in pieces of about 4 MB (whole lines),
// so that parsing one piece overlaps with indexing the previous one.
function jsonLinePieces(records, n, offset, bodyRecords) {
  const pieces = [];
  let lines = [];
  let bytes = 0;
  for (let i = 0; i < n; i++) {
    const k = offset + i;
    const r = records[k % records.length];
    const parts = [];
    for (let j = 0; j < bodyRecords; j++) parts.push(records[(k + j * 7919) % records.length].summary);
    const line = JSON.stringify({ name: r.name, section: r.section, summary: r.summary, body: parts.join('. '), size: r.size });
    lines.push(line);
    bytes += line.length;
    if (bytes >= 4e6) {
      pieces.push(lines.join('\n'));
      lines = [];
      bytes = 0;
    }
  }
  if (lines.length) pieces.push(lines.join('\n'));
  return pieces;
}

const FACETS = {
  sections: { terms: { field: 'section', size: 10 } },
  sizes: { range: { field: 'size', ranges: [{ to: 100 }, { from: 100, to: 1000 }, { from: 1000, to: 10000 }, { from: 10000 }] } },
};
const PAGE = { limit: 10, fields: ['name', 'summary'], snippets: { body: 200 }, aggs: FACETS, defaultFields: ['summary', 'body'] };

// The page from separate calls, snippets made on the JavaScript thread.
async function pageBySeparateCalls(index, searcher, text) {
  const query = index.parseQuery(text, ['summary', 'body']);
  const [result, aggs] = await Promise.all([searcher.searchAsync(query, 10), searcher.aggregateObjectAsync(query, FACETS)]);
  const docs = await searcher.docsAsync(result.hits.map((h) => h.docAddress));
  const generator = q.SnippetGenerator.create(searcher, query, schema, 'body');
  generator.setMaxNumChars(200);
  return {
    count: result.count,
    aggs,
    hits: result.hits.map((h, i) => ({ ...h, doc: docs[i], snippets: { body: generator.snippetFromDoc(docs[i]) } })),
  };
}

// The index's reader may be reloading (its watcher takes the meta lock file)
// while the folder is emptied: the whole removal is retried.
function removeDir(dir) {
  for (let attempt = 0; ; attempt++) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
      return;
    } catch (e) {
      if (attempt >= 20 || e.code !== 'ENOTEMPTY') throw e;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
    }
  }
}

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

const ms = (ns) => (ns / 1e6).toFixed(2);
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

// Adds and commits `pieces` while clients keep `concurrency` pages in
// flight.
async function measureDuringCommit(writer, pieces, concurrency, answer) {
  gc();
  const h = monitorEventLoopDelay({ resolution: 1 });
  const latencies = [];
  h.enable();
  const t0 = performance.now();
  let done = false;
  const commit = (async () => {
    for (const piece of pieces) await writer.addJsonLinesAsync(piece);
    await writer.commitAsync();
    done = true;
    return performance.now() - t0;
  })();
  let pages = 0;
  const client = async () => {
    while (!done) {
      const p0 = performance.now();
      const page = await answer(pages++);
      latencies.push(performance.now() - p0);
      if (page.hits.length > 10) throw new Error('a page has more than 10 hits');
    }
  };
  const clients = Array.from({ length: concurrency }, client);
  const commitMs = await commit;
  await Promise.all(clients);
  const elapsed = performance.now() - t0;
  h.disable();
  latencies.sort((a, b) => a - b);
  return {
    commitMs, pages, pagesPerSecond: pages / (elapsed / 1000), p50: h.percentile(50), p99: h.percentile(99), max: h.max,
    pageP50: percentile(latencies, 50), pageP99: percentile(latencies, 99),
  };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const { source, records } = machineRecords();
  const words = [...new Set(records.slice(0, 5000).flatMap((r) => r.summary.toLowerCase().match(/[a-z]{4,}/g) || []))];
  const queries = words.map((w, k) => (k % 3 === 0 ? `${w} ${words[(k * 31) % words.length]}` : w));
  console.log(`documents: ${args.docs} per commit from ${source}; bodies of ${args.body} summaries; ` +
    `${args.concurrency} pages in flight; UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE || 4}; ` +
    `${os.cpus().length} logical CPUs`);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-page-'));
  try {
    const index = new q.Index(schema, dir);
    const writer = index.writer(400_000_000, args.threads);
    // The documents the pages search; the measured commits add more.
    for (const piece of jsonLinePieces(records, args.docs, 0, args.body)) writer.addJsonLines(piece);
    writer.commit();
    index.reload();
    const searcher = index.searcher();
    const sample = await searcher.pageAsync(queries[0], PAGE);
    const snippets = sample.hits.filter((h) => h.snippets.body.fragment() !== '').length;
    console.log(`a page: ${sample.hits.length} hits, ${snippets} snippets, count ${sample.count}, ` +
      `${sample.aggs.sections.buckets.length} section buckets, ${sample.aggs.sizes.buckets.length} size ranges`);

    const runs = [];
    let pieces = jsonLinePieces(records, args.docs, args.docs, args.body);
    runs.push(['pageAsync', await measureDuringCommit(writer, pieces, args.concurrency,
      (k) => searcher.pageAsync(queries[k % queries.length], PAGE))]);
    pieces = jsonLinePieces(records, args.docs, 2 * args.docs, args.body);
    runs.push(['separate calls, snippets on the loop', await measureDuringCommit(writer, pieces, args.concurrency,
      (k) => pageBySeparateCalls(index, searcher, queries[k % queries.length]))]);
    writer.waitMergingThreads();

    console.log('\n| pages built by | add + commit ms | pages | pages/s | page p50 ms | page p99 ms | loop delay p50 ms | p99 ms | max ms |');
    console.log('|---|---|---|---|---|---|---|---|---|');
    for (const [name, r] of runs) {
      console.log(`| ${name} | ${r.commitMs.toFixed(0)} | ${r.pages} | ${r.pagesPerSecond.toFixed(0)} | ` +
        `${r.pageP50.toFixed(1)} | ${r.pageP99.toFixed(1)} | ${ms(r.p50)} | ${ms(r.p99)} | ${ms(r.max)} |`);
    }
    const [, paged] = runs[0];
    console.log(`pageAsync: loop delay p99 ${ms(paged.p99)} ms, ${paged.p99 <= 10e6 ? 'within' : 'above'} the 10 ms goal`);
  } finally {
    removeDir(dir);
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

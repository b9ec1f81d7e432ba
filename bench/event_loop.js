#!/usr/bin/env node
'use strict';
// Event-loop delay while the index works on the thread pool: a commit of
// 100,000 documents (commitAsync) with 200 concurrent searches
// (searchAsync), measured with perf_hooks.monitorEventLoopDelay. The 200
// searches run once as a burst at the start of the commit, then as 200
// searches kept in flight for the whole commit (a saturating load: each
// call costs the JavaScript thread the hand-off to and from a pool thread).
// For contrast the same commit runs synchronously (commit), which holds the
// loop for its whole length. Goal: p99 below 5 ms for the async runs.
//
// With --prebuilt 1 the searches reuse queries built beforehand: making a
// Query per search leaves a wrapped native object per call for the garbage
// collector, whose pauses then dominate the p99.
//
//   node bench/event_loop.js [--docs N] [--concurrency N] [--threads N] [--prebuilt 1]
//
// Documents are this machine's package records (examples/corpus.js),
// repeated as needed.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { monitorEventLoopDelay, performance } = require('node:perf_hooks');
const v8 = require('node:v8');
const vm = require('node:vm');
const q = require('..');
const { machineRecords } = require('../examples/corpus.js');

function parseArgs(argv) {
  const args = { docs: 100_000, concurrency: 200, threads: 2, prebuilt: 0 };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in args)) throw new Error(`unknown option ${argv[i]}`);
    args[key] = Number(argv[++i]);
  }
  return args;
}

const schema = new q.SchemaBuilder()
  .addTextField('name', { stored: true, tokenizerName: 'raw' })
  .addTextField('summary', { stored: true })
  .addTextField('description')
  .addUnsignedField('size', { fast: true })
  .build();

// JSON text rather than Document objects: a Document is freed by a
// finalizer on the JavaScript thread, and 100,000 of them would blur the
// figures with their clean-up.
function addDocuments(writer, records, n, offset) {
  for (let i = 0; i < n; i++) {
    const r = records[(offset + i) % records.length];
    writer.addJson(JSON.stringify({ name: r.name, summary: r.summary, description: r.description, size: r.size }));
  }
}

// A full collection before each measured run, so that none lands inside it
// by chance.
v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');
const settle = () => gc();

const ms = (ns) => (ns / 1e6).toFixed(2);

// Runs `work` while sampling the loop delay; returns the histogram's figures.
async function measure(work) {
  const h = monitorEventLoopDelay({ resolution: 1 });
  h.enable();
  const t0 = performance.now();
  const extra = await work();
  const elapsed = performance.now() - t0;
  h.disable();
  return { p50: h.percentile(50), p99: h.percentile(99), max: h.max, elapsed, ...extra };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const { source, records } = machineRecords();
  const words = [...new Set(records.slice(0, 5000).flatMap((r) => r.summary.toLowerCase().match(/[a-z]{4,}/g) || []))];
  console.log(`documents: ${args.docs} from ${source}; ${args.concurrency} concurrent searches` +
    `${args.prebuilt ? ' (queries built beforehand)' : ''}; ` +
    `UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE || 4}; ${os.cpus().length} logical CPUs`);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-loop-'));
  try {
    const index = new q.Index(schema, dir);
    const writer = index.writer(400_000_000, args.threads);
    // A first commit that the searches read while the measured commits run.
    addDocuments(writer, records, args.docs, 0);
    writer.commit();
    index.reload();
    const searcher = index.searcher();

    // Synchronous commit, for contrast.
    addDocuments(writer, records, args.docs, args.docs);
    settle();
    const sync = await measure(async () => {
      // A tick now and then, so that the histogram sees the blocked loop.
      const ticker = setInterval(() => {}, 1);
      await new Promise((r) => setTimeout(r, 20));
      const c0 = performance.now();
      writer.commit();
      const commitMs = performance.now() - c0;
      await new Promise((r) => setTimeout(r, 20));
      clearInterval(ticker);
      return { commitMs, searches: 0 };
    });

    const prebuilt = args.prebuilt ? words.map((w) => q.Query.termQuery(schema, 'summary', w)) : null;
    const query = (k) => (prebuilt ? prebuilt[k % prebuilt.length] : q.Query.termQuery(schema, 'summary', words[k % words.length]));
    const search = (k) => searcher.searchAsync(query(k), 10);

    // Asynchronous commit while a burst of searches runs at once.
    addDocuments(writer, records, args.docs, 2 * args.docs);
    settle();
    const burst = await measure(async () => {
      const c0 = performance.now();
      const commit = writer.commitAsync().then(() => performance.now() - c0);
      await Promise.all(Array.from({ length: args.concurrency }, (_, k) => search(k)));
      return { commitMs: await commit, searches: args.concurrency };
    });

    // Asynchronous commit with that many searches in flight at all times.
    addDocuments(writer, records, args.docs, 3 * args.docs);
    settle();
    const lanes = await measure(async () => {
      let done = false;
      let searches = 0;
      const c0 = performance.now();
      const commit = writer.commitAsync().then(() => {
        done = true;
        return performance.now() - c0;
      });
      const lane = async () => {
        while (!done) await search(searches++);
      };
      const running = Array.from({ length: args.concurrency }, lane);
      const commitMs = await commit;
      await Promise.all(running);
      return { commitMs, searches };
    });
    writer.waitMergingThreads();

    console.log('\n| run | commit ms | searches | loop delay p50 ms | p99 ms | max ms |');
    console.log('|---|---|---|---|---|---|');
    const runs = [['commit (sync)', sync], [`commitAsync + ${args.concurrency} searchAsync at once`, burst],
      [`commitAsync + ${args.concurrency} searchAsync in flight throughout`, lanes]];
    for (const [name, r] of runs) {
      console.log(`| ${name} | ${r.commitMs.toFixed(0)} | ${r.searches} | ${ms(r.p50)} | ${ms(r.p99)} | ${ms(r.max)} |`);
    }
    for (const [name, r] of runs.slice(1)) {
      console.log(`${name}: p99 ${ms(r.p99)} ms, ${r.p99 < 5e6 ? 'below' : 'above'} the 5 ms goal`);
    }
    console.log(`${Math.round(lanes.searches / (lanes.elapsed / 1000))} searches/s during the last commit`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

main();

#!/usr/bin/env node
'use strict';
// searchAsync throughput and its cost to the JavaScript thread: term queries
// (top 10 with the count) kept N in flight for a fixed time, for several N.
// The JavaScript thread's cost per call is the event loop's busy time
// (performance.eventLoopUtilization) over the calls settled; the synchronous
// search gives the engine's own time for contrast.
//
// --baseline DIR runs another quarnel checkout (its add-on built) beside this
// one, the two alternating round by round, for before/after figures from one
// run; both read one index written by this checkout.
//
//   node bench/async.js [--docs N] [--inflight 1,8,200] [--seconds S] [--rounds N] [--baseline DIR]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const q = require('..');
const { machineRecords } = require('../examples/corpus.js');

function parseArgs(argv) {
  const args = { docs: 50_000, inflight: [1, 8, 200], seconds: 1, rounds: 3, baseline: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--docs') args.docs = Number(argv[++i]);
    else if (a === '--inflight') args.inflight = argv[++i].split(',').map(Number);
    else if (a === '--seconds') args.seconds = Number(argv[++i]);
    else if (a === '--rounds') args.rounds = Number(argv[++i]);
    else if (a === '--baseline') args.baseline = path.resolve(argv[++i]);
    else throw new Error(`unknown option ${a}`);
  }
  return args;
}

// `inflight` searches kept running for `seconds`; settled calls, their
// latencies and the loop's busy time.
async function run(searcher, queries, inflight, seconds) {
  const latencies = [];
  let next = 0;
  let stop = false;
  const elu0 = performance.eventLoopUtilization();
  const t0 = performance.now();
  const timer = setTimeout(() => { stop = true; }, seconds * 1000);
  const lane = async () => {
    while (!stop) {
      const s = performance.now();
      await searcher.searchAsync(queries[next++ % queries.length], 10);
      latencies.push(performance.now() - s);
    }
  };
  await Promise.all(Array.from({ length: inflight }, lane));
  clearTimeout(timer);
  const elapsed = (performance.now() - t0) / 1000;
  const elu = performance.eventLoopUtilization(elu0);
  latencies.sort((a, b) => a - b);
  return {
    qps: latencies.length / elapsed,
    p50: latencies[Math.floor(latencies.length / 2)],
    jsUs: (elu.active * 1000) / latencies.length,
  };
}

function syncUs(searcher, queries) {
  const n = 20_000;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) searcher.search(queries[i % queries.length], 10);
  return ((performance.now() - t0) * 1000) / n;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const { source, records } = machineRecords();
  const schema = new q.SchemaBuilder().addTextField('name', { stored: true, tokenizerName: 'raw' })
    .addTextField('summary', { stored: true }).build();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-async-'));
  try {
    const writer = new q.Index(schema, dir).writer(100_000_000, 2);
    for (let i = 0; i < args.docs; i++) {
      const r = records[i % records.length];
      writer.addJson(JSON.stringify({ name: r.name, summary: r.summary }));
    }
    writer.commit();
    writer.waitMergingThreads();
    const words = [...new Set(records.slice(0, 5000).flatMap((r) => r.summary.toLowerCase().match(/[a-z]{4,}/g) || []))]
      .slice(0, 500);

    const impls = [{ label: 'this', lib: q }];
    if (args.baseline) impls.push({ label: 'baseline', lib: require(args.baseline) });
    for (const impl of impls) {
      const { lib } = impl;
      const index = lib.Index.open(dir);
      impl.searcher = index.searcher();
      impl.queries = words.map((w) => lib.Query.termQuery(index.schema, 'summary', w));
      impl.best = {};
    }
    console.log(`documents: ${args.docs} from ${source}; ${impls[0].queries.length} term queries, top 10 with ` +
      `the count; UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE || 4}; ${os.cpus().length} logical CPUs`);
    // Best of the rounds: the machine may be shared.
    for (let round = 0; round < args.rounds; round++) {
      for (const n of args.inflight) {
        for (const impl of impls) {
          const r = await run(impl.searcher, impl.queries, n, args.seconds);
          const b = impl.best[n];
          if (!b || r.qps > b.qps) impl.best[n] = r;
        }
      }
      for (const impl of impls) {
        const us = syncUs(impl.searcher, impl.queries);
        impl.sync = Math.min(impl.sync ?? Infinity, us);
      }
    }
    console.log('\n| build | in flight | queries/s | latency p50 ms | JavaScript thread us/call |');
    console.log('|---|---|---|---|---|');
    for (const n of args.inflight) {
      for (const impl of impls) {
        const r = impl.best[n];
        console.log(`| ${impl.label} | ${n} | ${Math.round(r.qps)} | ${r.p50.toFixed(3)} | ${r.jsUs.toFixed(1)} |`);
      }
    }
    for (const impl of impls) console.log(`${impl.label}: synchronous search ${impl.sync.toFixed(1)} us/call`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

main();

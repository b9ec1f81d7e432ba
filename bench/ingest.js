#!/usr/bin/env node
'use strict';
// Bulk ingestion: the same corpus indexed through addDocument (Document
// objects), an addJson loop, addDocuments (plain objects in arrays) and
// addJsonLines (text chunks), with 1 and 4 indexing threads, in one run.
// Times run from the first add to the end of commit. With --memory, each
// budget runs in a child process of its own (one indexing thread, JSON Lines
// chunks) and reports its peak resident memory above the level reached before
// the writer was opened (the sampler thread's own memory included).
//
// The records are repeated --copies times (default 8) and every indexing
// thread has --budget MB (default 20), so that with 4 threads each thread
// still fills several segments: a corpus that fits one segment per thread
// hides the cost of finishing segments. The segments of each commit are
// counted and printed.
//
// --threads 0 stands for an index without background threads
// (backgroundThreads: false: indexing on the calling thread, one segment at
// a time with one thread's budget).
//
// --baseline DIR runs another quarnel checkout (its add-on built) beside this
// one, each repeat of a method alternating between the two, for before/after
// ratios from one run.
//
//   node bench/ingest.js corpus.jsonl[.gz] [--docs N] [--copies N] [--budget MB] [--threads 1,4]
//                        [--methods a,b] [--repeat N] [--chunk BYTES] [--baseline DIR]
//                        [--memory 20,200,1000]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const corpora = require('../examples/corpus.js');

const root = path.resolve(__dirname, '..');
const q = require(root);

function parseArgs(argv) {
  const args = { corpus: null, docs: Infinity, copies: 8, budget: 20, threads: [1, 4], memory: null, child: null,
    chunk: 2 << 20, repeat: 3, baseline: null,
    methods: ['addDocument', 'addJson', 'addDocuments', 'addJsonLines'] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--docs') args.docs = Number(argv[++i]);
    else if (a === '--copies') args.copies = Number(argv[++i]);
    else if (a === '--budget') args.budget = Number(argv[++i]);
    else if (a === '--baseline') args.baseline = path.resolve(argv[++i]);
    else if (a === '--threads') args.threads = argv[++i].split(',').map(Number);
    else if (a === '--memory') args.memory = argv[++i].split(',').map(Number);
    else if (a === '--child-budget') args.child = Number(argv[++i]);
    else if (a === '--chunk') args.chunk = Number(argv[++i]);
    else if (a === '--repeat') args.repeat = Number(argv[++i]);
    else if (a === '--methods') args.methods = argv[++i].split(',');
    else if (!a.startsWith('--')) args.corpus = a;
    else throw new Error(`unknown option ${a}`);
  }
  if (!args.corpus) throw new Error('usage: node bench/ingest.js corpus.jsonl[.gz] [options]');
  return args;
}

// Records become {title, text}, as in bench/compare.js, repeated `copies`
// times.
function loadCorpus(file, limit, copies = 1) {
  const docs = corpora.readJsonLines(file, { limit }).map((r) => ({ title: r.name, text: r.text }));
  return corpora.repeat(docs, copies);
}

function schema(lib = q) {
  return new lib.SchemaBuilder().addTextField('title', { stored: true }).addTextField('text', { stored: true }).build();
}

// Text chunks of whole lines, about `size` bytes each.
function chunks(lines, size) {
  const out = [];
  let cur = [];
  let n = 0;
  for (const l of lines) {
    cur.push(l);
    n += l.length + 1;
    if (n >= size) { out.push(Buffer.from(cur.join('\n') + '\n')); cur = []; n = 0; }
  }
  if (cur.length) out.push(Buffer.from(cur.join('\n') + '\n'));
  return out;
}

const now = () => Number(process.hrtime.bigint()) / 1e6;

// Milliseconds from the first add to the end of commit, and the number of
// segments the commit published.
function run(lib, method, docs, lines, buffers, threads, budgetMB) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-ingest-'));
  const inline = threads === 0;
  const index = new lib.Index(schema(lib), tmp, null, inline ? { backgroundThreads: false } : null);
  const writer = index.writer(budgetMB * 1_000_000 * Math.max(threads, 1), inline ? null : threads);
  const t0 = now();
  if (method === 'addDocument') {
    for (const d of docs) {
      const doc = new lib.Document();
      doc.addText('title', d.title);
      doc.addText('text', d.text);
      writer.addDocument(doc);
    }
  } else if (method === 'addJson') {
    for (const l of lines) writer.addJson(l);
  } else if (method === 'addDocuments') {
    for (let i = 0; i < docs.length; i += 1000) writer.addDocuments(docs.slice(i, i + 1000));
  } else if (method === 'addJsonLines') {
    for (const b of buffers) writer.addJsonLines(b);
  }
  writer.commit();
  const ms = now() - t0;
  const segments = JSON.parse(fs.readFileSync(path.join(tmp, 'meta.json'), 'utf8')).segments.length;
  writer.waitMergingThreads();
  try { fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 }); } catch { /* removed at exit */ }
  return { ms, segments };
}

function statusKb(key) {
  const m = new RegExp(`${key}:\\s+(\\d+)`).exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return Number(m[1]);
}

// Peak resident memory, sampled every 5 ms by a worker thread while the main
// thread indexes, above the level before the writer was opened. The child
// streams the JSON Lines from a file through one reused buffer, so that
// nothing but the writer grows.
function child(args) {
  const { Worker } = require('node:worker_threads');
  const shared = new Int32Array(new SharedArrayBuffer(8));
  const sampler = new Worker(`
    const { workerData } = require('node:worker_threads');
    const fs = require('node:fs');
    const peak = workerData;
    for (;;) {
      if (Atomics.load(peak, 1) === 1) break;
      const m = /VmRSS:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'));
      const kb = Number(m[1]);
      if (kb > Atomics.load(peak, 0)) Atomics.store(peak, 0, kb);
      Atomics.wait(peak, 1, 0, 5);
    }`, { eval: true, workerData: shared });
  const buf = Buffer.alloc(args.chunk + (1 << 20));
  const fd = fs.openSync(args.corpus, 'r');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-ingest-'));
  const index = new q.Index(schema(), tmp);
  global.gc?.();
  const before = statusKb('VmRSS');
  const writer = index.writer(args.child * 1_000_000, 1);
  let kept = 0;
  for (;;) {
    const n = fs.readSync(fd, buf, kept, args.chunk, null);
    const end = kept + n;
    if (end === 0) break;
    const cut = n === 0 ? end : buf.lastIndexOf(10, end - 1) + 1;
    writer.addJsonLines(buf.subarray(0, cut));
    buf.copy(buf, 0, cut, end);
    kept = end - cut;
    if (n === 0) break;
  }
  writer.commit();
  Atomics.store(shared, 1, 1);
  sampler.terminate();
  const peak = Math.max(Atomics.load(shared, 0), before);
  writer.waitMergingThreads();
  try { fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 }); } catch { /* removed at exit */ }
  console.log(JSON.stringify({ budgetMB: args.child, peakAboveMB: (peak - before) / 1000 }));
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.child) return child(args);
  if (args.memory) {
    // The children read plain JSON Lines from a file.
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-ingest-')), 'corpus.jsonl');
    fs.writeFileSync(file, loadCorpus(args.corpus, args.docs, args.copies).map((d) => JSON.stringify(d)).join('\n') + '\n');
    args.corpus = file;
    console.log('| budget | peak resident memory above the level before the writer opened |');
    console.log('|---|---|');
    for (const mb of args.memory) {
      const out = execFileSync(process.execPath, ['--expose-gc', __filename, args.corpus,
        '--child-budget', String(mb), '--chunk', String(args.chunk)], { encoding: 'utf8' });
      const r = JSON.parse(out.trim().split('\n').pop());
      console.log(`| ${mb} MB | ${r.peakAboveMB.toFixed(0)} MB (${(r.peakAboveMB / mb).toFixed(2)}x) |`);
    }
    return;
  }
  const methods = args.methods;
  const docs = loadCorpus(args.corpus, args.docs, args.copies);
  const lines = docs.map((d) => JSON.stringify(d));
  // Only the JSON Lines runs need the text chunks.
  const buffers = methods.includes('addJsonLines') ? chunks(lines, args.chunk) : [];
  const mb = lines.reduce((s, l) => s + Buffer.byteLength(l) + 1, 0) / 1e6;
  console.log(`corpus: ${path.basename(args.corpus)} x ${args.copies}, ${docs.length} documents, ` +
    `${mb.toFixed(1)} MB of JSON lines; ${args.budget} MB per indexing thread; ${os.cpus().length} logical CPUs`);
  const impls = [{ label: '', lib: q }];
  if (args.baseline) impls.push({ label: ' (baseline)', lib: require(args.baseline) });
  const rows = impls.flatMap((impl) => methods.map((m) => ({ key: `${m}${impl.label}`, m, impl })));
  const table = {};
  const segments = {};
  for (const t of args.threads) {
    for (const m of methods) {
      const few = 2000;
      for (const impl of impls) {
        run(impl.lib, m, docs.slice(0, few), lines.slice(0, few), chunks(lines.slice(0, few), args.chunk), t, args.budget);
      }
      // Best of a few runs: the machine may be shared. With a baseline the
      // two alternate, so that a busy spell hits both alike.
      const best = impls.map(() => Infinity);
      for (let r = 0; r < args.repeat; r++) {
        impls.forEach((impl, i) => {
          const out = run(impl.lib, m, docs, lines, buffers, t, args.budget);
          best[i] = Math.min(best[i], out.ms);
          segments[`${m}${impl.label}/${t}`] = out.segments;
        });
      }
      impls.forEach((impl, i) => { table[`${m}${impl.label}/${t}`] = mb / (best[i] / 1000); });
    }
  }
  const baseMethod = methods.includes('addJson') ? 'addJson' : methods[0];
  const baseKey = `${baseMethod}${impls[impls.length - 1].label}`;
  const base = table[`${baseKey}/${args.threads[0]}`];
  const threadsLabel = (t) => (t === 0 ? 'no background threads' : `${t} thread${t > 1 ? 's' : ''}`);
  console.log(`\n| method | ${args.threads.map((t) => `${threadsLabel(t)} MB/s`).join(' | ')} |`);
  console.log(`|---|${args.threads.map(() => '---').join('|')}|`);
  for (const { key } of rows) {
    const cells = args.threads.map((t) => {
      const v = table[`${key}/${t}`];
      return `${v.toFixed(1)} (${(v / base).toFixed(2)}x)`;
    });
    console.log(`| ${key} | ${cells.join(' | ')} |`);
  }
  console.log(`\n(x): throughput relative to ${baseKey} with ${threadsLabel(args.threads[0])}; best of ${args.repeat} runs; ` +
    'timed from the first add to the end of commit');
  if (args.threads.length > 1) {
    const [lo, hi] = [args.threads[0], args.threads[args.threads.length - 1]];
    const per = rows.map(({ key }) => `${key} ${(table[`${key}/${hi}`] / table[`${key}/${lo}`]).toFixed(2)}x`).join(', ');
    console.log(`${threadsLabel(hi)} against ${threadsLabel(lo)}: ${per}`);
  }
  if (args.baseline) {
    const per = args.threads.flatMap((t) => methods.map((m) =>
      `${m}/${t} ${(table[`${m}/${t}`] / table[`${m} (baseline)/${t}`]).toFixed(2)}x`)).join(', ');
    console.log(`against the baseline: ${per}`);
  }
  for (const t of args.threads) {
    const per = rows.map(({ key }) => `${key} ${segments[`${key}/${t}`]}`).join(', ');
    console.log(`segments per commit with ${threadsLabel(t)}: ${per}`);
  }
}

main();

#!/usr/bin/env node
'use strict';
// quarnel's WebAssembly build in headless Chromium against MiniSearch and
// FlexSearch (their browser builds, from bench/node_modules), in one page,
// on the same documents: index build time, and per-query latency of every
// query class the peers have (a term, AND and OR of two terms, a prefix;
// phrases, which neither peer has, for quarnel alone). Every query is
// exhaustive: the top 10 and the number of matches. Prints a table with
// ratios (peer time / quarnel time: above 1 is quarnel ahead), and the
// module's size raw and gzip-compressed.
//
//   node bench/browser.js [corpus.jsonl[.gz]] [--copies N] [--queries N] [--port N]
//
// Without a corpus file it uses this machine's package records
// (examples/corpus.js); --copies repeats them N times (a larger corpus).
// Chromium: $QUARNEL_CHROMIUM, else chromium on the PATH. Needs
// lib/quarnel.wasm (npm run build:wasm) and the peers of bench/package.json.
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { createRequire } = require('node:module');
const corpora = require('../examples/corpus.js');
const { resolveFile } = require('../examples/browser/server.js');

const benchDir = __dirname;
const root = path.resolve(benchDir, '..');
const wasmFile = path.join(root, 'lib', 'quarnel.wasm');
const requireRoot = createRequire(path.join(root, 'package.json'));

function parseArgs(argv) {
  const args = { corpus: null, copies: 1, queries: 200, port: 0 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--copies') args.copies = Number(argv[++i]);
    else if (a === '--queries') args.queries = Number(argv[++i]);
    else if (a === '--port') args.port = Number(argv[++i]);
    else if (!a.startsWith('--')) args.corpus = a;
    else throw new Error(`unknown option ${a}`);
  }
  return args;
}

function findChromium() {
  if (process.env.QUARNEL_CHROMIUM) return process.env.QUARNEL_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  }
  return null;
}

function ensurePeers() {
  if (fs.existsSync(path.join(benchDir, 'node_modules', 'minisearch')) &&
      fs.existsSync(path.join(benchDir, 'node_modules', 'flexsearch'))) return;
  console.error('installing benchmark peers (bench/package.json) ...');
  execFileSync('npm', ['install', '--no-audit', '--no-fund'], { cwd: benchDir, stdio: 'inherit' });
}

const tokenize = (s) => s.toLowerCase().match(/[\p{L}\p{N}]+/gu) || [];

// Terms of middling document frequency (0.2% to 8% of the documents), so
// that queries do real work without scanning the corpus; pairs of them for
// AND and OR; their first three letters for prefixes; two-word phrases
// found in the documents. Seeded: the same corpus gives the same queries.
function pickQueries(docs, n) {
  const df = new Map();
  const pairs = new Map();
  for (const d of docs) {
    const toks = tokenize(d.text);
    for (const t of new Set(toks)) df.set(t, (df.get(t) || 0) + 1);
    for (let i = 0; i + 1 < toks.length; i++) {
      if (/^[a-z]{4,}$/.test(toks[i]) && /^[a-z]{4,}$/.test(toks[i + 1])) {
        const key = `${toks[i]} ${toks[i + 1]}`;
        pairs.set(key, (pairs.get(key) || 0) + 1);
      }
    }
  }
  const lo = Math.max(2, docs.length * 0.002);
  const hi = docs.length * 0.08;
  const terms = [...df].filter(([t, c]) => c >= lo && c <= hi && /^[a-z]{3,}$/.test(t)).map(([t]) => t).sort();
  const phrases = [...pairs].filter(([, c]) => c >= lo / 4 && c <= hi).map(([k]) => k).sort();
  let seed = 42;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const out = { term: [], and: [], or: [], prefix: [], phrase: [] };
  for (let i = 0; i < n; i++) {
    out.term.push([pick(terms)]);
    out.and.push([pick(terms), pick(terms)]);
    out.or.push([pick(terms), pick(terms)]);
    out.prefix.push([pick(terms).slice(0, 3)]);
    out.phrase.push(pick(phrases).split(' '));
  }
  return out;
}

// The same documents as a quarnel index built in Node, as bytes: what a
// site ships, timed when the page opens it.
function indexBytes(docs) {
  const q = require('..');
  const schema = new q.SchemaBuilder().addTextField('text', {}).build();
  const index = new q.Index(schema);
  const writer = index.writer(512_000_000);
  for (let i = 0; i < docs.length; i += 1000) writer.addDocuments(docs.slice(i, i + 1000).map((d) => ({ text: d.text })));
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return Buffer.from(index.toBytes());
}

const MIME = { '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm', '.json': 'application/json' };

const PAGE = `<!doctype html><meta charset="utf-8"><title>quarnel browser benchmark</title>
<script type="importmap">{"imports": {
  "@emnapi/core": "/node_modules/@emnapi/core/dist/emnapi-core.mjs",
  "@emnapi/runtime": "/node_modules/@emnapi/runtime/dist/emnapi.mjs",
  "@emnapi/wasi-threads": "/node_modules/@emnapi/wasi-threads/dist/wasi-threads.mjs"}}</script>
<script type="module" src="/bench/browser_page.mjs"></script>`;

function serve(port, blobs) {
  const dist = (name, req = requireRoot) => path.join(path.dirname(req.resolve(name)), 'dist');
  const mounts = [
    ['/lib/', path.join(root, 'lib')],
    ['/bench/', benchDir],
    ['/node_modules/@emnapi/core/dist/', dist('@emnapi/core')],
    ['/node_modules/@emnapi/runtime/dist/', dist('@emnapi/runtime')],
    ['/node_modules/@emnapi/wasi-threads/dist/', dist('@emnapi/wasi-threads')],
    ['/peers/minisearch/', path.join(benchDir, 'node_modules', 'minisearch', 'dist', 'es')],
    ['/peers/flexsearch/', path.join(benchDir, 'node_modules', 'flexsearch', 'dist')],
  ];
  const server = http.createServer((req, res) => {
    const urlPath = new URL(req.url, 'http://localhost').pathname;
    const send = (type, body) => {
      res.writeHead(200, { 'content-type': type, 'content-length': body.length });
      res.end(body);
    };
    if (urlPath === '/') return send('text/html', Buffer.from(PAGE));
    if (blobs[urlPath]) return send(urlPath.endsWith('.json') ? 'application/json' : 'application/octet-stream', blobs[urlPath]);
    // Only the page's own script from bench/, no other file of it.
    const file = urlPath.startsWith('/bench/') && urlPath !== '/bench/browser_page.mjs' ? null : resolveFile(mounts, urlPath);
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      return res.end();
    }
    send(MIME[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

const fmtMs = (ms) => (ms >= 100 ? ms.toFixed(0) : ms >= 1 ? ms.toFixed(1) : ms >= 0.01 ? ms.toFixed(3) : ms.toFixed(4));
const ratio = (peer, ours) => {
  if (peer === undefined) return '-';
  const r = peer / ours;
  return `${r >= 10 ? r.toFixed(0) : r >= 1 ? r.toFixed(1) : r.toPrecision(2)}x`;
};

function table(rows) {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => String(r[c]).length)));
  return rows.map((r) => r.map((v, c) => (c === 0 ? String(v).padEnd(widths[c]) : String(v).padStart(widths[c]))).join('  ')).join('\n');
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const chromium = findChromium();
  if (!chromium) throw new Error('no Chromium found (set QUARNEL_CHROMIUM or put chromium on the PATH)');
  if (!fs.existsSync(wasmFile)) throw new Error('lib/quarnel.wasm is missing: npm run build:wasm');
  ensurePeers();
  const puppeteer = requireRoot('puppeteer-core');

  const { source, records } = corpora.loadCorpus(args.corpus);
  const docs = corpora.repeat(records, args.copies).map((r, id) => ({ id, text: `${r.name}\n${r.text}` }));
  const queries = pickQueries(docs, args.queries);
  const bytes = indexBytes(docs);
  const wasm = fs.readFileSync(wasmFile);
  const gzip = zlib.gzipSync(wasm, { level: 9 }).length;
  const brotli = zlib.brotliCompressSync(wasm).length;

  const server = await serve(args.port, {
    '/docs.json': Buffer.from(JSON.stringify(docs)),
    '/queries.json': Buffer.from(JSON.stringify(queries)),
    '/index.bin': bytes,
  });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-bench-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, args: flags, headless: true, protocolTimeout: 600_000 });
  let results;
  let version;
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    version = await browser.version();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => window.benchReady === true, { timeout: 60_000 });
    results = await page.evaluate(() => window.runBench());
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }

  console.log(`corpus: ${source}${args.copies > 1 ? ` x${args.copies}` : ''}, ${docs.length} documents; ` +
    `${args.queries} queries per class; ${version}, headless; machine: ${os.cpus().length} logical CPUs`);
  console.log(`quarnel.wasm: ${wasm.length} bytes raw, ${gzip} gzip -9, ${brotli} brotli`);
  console.log(`quarnel index built in Node: ${bytes.length} bytes; Index.fromBytes in the page: ${fmtMs(results.openMs)} ms ` +
    `(${results.openDocs} documents)\n`);
  const b = results.build;
  const rows = [['', 'quarnel (wasm)', 'MiniSearch', 'FlexSearch', 'MiniSearch/quarnel', 'FlexSearch/quarnel']];
  rows.push(['index build (ms)', fmtMs(b.quarnel), fmtMs(b.MiniSearch), fmtMs(b.FlexSearch),
    ratio(b.MiniSearch, b.quarnel), ratio(b.FlexSearch, b.quarnel)]);
  rows.push(['  FlexSearch forward (prefixes)', '', '', fmtMs(b['FlexSearch (forward)']), '', ratio(b['FlexSearch (forward)'], b.quarnel)]);
  const labels = { term: 'term', and: 'AND of two terms', or: 'OR of two terms', prefix: 'prefix (3 letters)', phrase: 'phrase (2 words)' };
  for (const [kind, label] of Object.entries(labels)) {
    const r = results.queries[kind];
    const cell = (name) => (r[name] ? fmtMs(r[name].ms) : 'n/a');
    rows.push([`${label} (ms/query)`, cell('quarnel'), cell('MiniSearch'), cell('FlexSearch'),
      ratio(r.MiniSearch?.ms, r.quarnel.ms), ratio(r.FlexSearch?.ms, r.quarnel.ms)]);
  }
  console.log(table(rows));
  console.log('\nmean matches per query (the engines tokenize alike on these lower-case words):');
  const countRows = [['', 'quarnel', 'MiniSearch', 'FlexSearch']];
  for (const [kind, label] of Object.entries(labels)) {
    const r = results.queries[kind];
    countRows.push([label, ...['quarnel', 'MiniSearch', 'FlexSearch'].map((n) => (r[n] ? r[n].matches.toFixed(1) : 'n/a'))]);
  }
  console.log(table(countRows));
}

main().catch((err) => {
  console.error(err.stack || err.message);
  process.exit(1);
});

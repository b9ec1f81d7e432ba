'use strict';
// The browser demo's server (npm run demo:browser [-- --port N] [--host H]):
// indexes this machine's package records in Node, writes the committed
// index as one byte array (index.toBytes()), and serves the page
// (examples/browser/), the browser entry and its WebAssembly module (lib/),
// the @emnapi packages' browser builds and the index bytes on localhost.
// The page opens the bytes with Index.fromBytes and searches in the browser.
//
// Only files under the folders of `mounts` are served: a request path is
// resolved under its folder and refused unless it stays inside it.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const q = require('../../lib');
const { machineRecords } = require('../corpus.js');

const root = path.resolve(__dirname, '..', '..');

// The fields of the index: words without a field look in these.
const DEFAULT_FIELDS = ['name', 'summary', 'description'];

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.wasm': 'application/wasm',
  '.map': 'application/json; charset=utf-8',
};

// The folder of an installed package's browser builds (dist/), wherever
// the package manager put it.
function packageDist(name) {
  return path.join(path.dirname(require.resolve(name)), 'dist');
}

// URL prefixes and the folders they serve.
function defaultMounts() {
  return [
    ['/examples/browser/', __dirname],
    ['/lib/', path.join(root, 'lib')],
    ['/node_modules/@emnapi/core/dist/', packageDist('@emnapi/core')],
    ['/node_modules/@emnapi/runtime/dist/', packageDist('@emnapi/runtime')],
    ['/node_modules/@emnapi/wasi-threads/dist/', packageDist('@emnapi/wasi-threads')],
  ];
}

// The file a request path names under `mounts`, or null when it names none
// (no mount, or a path that leaves its folder once resolved).
function resolveFile(mounts, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  for (const [prefix, dir] of mounts) {
    if (!decoded.startsWith(prefix)) continue;
    const base = path.resolve(dir);
    const file = path.resolve(base, '.' + path.sep + decoded.slice(prefix.length));
    return file.startsWith(base + path.sep) ? file : null;
  }
  return null;
}

// The demo's schema: the name and the section as single terms (the
// section's fast values give the facet counts), the size in KiB for
// ranges, the summary and the description as text.
function buildSchema() {
  return new q.SchemaBuilder()
    .addTextField('name', { stored: true, tokenizerName: 'raw', fast: true })
    .addTextField('section', { stored: true, tokenizerName: 'raw', fast: true })
    .addUnsignedField('size', { stored: true, indexed: true, fast: true })
    .addTextField('summary', { stored: true })
    .addTextField('description', { stored: true })
    .build();
}

// The records as one committed index in memory.
function buildIndex(records) {
  const schema = buildSchema();
  const index = new q.Index(schema);
  const writer = index.writer(200_000_000);
  for (const r of records) {
    writer.addDocument(q.Document.fromDict({
      name: r.name, section: r.section, size: r.size, summary: r.summary, description: r.description,
    }, schema));
  }
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return index;
}

function send(res, status, type, body, method) {
  res.writeHead(status, { 'content-type': type, 'content-length': body.length, 'cache-control': 'no-store' });
  res.end(method === 'HEAD' ? undefined : body);
}

function serveFile(res, file, method) {
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) return send(res, 404, 'text/plain', Buffer.from('not found\n'), method);
    const type = MIME[path.extname(file)] || 'application/octet-stream';
    res.writeHead(200, { 'content-type': type, 'content-length': st.size, 'cache-control': 'no-store' });
    if (method === 'HEAD') return res.end();
    fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
  });
}

// Starts the server: { url, port, server, index, bytes, meta, close() }.
// `records` default to this machine's package records; port 0 picks a free
// port.
async function startDemoServer({ port = 8080, host = '127.0.0.1', records, source } = {}) {
  if (!fs.existsSync(path.join(root, 'lib', 'quarnel.wasm'))) {
    throw new Error('quarnel: lib/quarnel.wasm is missing: build it with `npm run build:wasm`');
  }
  if (!records) ({ records, source } = machineRecords());
  const t0 = performance.now();
  const index = buildIndex(records);
  const bytes = Buffer.from(index.toBytes());
  const meta = Buffer.from(JSON.stringify({
    source: source ?? 'the given records',
    numDocs: index.searcher().numDocs,
    defaultFields: DEFAULT_FIELDS,
    buildMs: Math.round(performance.now() - t0),
    bytes: bytes.length,
  }));
  const mounts = defaultMounts();
  const page = path.join(__dirname, 'index.html');

  const server = http.createServer((req, res) => {
    const method = req.method;
    if (method !== 'GET' && method !== 'HEAD') {
      return send(res, 405, 'text/plain', Buffer.from('method not allowed\n'), method);
    }
    const urlPath = new URL(req.url, 'http://localhost').pathname;
    if (urlPath === '/' || urlPath === '/index.html') return serveFile(res, page, method);
    if (urlPath === '/index.bin') return send(res, 200, 'application/octet-stream', bytes, method);
    if (urlPath === '/meta.json') return send(res, 200, MIME['.json'], meta, method);
    const file = resolveFile(mounts, urlPath);
    if (!file) return send(res, 404, 'text/plain', Buffer.from('not found\n'), method);
    serveFile(res, file, method);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actual = server.address().port;
  const shown = host.includes(':') ? `[${host}]` : host;
  return {
    url: `http://${shown}:${actual}/`,
    port: actual,
    server,
    index,
    bytes,
    meta: JSON.parse(meta),
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

function parseArgs(argv) {
  const args = { port: 8080, host: '127.0.0.1' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port' || a === '-p') args.port = Number(argv[++i]);
    else if (a.startsWith('--port=')) args.port = Number(a.slice(7));
    else if (a === '--host') args.host = argv[++i];
    else if (a === '--help' || a === '-h') {
      console.log('usage: npm run demo:browser [-- --port N] [--host ADDRESS]');
      process.exit(0);
    } else {
      throw new Error(`unknown argument: ${a} (usage: npm run demo:browser [-- --port N] [--host ADDRESS])`);
    }
  }
  if (!Number.isInteger(args.port) || args.port < 0 || args.port > 65535) {
    throw new Error('--port takes a port number from 0 to 65535');
  }
  return args;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const demo = await startDemoServer(args);
  console.log(`quarnel browser demo: ${demo.meta.numDocs} packages from ${demo.meta.source}, ` +
    `indexed in ${demo.meta.buildMs} ms (${q.runtime}), ${demo.bytes.length} bytes of index`);
  console.log(`serving on ${demo.url} (Ctrl-C stops)`);
}

module.exports = { startDemoServer, resolveFile, buildSchema, buildIndex, DEFAULT_FIELDS };

if (require.main === module) {
  main().catch((err) => {
    console.error(err.message);
    process.exit(1);
  });
}

'use strict';
// Shards in child processes behind a coordinator, over HTTP on localhost.
// Each child holds one index (every Nth record) and answers four calls; the
// coordinator searches them as one index:
//   1. POST /statistics {q}            -> the query's statistics (bytes)
//   2. POST /search {q, statistics, limit, offset}
//                                      -> best hits and count, scored with
//                                         the combined statistics (bytes)
//      POST /aggregate {q, aggs}       -> intermediate aggregations (bytes)
//   3. POST /docs {addresses}          -> the stored documents of the page
// Bytes travel as base64 inside JSON.
//
//   node examples/shards.js [--shards N] [--corpus FILE.jsonl[.gz]]
const http = require('node:http');
const { fork } = require('node:child_process');
const quarnel = require('../lib');
const { loadCorpus } = require('./corpus.js');

function schema() {
  return new quarnel.SchemaBuilder()
    .addTextField('name', { stored: true })
    .addTextField('section', { tokenizerName: 'raw', fast: true, stored: true })
    .addUnsignedField('size', { fast: true, indexed: true, stored: true })
    .addTextField('description', { stored: true })
    .build();
}

// ------------------------------------------------------------------ a shard

function serveShard(records) {
  const index = new quarnel.Index(schema());
  const writer = index.writer(50_000_000, 1);
  for (const r of records) {
    const d = new quarnel.Document();
    d.addText('name', r.name);
    d.addText('section', r.section);
    d.addUnsigned('size', r.size);
    d.addText('description', r.description);
    writer.addDocument(d);
  }
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  const searcher = index.searcher();
  const M = quarnel.MultiSearcher;
  const b64 = (bytes) => Buffer.from(bytes).toString('base64');
  const bytes = (text) => Buffer.from(text, 'base64');
  const parse = (q) => index.parseQuery(q, ['name', 'description']);
  const routes = {
    '/statistics': (b) => ({ bytes: b64(M.shardStatistics(searcher, parse(b.q))) }),
    '/search': (b) => ({ bytes: b64(M.shardSearch(searcher, parse(b.q), bytes(b.statistics), b.limit, b.offset)) }),
    '/aggregate': (b) => ({ bytes: b64(M.shardAggregate(searcher, parse(b.q), b.aggs)) }),
    '/docs': (b) => ({ docs: searcher.docs(b.addresses).map((d) => d.toDict()) }),
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      let status = 200;
      let out;
      try {
        const route = routes[req.url];
        if (!route) throw Object.assign(new Error(`no route ${req.url}`), { status: 404 });
        out = route(JSON.parse(body));
      } catch (e) {
        status = e.status || 400;
        out = { error: e.message };
      }
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(out));
    });
  });
  server.listen(0, '127.0.0.1', () => process.send({ port: server.address().port }));
}

// ------------------------------------------------------------ the coordinator

function post(port, route, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: route, method: 'POST' }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => {
        const out = JSON.parse(text);
        if (res.statusCode !== 200) reject(new Error(out.error));
        else resolve(out);
      });
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

// Starts one child per shard, record i going to shard i % n; resolves with
// the shards' ports and a stop function.
async function startShards(records, n) {
  const children = [];
  const ports = await Promise.all(Array.from({ length: n }, (_, s) => new Promise((resolve, reject) => {
    const child = fork(__filename, ['--serve'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    children.push(child);
    child.once('message', (m) => resolve(m.port));
    child.once('exit', (code) => reject(new Error(`shard ${s} exited with ${code}`)));
    child.send({ records: records.filter((_, i) => i % n === s) });
  })));
  const stop = () => Promise.all(children.map((c) => new Promise((resolve) => {
    if (c.exitCode !== null) return resolve();
    c.once('exit', resolve);
    c.kill();
  })));
  return { ports, stop };
}

// One page of a query over all shards, with its stored documents, and the
// aggregations when asked: what one index holding every record would give.
async function search(ports, q, { limit = 10, offset = 0, aggs = null } = {}) {
  const M = quarnel.MultiSearcher;
  const b64 = (bytes) => Buffer.from(bytes).toString('base64');
  const bytes = (text) => Buffer.from(text, 'base64');
  const stats = await Promise.all(ports.map((p) => post(p, '/statistics', { q })));
  const statistics = b64(M.combineStatistics(stats.map((s) => bytes(s.bytes))));
  const partials = await Promise.all(ports.map((p) => post(p, '/search', { q, statistics, limit, offset })));
  const page = M.mergeShardResults(partials.map((r) => bytes(r.bytes)), limit, offset);
  // The documents of the page, from the shards that hold them: one call per
  // shard with hits on the page.
  const byShard = new Map();
  page.hits.forEach((h, i) => {
    const list = byShard.get(h.docAddress.index) ?? [];
    list.push(i);
    byShard.set(h.docAddress.index, list);
  });
  const docs = new Array(page.hits.length);
  await Promise.all([...byShard].map(async ([shard, positions]) => {
    const r = await post(ports[shard], '/docs', { addresses: positions.map((i) => page.hits[i].docAddress) });
    positions.forEach((i, k) => { docs[i] = r.docs[k]; });
  }));
  const hits = page.hits.map((h, i) => ({ score: h.score, shard: h.docAddress.index, doc: docs[i] }));
  const out = { count: page.count, hits };
  if (aggs) {
    const parts = await Promise.all(ports.map((p) => post(p, '/aggregate', { q, aggs })));
    out.aggregations = M.mergeShardAggregations(schema(), aggs, parts.map((r) => bytes(r.bytes)));
  }
  return out;
}

// The records a shard indexes: the JSON Lines file's, or the packages
// installed on this machine.
function readRecords(file) {
  return loadCorpus(file, { installedOnly: true }).records.map((r) => ({
    name: r.name, section: r.section, size: r.size, description: `${r.summary}\n${r.description}`,
  }));
}

async function main(argv) {
  let n = 4;
  let corpus = null;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--shards') n = Number(argv[++i]);
    else if (argv[i] === '--corpus') corpus = argv[++i];
    else throw new Error(`unknown argument: ${argv[i]}`);
  }
  const records = readRecords(corpus);
  const { ports, stop } = await startShards(records, n);
  try {
    console.log(`${records.length} records in ${n} shard processes (ports ${ports.join(', ')})`);
    for (const q of ['library', 'python AND development', '"command line"']) {
      const r = await search(ports, q, { limit: 3, aggs: { sections: { terms: { field: 'section', size: 3 } } } });
      console.log(`\n${q}: ${r.count} matches`);
      for (const h of r.hits) console.log(`  ${h.score.toFixed(3)}  shard ${h.shard}  ${h.doc.name[0]}`);
      console.log(`  sections: ${r.aggregations.sections.buckets.map((b) => `${b.key} (${b.doc_count})`).join(', ')}`);
    }
  } finally {
    await stop();
  }
}

module.exports = { schema, startShards, search };

if (require.main === module) {
  if (process.argv[2] === '--serve') {
    process.once('message', (m) => serveShard(m.records));
  } else {
    main(process.argv.slice(2)).catch((e) => {
      console.error(e);
      process.exit(1);
    });
  }
}

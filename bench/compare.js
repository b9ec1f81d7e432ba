#!/usr/bin/env node
'use strict';
// Side-by-side benchmark: quarnel, SQLite FTS5 (better-sqlite3 12), FlexSearch
// and MiniSearch index the same corpus and answer the same exhaustive top-10
// queries (with counts), in one run. Prints a table with ratios to quarnel.
//
//   node bench/compare.js [corpus.jsonl[.gz]] [--docs N] [--queries N] [--threads N]
//                         [--no-count] [--baseline DIR] [--df LO,HI]
//
// --no-count: top-10 only, without counting the matches (the peers that
// always find every match still do). --baseline DIR: another quarnel build
// (a checkout with its add-on built) runs beside this one, for before/after
// ratios from one run. --df: the band of document frequencies (fractions of
// the corpus) query terms come from; default 0.002,0.08 (0.2,0.6 asks for
// very common terms).
//
// The peers live in bench/package.json and are installed here on first use,
// so installing quarnel itself never builds or downloads them.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { createRequire } = require('node:module');

const benchDir = __dirname;
const root = path.resolve(benchDir, '..');
// Resolves the peers from bench/node_modules with their package exports.
const requirePeer = (name) => createRequire(path.join(benchDir, 'package.json'))(name);

function ensurePeers() {
  if (fs.existsSync(path.join(benchDir, 'node_modules', 'minisearch'))) return;
  console.error('installing benchmark peers (bench/package.json) ...');
  execFileSync('npm', ['install', '--no-audit', '--no-fund', '--foreground-scripts'], {
    cwd: benchDir, stdio: 'inherit',
  });
}

function parseArgs(argv) {
  const args = { corpus: null, docs: Infinity, queries: 200, threads: 1, count: true, baseline: null, df: [0.002, 0.08] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--docs') args.docs = Number(argv[++i]);
    else if (a === '--queries') args.queries = Number(argv[++i]);
    else if (a === '--threads') args.threads = Number(argv[++i]);
    else if (a === '--no-count') args.count = false;
    else if (a === '--df') args.df = argv[++i].split(',').map(Number);
    else if (a === '--baseline') args.baseline = path.resolve(argv[++i]);
    else if (!a.startsWith('--')) args.corpus = a;
    else throw new Error(`unknown option ${a}`);
  }
  if (!args.corpus) {
    args.corpus = path.resolve(root, '..', 'shared', 'data', 'corpora', 'debian-packages.jsonl.gz');
  }
  return args;
}

// Records become {id, title, text}; text is what every engine indexes.
function loadCorpus(file, limit) {
  let raw = fs.readFileSync(file);
  if (file.endsWith('.gz')) raw = zlib.gunzipSync(raw);
  const docs = [];
  for (const line of raw.toString('utf8').split('\n')) {
    if (!line.trim()) continue;
    const rec = JSON.parse(line);
    const title = String(rec.package ?? rec.name ?? rec.title ?? rec.id ?? docs.length);
    const parts = [];
    for (const k of ['summary', 'description', 'body', 'text', 'abstract']) {
      if (typeof rec[k] === 'string') parts.push(rec[k]);
    }
    if (parts.length === 0) {
      for (const v of Object.values(rec)) if (typeof v === 'string') parts.push(v);
    }
    docs.push({ id: docs.length, title, text: parts.join('\n') });
    if (docs.length >= limit) break;
  }
  return docs;
}

const tokenize = (s) => s.toLowerCase().match(/[\p{L}\p{N}]+/gu) || [];

// Terms of middling document frequency, so that queries do real work but
// are neither trivial nor whole-corpus scans.
function pickQueries(docs, n, band) {
  const df = new Map();
  for (const d of docs) for (const t of new Set(tokenize(d.text))) df.set(t, (df.get(t) || 0) + 1);
  const lo = Math.max(2, docs.length * band[0]);
  const hi = docs.length * band[1];
  const terms = [...df.entries()].filter(([t, c]) => c >= lo && c <= hi && t.length > 2 && /^[a-z]+$/.test(t))
    .map(([t]) => t).sort();
  let seed = 42;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = () => terms[Math.floor(rnd() * terms.length)];
  const term = [], and = [], or = [];
  for (let i = 0; i < n; i++) {
    term.push([pick()]);
    and.push([pick(), pick()]);
    or.push([pick(), pick()]);
  }
  return { term, and, or };
}

function dirSize(p) {
  if (!fs.existsSync(p)) return 0;
  const st = fs.statSync(p);
  if (!st.isDirectory()) return st.size;
  return fs.readdirSync(p).reduce((s, f) => s + dirSize(path.join(p, f)), 0);
}

const now = () => Number(process.hrtime.bigint()) / 1e6;

// ------------------------------------------------------------------ engines

function sqliteEngine(tmp, counting) {
  const Database = requirePeer('better-sqlite3');
  const file = path.join(tmp, 'fts.sqlite');
  const db = new Database(file);
  db.pragma('journal_mode = OFF');
  db.pragma('synchronous = OFF');
  db.exec("CREATE VIRTUAL TABLE fts USING fts5(title, text, tokenize='unicode61')");
  let top, count;
  return {
    name: 'SQLite FTS5',
    index(docs) {
      const ins = db.prepare('INSERT INTO fts(rowid, title, text) VALUES (?, ?, ?)');
      db.transaction(() => { for (const d of docs) ins.run(d.id, d.title, d.text); })();
      db.exec("INSERT INTO fts(fts) VALUES('optimize')");
      top = db.prepare('SELECT rowid, bm25(fts) AS s FROM fts WHERE fts MATCH ? ORDER BY s LIMIT 10');
      count = db.prepare('SELECT count(*) AS n FROM fts WHERE fts MATCH ?').pluck();
    },
    size: () => dirSize(file),
    query(kind, terms) {
      const q = terms.map((t) => `"${t}"`).join(kind === 'or' ? ' OR ' : ' AND ');
      const hits = top.all(q).length;
      return { hits, count: counting ? count.get(q) : hits };
    },
    close: () => db.close(),
  };
}

function miniSearchEngine() {
  const MiniSearch = requirePeer('minisearch');
  const ms = new MiniSearch({ fields: ['title', 'text'], storeFields: [] });
  return {
    name: 'MiniSearch',
    index(docs) { ms.addAll(docs); },
    size: () => Buffer.byteLength(JSON.stringify(ms)),
    query(kind, terms) {
      const r = ms.search(terms.join(' '), { combineWith: kind === 'or' ? 'OR' : 'AND', prefix: false, fuzzy: false });
      return { hits: Math.min(10, r.length), count: r.length };
    },
  };
}

function flexSearchEngine() {
  const { Index } = requirePeer('flexsearch');
  const ix = new Index({ tokenize: 'strict', resolution: 9 });
  return {
    name: 'FlexSearch',
    index(docs) { for (const d of docs) ix.add(d.id, `${d.title}\n${d.text}`); },
    size: () => {
      let bytes = 0;
      ix.export((key, data) => { bytes += (key ? key.length : 0) + (data ? String(data).length : 0); });
      return bytes;
    },
    query(kind, terms) {
      // FlexSearch has no count: ask for everything to be exhaustive.
      const r = ix.search(terms.join(' '), { limit: 1e9, suggest: kind === 'or' });
      return { hits: Math.min(10, r.length), count: r.length };
    },
  };
}

function quarnelEngine(tmp, threads, counting, from = root, name = 'quarnel') {
  const q = require(from);
  if (typeof q.Index !== 'function' || typeof q.Index.prototype.writer !== 'function') return null;
  const schema = new q.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('text', {})
    .build();
  const dir = path.join(tmp, name.replace(/[^a-z0-9]+/gi, '-'));
  fs.mkdirSync(dir);
  const index = new q.Index(schema, dir);
  let searcher;
  return {
    name,
    index(docs) {
      const writer = index.writer(100_000_000 * threads, threads);
      if (typeof writer.addDocuments === 'function') {
        // The bulk path, as the peers use theirs.
        for (let i = 0; i < docs.length; i += 1000) writer.addDocuments(docs.slice(i, i + 1000));
      } else {
        for (const d of docs) {
          const doc = new q.Document();
          doc.addText('title', d.title);
          doc.addText('text', d.text);
          writer.addDocument(doc);
        }
      }
      writer.commit();
      writer.waitMergingThreads();
      index.reload();
      searcher = index.searcher();
    },
    size: () => dirSize(dir),
    query(kind, terms) {
      const occur = kind === 'or' ? q.Occur.Should : q.Occur.Must;
      const clauses = terms.map((t) => ({ occur, query: q.Query.termQuery(schema, 'text', t) }));
      const query = clauses.length === 1 ? clauses[0].query : q.Query.booleanQuery(clauses);
      const r = searcher.search(query, 10, counting);
      return { hits: r.hits.length, count: counting ? r.count : r.hits.length };
    },
  };
}

// ------------------------------------------------------------------ run

function fmtBytes(b) { return b > 1e6 ? `${(b / 1e6).toFixed(1)} MB` : `${(b / 1e3).toFixed(1)} kB`; }

function main() {
  const args = parseArgs(process.argv.slice(2));
  ensurePeers();
  const docs = loadCorpus(args.corpus, args.docs);
  const textBytes = docs.reduce((s, d) => s + Buffer.byteLength(d.title) + Buffer.byteLength(d.text), 0);
  const queries = pickQueries(docs, args.queries, args.df);
  console.log(`corpus: ${path.basename(args.corpus)}, ${docs.length} documents, ${fmtBytes(textBytes)} of text; ` +
    `${args.queries} queries per kind; ${args.count ? 'top-10 with counts' : 'top-10 without counts'}; ` +
    `machine: ${os.cpus().length} logical CPUs`);

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-compare-'));
  const engines = [quarnelEngine(tmp, args.threads, args.count),
    args.baseline ? quarnelEngine(tmp, args.threads, args.count, args.baseline, 'quarnel (baseline)') : null,
    sqliteEngine(tmp, args.count), miniSearchEngine(), flexSearchEngine()]
    .filter(Boolean);
  if (!engines.some((e) => e.name === 'quarnel')) {
    console.log('quarnel: no index API in this build yet; peers only');
  }
  const rows = [];
  for (const e of engines) {
    const t0 = now();
    e.index(docs);
    const indexMs = now() - t0;
    const row = { name: e.name, mbps: textBytes / 1e6 / (indexMs / 1000), size: e.size() };
    for (const kind of ['term', 'and', 'or']) {
      for (const terms of queries[kind].slice(0, 10)) e.query(kind, terms);  // warm up
      const t = now();
      let counted = 0;
      for (const terms of queries[kind]) counted += e.query(kind, terms).count;
      row[kind] = (now() - t) / queries[kind].length;
      row[`${kind}Count`] = counted;
    }
    if (e.close) e.close();
    rows.push(row);
    console.error(`  ${e.name}: done`);
  }
  fs.rmSync(tmp, { recursive: true, force: true });

  const base = rows.find((r) => r.name === 'quarnel');
  const ratio = (v, b, higherIsBetter) => {
    if (!base || b === undefined) return '';
    const x = higherIsBetter ? b / v : v / b;
    return ` (${x.toFixed(1)}x)`;
  };
  console.log('\n| engine | index MB/s | index size | term ms | AND ms | OR ms | matches term/AND/OR |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of rows) {
    const rel = base && r !== base;
    console.log(`| ${r.name} | ${r.mbps.toFixed(2)}${rel ? ratio(r.mbps, base.mbps, true) : ''} | ${fmtBytes(r.size)} | ` +
      `${r.term.toFixed(3)}${rel ? ratio(r.term, base.term) : ''} | ${r.and.toFixed(3)}${rel ? ratio(r.and, base.and) : ''} | ` +
      `${r.or.toFixed(3)}${rel ? ratio(r.or, base.or) : ''} | ${r.termCount}/${r.andCount}/${r.orCount} |`);
  }
  if (base) console.log('\n(x): how many times quarnel is faster on that column (above 1: quarnel ahead)');
}

main();

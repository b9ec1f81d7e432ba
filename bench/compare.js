#!/usr/bin/env node
'use strict';
// Side-by-side benchmark: quarnel, SQLite FTS5 (better-sqlite3 12), FlexSearch,
// MiniSearch and Lucene 8 index the same corpus and answer the same exhaustive
// top-10 queries (with counts), in one run. Prints a table with ratios to
// quarnel, then a table of phrase queries (for the engines that have them).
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
// Without a corpus file it uses this machine's package records: every
// package of the apt lists (about 60,000 on Debian after apt-get update), or
// the installed packages when the lists are empty (examples/corpus.js).
//
// The peers live in bench/package.json and are installed here on first use,
// so installing quarnel itself never builds or downloads them.
//
// Lucene runs as a Java program (bench/lucene/LuceneBench.java) over the
// Debian packages liblucene8-java and default-jdk-headless, installed on
// first use when the script runs as root with apt-get; without Java it is
// skipped with a note.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { createRequire } = require('node:module');
const corpora = require('../examples/corpus.js');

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

// ------------------------------------------------------------------ Lucene

const luceneDir = path.join(benchDir, 'lucene');
const luceneClasses = path.join(luceneDir, 'classes');

function luceneJars() {
  const dir = '/usr/share/java';
  if (!fs.existsSync(dir)) return null;
  const files = fs.readdirSync(dir);
  const find = (prefix) => files.find((f) => f.startsWith(prefix) && /^[a-z-]+-\d[\d.]*\.jar$/.test(f));
  const core = find('lucene-core-');
  const common = find('lucene-analyzers-common-');
  return core && common ? [path.join(dir, core), path.join(dir, common)] : null;
}

const hasCommand = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' }).status === 0;

// The class path of the compiled peer, or a note saying why there is none.
function ensureLucene() {
  let jars = luceneJars();
  if ((!jars || !hasCommand('javac')) && process.getuid && process.getuid() === 0 && hasCommand('apt-get')) {
    console.error('installing the Lucene peer (liblucene8-java, default-jdk-headless) ...');
    const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
    const install = () => spawnSync('apt-get', ['install', '-y', '-q', 'liblucene8-java', 'default-jdk-headless'],
      { stdio: 'inherit', env }).status === 0;
    // A machine whose package lists were never fetched needs them first.
    if (!install()) {
      spawnSync('apt-get', ['update', '-q'], { stdio: 'inherit', env });
      install();
    }
    jars = luceneJars();
  }
  if (!jars || !hasCommand('javac') || !hasCommand('java')) {
    return { note: 'Lucene: skipped (needs Java and the Debian package liblucene8-java)' };
  }
  // Every program of bench/lucene (the search and the fetch peers).
  const sources = fs.readdirSync(luceneDir).filter((f) => f.endsWith('.java'));
  const stale = sources.some((f) => {
    const built = path.join(luceneClasses, f.replace(/\.java$/, '.class'));
    return !fs.existsSync(built) || fs.statSync(built).mtimeMs < fs.statSync(path.join(luceneDir, f)).mtimeMs;
  });
  if (stale) {
    fs.mkdirSync(luceneClasses, { recursive: true });
    const r = spawnSync('javac', ['-d', luceneClasses, '-cp', jars.join(':'), ...sources.map((f) => path.join(luceneDir, f))],
      { stdio: 'inherit' });
    if (r.status !== 0) return { note: 'Lucene: skipped (the peer did not compile)' };
  }
  return { classPath: [luceneClasses, ...jars].join(':') };
}

// Runs everything in one JVM (indexing, warm-up, timed queries) and reads
// its timings back.
function luceneEngine(tmp, classPath, counting = true) {
  return {
    name: 'Lucene 8',
    batch(docs, plan) {
      const docsFile = path.join(tmp, 'lucene-docs.txt');
      const queriesFile = path.join(tmp, 'lucene-queries.txt');
      fs.writeFileSync(docsFile, docs.map((d) => d.text.replace(/\s+/g, ' ')).join('\n') + '\n');
      const lines = [];
      for (const { label, kind, queries } of plan) {
        for (const terms of queries) lines.push(`${label}\t${kind}\t${terms.join(' ')}`);
      }
      fs.writeFileSync(queriesFile, lines.join('\n') + '\n');
      const out = execFileSync('java', ['-Xmx4g', '-cp', classPath, 'LuceneBench', path.join(tmp, 'lucene'), docsFile, queriesFile,
        ...(counting ? [] : ['nocount'])],
        { encoding: 'utf8', maxBuffer: 1 << 24 });
      const res = { labels: {} };
      for (const line of out.split('\n')) {
        const f = line.trim().split(' ');
        if (f[0] === 'index_ms') res.indexMs = Number(f[1]);
        else if (f[0] === 'size') res.size = Number(f[1]);
        else if (f[0] === 'query') res.labels[f[1]] = { ms: Number(f[2]), count: Number(f[3]) };
      }
      return res;
    },
  };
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
  return args;
}

// The corpus of `file` (JSON Lines), or the machine's package records
// without one, as {name, docs}: documents {id, title, text}; text is what
// every engine indexes.
function loadCorpus(file, limit) {
  const { source, records } = corpora.loadCorpus(file, { limit });
  return { name: file ? path.basename(file) : source, docs: records.map((r, id) => ({ id, title: r.name, text: r.text })) };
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

// Phrase queries: two common words, a rare pair found in the corpus, three
// and four words.
function pickPhrases(docs) {
  const pairs = new Map();
  for (const d of docs) {
    const toks = tokenize(d.text);
    const seen = new Set();
    for (let i = 0; i + 1 < toks.length; i++) {
      const a = toks[i], b = toks[i + 1];
      if (a.length < 5 || b.length < 5 || !/^[a-z]+$/.test(a + b)) continue;
      const key = `${a} ${b}`;
      if (seen.has(key)) continue;
      seen.add(key);
      pairs.set(key, (pairs.get(key) || 0) + 1);
    }
  }
  const lo = Math.max(3, Math.floor(docs.length * 0.0002));
  const rare = [...pairs.entries()].filter(([, c]) => c >= lo && c <= lo * 4).map(([k]) => k).sort();
  const phrases = [
    { label: 'of the', words: ['of', 'the'] },
    { label: 'rare pair', words: (rare[Math.floor(rare.length / 2)] || 'text editor').split(' ') },
    { label: 'one of the', words: ['one', 'of', 'the'] },
    { label: 'in the form of', words: ['in', 'the', 'form', 'of'] },
    // Sloppy phrases (quarnel and Lucene only).
    { label: 'of the~2', words: ['of', 'the'], slop: 2 },
    { label: 'one of the~3', words: ['one', 'of', 'the'], slop: 3 },
  ];
  return phrases;
}

// Term-level queries built from middling terms: the term with one letter
// changed (fuzzy, distances 1 and 2), its first three letters (prefix) and
// a pattern keeping its first two and last two letters (regex).
function pickTermLevel(queries, n) {
  const words = queries.term.slice(0, n).map(([t]) => t);
  const typo = (w) => {
    const i = Math.floor(w.length / 2);
    return w.slice(0, i) + (w[i] === 'z' ? 'a' : String.fromCharCode(w.charCodeAt(i) + 1)) + w.slice(i + 1);
  };
  return {
    fuzzy1: words.map(typo),
    fuzzy2: words.map(typo),
    prefix: words.map((w) => w.slice(0, 3)),
    regex: words.map((w) => `${w.slice(0, 2)}[a-z]*${w.slice(-2)}`),
  };
}
const TERM_LEVEL_KINDS = ['fuzzy1', 'fuzzy2', 'prefix', 'regex'];

// Query classes only quarnel and Lucene have: a middling term minus another
// (not), the two most common words as "+the -of" (notCommon), ranges of a
// thousand documents over the documents' numbers and one over all of them
// (range), and a middling term's matches counted without hits (count).
function pickOtherKinds(queries, docs, n) {
  const ranges = [];
  for (let i = 0; i < n - 1; i++) {
    const lo = Math.floor((i / n) * Math.max(1, docs.length - 1000));
    ranges.push([String(lo), String(lo + 999)]);
  }
  ranges.push(['0', String(docs.length)]);
  return {
    not: queries.and.slice(0, n),
    notCommon: Array(n).fill(['the', 'of']),
    range: ranges,
    count: queries.term.slice(0, n),
    walk: ['.*ology', '.*tion', '.*ing', '.*ware', '.*er'].map((p) => [p]),
  };
}
// walk: regular expressions without a literal prefix, which walk the whole
// term dictionary.
const OTHER_KINDS = ['not', 'notCommon', 'range', 'count', 'walk'];
const OTHER_KIND_OF = { not: 'not', notCommon: 'not', range: 'range', count: 'count', walk: 'regex' };

// Timed passes over each kind's term, AND and OR queries; its time per
// query is the median pass's (one collection pause or a busy neighbour
// otherwise decides a 200-query pass). The Lucene peer does the same.
const QUERY_PASSES = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// Repetitions of each phrase query; its time is their median (steadier than
// the mean on a busy machine).
const PHRASE_RUNS = 60;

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
      const q = kind === 'phrase' ? `text : "${terms.join(' ')}"`
        : terms.map((t) => `"${t}"`).join(kind === 'or' ? ' OR ' : ' AND ');
      const hits = top.all(q).length;
      return { hits, count: counting || kind === 'phrase' ? count.get(q) : hits };
    },
    phrases: true,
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
    .addUnsignedField('id', { fast: true })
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
          doc.addUnsigned('id', d.id);
          writer.addDocument(doc);
        }
      }
      writer.commit();
      writer.waitMergingThreads();
      index.reload();
      searcher = index.searcher();
    },
    size: () => dirSize(dir),
    phrases: typeof q.Query.phraseQuery === 'function',
    termLevel: typeof q.Query.fuzzyTermQuery === 'function',
    others: typeof q.Query.rangeQuery === 'function',
    sloppy: true,
    query(kind, terms, slop) {
      if (kind === 'count') {
        return { hits: 0, count: searcher.search(q.Query.termQuery(schema, 'text', terms[0]), 1, true).count };
      }
      if (kind === 'range') {
        const r = searcher.search(q.Query.rangeQuery(schema, 'id', q.FieldType.U64, Number(terms[0]), Number(terms[1])), 10, counting);
        return { hits: r.hits.length, count: counting ? r.count : r.hits.length };
      }
      if (kind === 'not') {
        const query = q.Query.booleanQuery([{ occur: q.Occur.Must, query: q.Query.termQuery(schema, 'text', terms[0]) },
          ...terms.slice(1).map((t) => ({ occur: q.Occur.MustNot, query: q.Query.termQuery(schema, 'text', t) }))]);
        const r = searcher.search(query, 10, counting);
        return { hits: r.hits.length, count: counting ? r.count : r.hits.length };
      }
      if (TERM_LEVEL_KINDS.includes(kind)) {
        const w = terms[0];
        const query = kind === 'regex' ? q.Query.regexQuery(schema, 'text', w)
          : kind === 'prefix' ? q.Query.fuzzyTermQuery(schema, 'text', w, 0, true, true)
            : q.Query.fuzzyTermQuery(schema, 'text', w, kind === 'fuzzy1' ? 1 : 2, true);
        const r = searcher.search(query, 10, counting);
        return { hits: r.hits.length, count: counting ? r.count : r.hits.length };
      }
      if (kind === 'phrase') {
        const r = searcher.search(q.Query.phraseQuery(schema, 'text', terms, slop || 0), 10, counting);
        return { hits: r.hits.length, count: counting ? r.count : r.hits.length };
      }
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
  const lucene = ensureLucene();
  const corpus = loadCorpus(args.corpus, args.docs);
  const { docs } = corpus;
  const textBytes = docs.reduce((s, d) => s + Buffer.byteLength(d.title) + Buffer.byteLength(d.text), 0);
  const queries = pickQueries(docs, args.queries, args.df);
  const phrases = pickPhrases(docs);
  const termLevel = pickTermLevel(queries, Math.min(50, args.queries));
  const others = pickOtherKinds(queries, docs, Math.min(50, args.queries));
  console.log(`corpus: ${corpus.name}, ${docs.length} documents, ${fmtBytes(textBytes)} of text; ` +
    `${args.queries} queries per kind; ${args.count ? 'top-10 with counts' : 'top-10 without counts'}; ` +
    `machine: ${os.cpus().length} logical CPUs`);

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-compare-'));
  const engines = [quarnelEngine(tmp, args.threads, args.count),
    args.baseline ? quarnelEngine(tmp, args.threads, args.count, args.baseline, 'quarnel (baseline)') : null,
    sqliteEngine(tmp, args.count), miniSearchEngine(), flexSearchEngine(),
    lucene.classPath ? luceneEngine(tmp, lucene.classPath, args.count) : null].filter(Boolean);
  if (!engines.some((e) => e.name === 'quarnel')) {
    console.log('quarnel: no index API in this build yet; peers only');
  }
  const kinds = ['term', 'and', 'or'];
  const rows = [];
  for (const e of engines) {
    const row = { name: e.name, phrases: {}, termLevel: {}, others: {} };
    if (e.batch) {
      // Lucene indexes only the queried text field (titles are not searched).
      const plan = kinds.map((kind) => ({ label: kind, kind, queries: queries[kind] }));
      phrases.forEach((p, i) => plan.push({ label: `phrase${i}`, kind: p.slop ? `phrase~${p.slop}` : 'phrase',
        queries: Array(PHRASE_RUNS).fill(p.words) }));
      for (const kind of TERM_LEVEL_KINDS) plan.push({ label: kind, kind, queries: termLevel[kind].map((w) => [w]) });
      for (const label of OTHER_KINDS) plan.push({ label, kind: OTHER_KIND_OF[label], queries: others[label] });
      const res = e.batch(docs, plan);
      row.mbps = textBytes / 1e6 / (res.indexMs / 1000);
      row.size = res.size;
      for (const kind of kinds) {
        row[kind] = res.labels[kind].ms;
        row[`${kind}Count`] = res.labels[kind].count;
      }
      phrases.forEach((p, i) => {
        const r = res.labels[`phrase${i}`];
        row.phrases[p.label] = { ms: r.ms, count: r.count / PHRASE_RUNS };
      });
      for (const kind of TERM_LEVEL_KINDS) row.termLevel[kind] = res.labels[kind];
      for (const label of OTHER_KINDS) row.others[label] = res.labels[label];
    } else {
      const t0 = now();
      e.index(docs);
      const indexMs = now() - t0;
      row.mbps = textBytes / 1e6 / (indexMs / 1000);
      row.size = e.size();
      for (const kind of kinds) {
        // Warm-up: every query once, so that the timed passes see compiled
        // code and mapped index pages, as the Lucene peer's do (it runs all
        // queries three times before timing).
        for (const terms of queries[kind]) e.query(kind, terms);
        const passes = [];
        let counted = 0;
        for (let pass = 0; pass < QUERY_PASSES; pass++) {
          const t = now();
          let n = 0;
          for (const terms of queries[kind]) n += e.query(kind, terms).count;
          passes.push((now() - t) / queries[kind].length);
          counted = n;
        }
        row[kind] = median(passes);
        row[`${kind}Count`] = counted;
      }
      if (e.phrases) {
        for (const p of phrases) {
          if (p.slop && !e.sloppy) continue;
          for (let i = 0; i < 3; i++) e.query('phrase', p.words, p.slop);  // warm up
          const each = [];
          let count = 0;
          for (let i = 0; i < PHRASE_RUNS; i++) {
            const t = now();
            count = e.query('phrase', p.words, p.slop).count;
            each.push(now() - t);
          }
          each.sort((a, b) => a - b);
          row.phrases[p.label] = { ms: each[each.length >> 1], count };
        }
      }
      if (e.termLevel) {
        for (const kind of TERM_LEVEL_KINDS) {
          for (const w of termLevel[kind].slice(0, 5)) e.query(kind, [w]);  // warm up
          const t = now();
          let count = 0;
          for (const w of termLevel[kind]) count += e.query(kind, [w]).count;
          row.termLevel[kind] = { ms: (now() - t) / termLevel[kind].length, count };
        }
      }
      if (e.others) {
        for (const label of OTHER_KINDS) {
          const kind = OTHER_KIND_OF[label];
          for (const terms of others[label]) e.query(kind, terms);  // warm up
          const t = now();
          let count = 0;
          for (const terms of others[label]) count += e.query(kind, terms).count;
          row.others[label] = { ms: (now() - t) / others[label].length, count };
        }
      }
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
  const withPhrases = rows.filter((r) => Object.keys(r.phrases).length > 0);
  if (withPhrases.length > 0) {
    console.log(`\nPhrase queries, top 10 ${args.count ? 'with the exact count' : 'without counts (SQLite counts)'}, ` +
      `median ms of ${PHRASE_RUNS} runs (matches):\n`);
    console.log(`| engine | ${phrases.map((p) => `"${p.words.join(' ')}"${p.slop ? `~${p.slop}` : ''}`).join(' | ')} |`);
    console.log(`|---|${phrases.map(() => '---|').join('')}`);
    for (const r of withPhrases) {
      const cells = phrases.map((p) => {
        const c = r.phrases[p.label];
        if (!c) return '-';
        const b = base && base.phrases[p.label];
        return `${c.ms.toFixed(3)}${r !== base && b ? ratio(c.ms, b.ms) : ''} (${c.count})`;
      });
      console.log(`| ${r.name} | ${cells.join(' | ')} |`);
    }
    console.log('\nMiniSearch and FlexSearch have no phrase queries; SQLite has no sloppy phrases.');
  }
  const withTermLevel = rows.filter((r) => Object.keys(r.termLevel).length > 0);
  if (withTermLevel.length > 0) {
    console.log(`\nTerm-level queries (${termLevel.fuzzy1.length} each), top 10${args.count ? ' with the exact count' : ''}, ` +
      'ms per query (summed matches):\n');
    console.log('| engine | fuzzy d1 | fuzzy d2 | prefix | regex |');
    console.log('|---|---|---|---|---|');
    for (const r of withTermLevel) {
      const cells = TERM_LEVEL_KINDS.map((k) => {
        const c = r.termLevel[k];
        const b = base && base.termLevel[k];
        return `${c.ms.toFixed(3)}${r !== base && b ? ratio(c.ms, b.ms) : ''} (${c.count})`;
      });
      console.log(`| ${r.name} | ${cells.join(' | ')} |`);
    }
    console.log('\nFuzzy: a middling term with one letter changed, transpositions at cost one; prefix: its ' +
      'first three letters; regex: its first and last two letters around [a-z]*. SQLite, MiniSearch and ' +
      'FlexSearch have no equivalent queries.');
  }
  const withOthers = rows.filter((r) => Object.keys(r.others).length > 0);
  if (withOthers.length > 0) {
    console.log(`\nOther query classes (${others.not.length} each, 5 for the regex), top 10${args.count ? ' with the exact count' : ''}, ` +
      'ms per query (summed matches):\n');
    console.log('| engine | +a -b | +the -of | range | count of a term | regex .*suffix |');
    console.log('|---|---|---|---|---|---|');
    for (const r of withOthers) {
      const cells = OTHER_KINDS.map((k) => {
        const c = r.others[k];
        const b = base && base.others[k];
        return `${c.ms.toFixed(3)}${r !== base && b ? ratio(c.ms, b.ms) : ''} (${c.count})`;
      });
      console.log(`| ${r.name} | ${cells.join(' | ')} |`);
    }
    console.log('\n+a -b: two middling terms; range: a fast field (Lucene: points) of document numbers, 1,000 ' +
      'documents a query and one query over all; count: a middling term\'s matches, no hits collected; ' +
      'regex .*suffix: five patterns such as .*ology that walk the whole term dictionary.');
  }
  if (lucene.note) console.log(`\n${lucene.note}`);
  if (base) console.log('\n(x): how many times quarnel is faster on that column (above 1: quarnel ahead)');
}

module.exports = { ensurePeers, ensureLucene, loadCorpus, pickQueries, pickPhrases, fmtBytes, dirSize };

if (require.main === module) main();

'use strict';
// The commands of `npx quarnel`. `run(argv)` resolves to the exit status or
// rejects with an Error whose first line bin/quarnel.js prints.
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const zlib = require('node:zlib');
const quarnel = require('./index.js');

const USAGE = `usage:
  quarnel index DIR FILE.jsonl[.gz] [--schema schema.json] [--heap BYTES] [--threads N]
  quarnel search DIR "query" [--limit N] [--json]
  quarnel aggregate DIR JSON [--query "query"] [--json]
  quarnel info DIR [--json]

index     adds one document per JSON line (creating the index from --schema,
          the JSON that Schema.toJSON() writes, when DIR holds none yet)
search    the best documents holding any word of the query in a text field
aggregate runs an aggregation request (JSON text) over the matching documents
info      segments, documents, deleted documents and sizes per component`;

class UsageError extends Error {}

// Splits argv into positionals and --options; `flags` take no value.
function parseArgs(argv, { values = [], flags = [] }) {
  const positional = [];
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith('--') || a === '--') {
      positional.push(a);
      continue;
    }
    const [name, inline] = a.slice(2).split(/=(.*)/s, 2);
    if (flags.includes(name)) {
      if (inline !== undefined) throw new UsageError(`--${name} takes no value`);
      options[name] = true;
    } else if (values.includes(name)) {
      const v = inline !== undefined ? inline : argv[++i];
      if (v === undefined) throw new UsageError(`--${name} needs a value`);
      options[name] = v;
    } else {
      throw new UsageError(`unknown option --${name}`);
    }
  }
  return { positional, options };
}

function positiveInt(value, name) {
  const n = Number(value);
  if (!Number.isSafeInteger(n) || n <= 0) throw new UsageError(`--${name} must be a positive integer, not '${value}'`);
  return n;
}

function expect(positional, names) {
  if (positional.length !== names.length) {
    throw new UsageError(`expected ${names.join(' ')} (see quarnel --help)`);
  }
}

function readJsonFile(file, what) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    throw new Error(`cannot read ${what} ${file}: ${e.code === 'ENOENT' ? 'no such file' : e.message}`);
  }
  return text;
}

function openIndex(dir) {
  if (!fs.existsSync(path.join(dir, 'meta.json'))) throw new Error(`no index in ${dir}`);
  return quarnel.Index.open(dir);
}

// ------------------------------------------------------------------ index

function formatBytes(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  while (n >= 1000 && i < units.length - 1) {
    n /= 1000;
    i++;
  }
  return `${n.toFixed(i === 0 ? 0 : 1)} ${units[i]}`;
}

// A one-line progress bar on a terminal: bytes read of the file (compressed
// bytes for .gz), documents and documents per second.
class Progress {
  constructor(stream, total) {
    this.stream = stream;
    this.total = total;
    this.start = process.hrtime.bigint();
    this.last = 0;
  }

  elapsed() {
    return Number(process.hrtime.bigint() - this.start) / 1e9;
  }

  update(bytes, docs, force = false) {
    const now = Date.now();
    if (!force && now - this.last < 100) return;
    this.last = now;
    const width = 24;
    const ratio = this.total > 0 ? Math.min(bytes / this.total, 1) : 0;
    const filled = Math.round(ratio * width);
    const rate = docs / Math.max(this.elapsed(), 1e-3);
    const line = `[${'#'.repeat(filled)}${'-'.repeat(width - filled)}] ${(ratio * 100).toFixed(0).padStart(3)}% ` +
      `${formatBytes(bytes)}/${formatBytes(this.total)}  ${docs.toLocaleString('en-US')} docs  ` +
      `${Math.round(rate).toLocaleString('en-US')} docs/s`;
    this.stream.write(`\r${line}\x1b[K`);
  }

  status(text) {
    this.stream.write(`\r${text}\x1b[K`);
  }

  done() {
    this.stream.write('\r\x1b[K');
  }
}

async function indexCommand(argv, io) {
  const { positional, options } = parseArgs(argv, { values: ['schema', 'heap', 'threads'] });
  expect(positional, ['DIR', 'FILE.jsonl[.gz]']);
  const [dir, file] = positional;
  const heap = options.heap ? positiveInt(options.heap, 'heap') : 256_000_000;
  const threads = options.threads ? positiveInt(options.threads, 'threads') : null;
  let size;
  try {
    size = fs.statSync(file).size;
  } catch (e) {
    throw new Error(`cannot read ${file}: ${e.code === 'ENOENT' ? 'no such file' : e.message}`);
  }

  let index;
  if (options.schema) {
    const schema = quarnel.Schema.fromJson(readJsonFile(options.schema, 'schema'));
    fs.mkdirSync(dir, { recursive: true });
    index = new quarnel.Index(schema, dir);
  } else if (fs.existsSync(path.join(dir, 'meta.json'))) {
    index = quarnel.Index.open(dir);
  } else {
    throw new UsageError(`${dir} holds no index yet: give its schema with --schema schema.json`);
  }

  const writer = index.writer(heap, threads);
  const progress = io.stderr.isTTY ? new Progress(io.stderr, size) : null;
  const raw = fs.createReadStream(file);
  let bytes = 0;
  raw.on('data', (chunk) => {
    bytes += chunk.length;
  });
  let input = raw;
  if (file.endsWith('.gz')) {
    input = raw.pipe(zlib.createGunzip());
    raw.on('error', (e) => input.destroy(e));
  }
  const lines = readline.createInterface({ input, crlfDelay: Infinity });
  const started = process.hrtime.bigint();
  let docs = 0;
  let lineNo = 0;
  try {
    for await (const line of lines) {
      lineNo++;
      if (!line.trim()) continue;
      try {
        writer.addJson(line);
      } catch (e) {
        throw new Error(`${file}:${lineNo}: ${e.message}`);
      }
      docs++;
      if (progress) progress.update(bytes, docs);
    }
    if (progress) {
      progress.update(bytes, docs, true);
      progress.status(`committing ${docs.toLocaleString('en-US')} documents...`);
    }
    await writer.commitAsync();
    await writer.waitMergingThreadsAsync();
  } catch (e) {
    if (progress) progress.done();
    try {
      writer.rollback();
    } catch {
      // the writer may be consumed or busy already; dropping it releases the lock
    }
    if (e.code === 'Z_DATA_ERROR' || e.code === 'Z_BUF_ERROR') throw new Error(`${file}: not a valid gzip file (${e.message})`);
    throw e;
  }
  if (progress) progress.done();
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  io.stdout.write(`indexed ${docs} documents from ${file} into ${dir} in ${seconds.toFixed(1)} s ` +
    `(${Math.round(docs / Math.max(seconds, 1e-3))} docs/s, ${formatBytes(bytes)})\n`);
  return 0;
}

// ------------------------------------------------------------------ search

const STEM_LANGUAGES = {
  ar: 'arabic', da: 'danish', nl: 'dutch', en: 'english', fi: 'finnish', fr: 'french', de: 'german',
  el: 'greek', hu: 'hungarian', it: 'italian', no: 'norwegian', pt: 'portuguese', ro: 'romanian',
  ru: 'russian', es: 'spanish', sv: 'swedish', ta: 'tamil', tr: 'turkish',
};

// The built-in analyzer of that name, built again on this side so that the
// query's words become the terms the index holds. An analyzer registered by
// a program is not stored in the index; its fields are read with "default".
function analyzerFor(name) {
  const { TextAnalyzerBuilder, TokenizerStatic, FilterStatic } = quarnel;
  if (name === 'raw') return new TextAnalyzerBuilder(TokenizerStatic.raw()).build();
  if (name === 'whitespace') return new TextAnalyzerBuilder(TokenizerStatic.whitespace()).build();
  let builder = new TextAnalyzerBuilder(TokenizerStatic.simple())
    .filter(FilterStatic.removeLong(40))
    .filter(FilterStatic.lowercase());
  const stem = /^([a-z]{2})_stem$/.exec(name);
  if (stem && STEM_LANGUAGES[stem[1]]) builder = builder.filter(FilterStatic.stemmer(STEM_LANGUAGES[stem[1]]));
  return builder.build();
}

// The indexed text fields and their analyzers, from the schema's JSON.
function textFields(schema) {
  return JSON.parse(schema.toJSON())
    .filter((f) => f.type === 'text' && f.options && f.options.indexing)
    .map((f) => ({ name: f.name, analyzer: f.options.indexing.tokenizer || 'default' }));
}

// The query language is not part of this build (Index.parseQuery throws
// "Query parsing is not available"), so a query is its words: a document
// matches when any text field holds any of them, scored by BM25.
function termsQuery(schema, text) {
  const clauses = [];
  for (const field of textFields(schema)) {
    // A raw field holds whole values: the query's text and each of its words.
    const terms = new Set(field.analyzer === 'raw' ? [text.trim(), ...text.split(/\s+/)].filter(Boolean)
      : analyzerFor(field.analyzer).analyze(text));
    for (const term of terms) {
      clauses.push({ occur: quarnel.Occur.Should, query: quarnel.Query.termQuery(schema, field.name, term) });
    }
  }
  if (clauses.length === 0) {
    throw new Error(textFields(schema).length === 0 ? 'the index has no indexed text field to search'
      : `the query '${text}' holds no searchable word`);
  }
  return quarnel.Query.booleanQuery(clauses);
}

function firstValues(doc) {
  const out = {};
  for (const [k, v] of Object.entries(doc.toDict())) out[k] = v.length === 1 ? v[0] : v;
  return out;
}

function jsonReplacer(_key, value) {
  if (typeof value === 'bigint') return value.toString();
  if (value instanceof Uint8Array) return Buffer.from(value).toString('base64');
  return value;
}

async function searchCommand(argv, io) {
  const { positional, options } = parseArgs(argv, { values: ['limit'], flags: ['json'] });
  expect(positional, ['DIR', '"query"']);
  const [dir, text] = positional;
  const limit = options.limit ? positiveInt(options.limit, 'limit') : 10;
  const index = openIndex(dir);
  const query = termsQuery(index.schema, text);
  const searcher = index.searcher();
  const result = await searcher.searchAsync(query, limit);
  const hits = result.hits.map((h) => ({ score: h.score, doc: firstValues(searcher.doc(h.docAddress)) }));
  if (options.json) {
    io.stdout.write(`${JSON.stringify({ count: result.count, hits }, jsonReplacer)}\n`);
    return 0;
  }
  io.stdout.write(`${result.count} matching documents${result.count > hits.length ? `, best ${hits.length}` : ''}\n`);
  for (const hit of hits) {
    const fields = Object.entries(hit.doc)
      .map(([k, v]) => `${k}: ${truncate(typeof v === 'string' ? v : JSON.stringify(v, jsonReplacer), 80)}`);
    io.stdout.write(`${hit.score.toFixed(3).padStart(8)}  ${fields.join('  |  ')}\n`);
  }
  return 0;
}

function truncate(s, n) {
  const one = s.replace(/\s+/g, ' ');
  return one.length > n ? `${one.slice(0, n - 1)}…` : one;
}

// ------------------------------------------------------------------ aggregate

async function aggregateCommand(argv, io) {
  const { positional, options } = parseArgs(argv, { values: ['query'], flags: ['json'] });
  expect(positional, ['DIR', 'JSON']);
  const [dir, request] = positional;
  try {
    JSON.parse(request);
  } catch (e) {
    throw new UsageError(`the aggregation request is not valid JSON: ${e.message}`);
  }
  const index = openIndex(dir);
  const query = options.query ? termsQuery(index.schema, options.query) : quarnel.Query.allQuery();
  const result = index.searcher().aggregate(query, request);
  const text = typeof result === 'string' ? result : JSON.stringify(result, jsonReplacer, options.json ? 0 : 2);
  io.stdout.write(`${text}\n`);
  return 0;
}

// ------------------------------------------------------------------ info

// What each kind of segment file holds.
const COMPONENTS = {
  idx: 'postings', pos: 'positions', term: 'terms', store: 'store', fast: 'fast fields',
  fieldnorm: 'field norms', del: 'deletes',
};

function segmentFiles(dir, segment) {
  const id = segment.segment_id.replace(/-/g, '');
  const files = {};
  for (const ext of Object.keys(COMPONENTS)) {
    const name = ext === 'del'
      ? (segment.deletes ? `${id}.${segment.deletes.opstamp}.del` : null)
      : `${id}.${ext}`;
    if (!name) continue;
    try {
      files[ext] = fs.statSync(path.join(dir, name)).size;
    } catch {
      // a component a segment does not have (no positions, no deletes)
    }
  }
  return files;
}

async function infoCommand(argv, io) {
  const { positional, options } = parseArgs(argv, { flags: ['json'] });
  expect(positional, ['DIR']);
  const [dir] = positional;
  const index = openIndex(dir);  // checks that the index opens
  const meta = JSON.parse(fs.readFileSync(path.join(dir, 'meta.json'), 'utf8'));
  const segments = meta.segments.map((s) => {
    const deleted = s.deletes ? s.deletes.num_deleted_docs : 0;
    const files = segmentFiles(dir, s);
    return {
      id: s.segment_id, maxDoc: s.max_doc, documents: s.max_doc - deleted, deleted,
      bytes: Object.values(files).reduce((a, b) => a + b, 0), components: files,
    };
  });
  const totals = {};
  for (const s of segments) for (const [k, v] of Object.entries(s.components)) totals[k] = (totals[k] || 0) + v;
  const info = {
    path: path.resolve(dir),
    segments: segments.length,
    documents: segments.reduce((a, s) => a + s.documents, 0),
    deleted: segments.reduce((a, s) => a + s.deleted, 0),
    bytes: Object.values(totals).reduce((a, b) => a + b, 0),
    components: totals,
    opstamp: meta.opstamp,
    fields: JSON.parse(index.schema.toJSON()).map((f) => ({ name: f.name, type: f.type })),
    segmentList: segments,
  };
  if (options.json) {
    io.stdout.write(`${JSON.stringify(info)}\n`);
    return 0;
  }
  const out = [];
  out.push(`index     ${info.path}`);
  out.push(`segments  ${info.segments}`);
  out.push(`documents ${info.documents} (${info.deleted} deleted)`);
  out.push(`size      ${formatBytes(info.bytes)}`);
  out.push(`fields    ${info.fields.map((f) => `${f.name}:${f.type}`).join(', ')}`);
  if (Object.keys(totals).length) {
    out.push('components');
    for (const [ext, bytes] of Object.entries(totals).sort((a, b) => b[1] - a[1])) {
      out.push(`  ${COMPONENTS[ext].padEnd(12)} ${formatBytes(bytes).padStart(10)}  ${((100 * bytes) / info.bytes).toFixed(1).padStart(5)}%`);
    }
  }
  for (const s of segments) {
    out.push(`segment ${s.id}  ${s.documents} documents  ${s.deleted} deleted  ${formatBytes(s.bytes)}`);
  }
  io.stdout.write(`${out.join('\n')}\n`);
  return 0;
}

// ------------------------------------------------------------------ entry

const COMMANDS = { index: indexCommand, search: searchCommand, aggregate: aggregateCommand, info: infoCommand };

async function run(argv, io = { stdout: process.stdout, stderr: process.stderr }) {
  const [command, ...rest] = argv;
  if (!command || command === '--help' || command === '-h' || command === 'help') {
    (command ? io.stdout : io.stderr).write(`${USAGE}\n`);
    return command ? 0 : 1;
  }
  const fn = COMMANDS[command];
  if (!fn) throw new UsageError(`unknown command '${command}' (commands: ${Object.keys(COMMANDS).join(', ')})`);
  return fn(rest, io);
}

module.exports = { run };

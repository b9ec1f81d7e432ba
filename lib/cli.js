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
  quarnel search DIR "query" [--limit N] [--offset N] [--sort FIELD[:asc|desc]] [--fields a,b] [--full] [--json]
  quarnel aggregate DIR JSON [--query "query"] [--json]
  quarnel info DIR [--json]

index     adds one document per JSON line (creating the index from --schema,
          the JSON that Schema.toJSON() writes, when DIR holds none yet)
search    the best documents holding any word of the query in a text field
aggregate runs an aggregation request (JSON text) over the matching documents
info      segments, documents, deleted documents and sizes per component

quarnel COMMAND --help describes a command and its options.`;

// Each command's own help (quarnel COMMAND --help).
const HELP = {
  index: `usage: quarnel index DIR FILE.jsonl[.gz] [--schema schema.json] [--heap BYTES] [--threads N]

Adds one document per line of FILE (JSON Lines, gzip-compressed when the name
ends in .gz; keys the schema does not know are ignored) and commits them.

  --schema FILE   the schema (the JSON that Schema.toJSON() writes); needed
                  when DIR holds no index yet, which is then created
  --heap BYTES    the writer's memory budget (default 256000000)
  --threads N     indexing threads (default: the processors, at most 8)`,
  search: `usage: quarnel search DIR "query" [options]

Prints the best documents for a query of the query language (words without a
field search every indexed text field), with the number of matches.

  --limit N               documents to show (default 10)
  --offset N              documents to skip first (default 0), for the next pages
  --sort FIELD[:asc|desc] order by a fast field instead of the score
                          (descending unless :asc); shows the field's value
  --fields a,b            the stored fields to show (default: all of them)
  --full                  show whole values: without it, text is cut at 80
                          characters (200 with --json) unless --fields names it
  --json                  one JSON object: {count, hits: [{score or sortValue,
                          doc}]}; dates as RFC 3339 text, bytes as base64`,
  aggregate: `usage: quarnel aggregate DIR JSON [--query "query"] [--json]

Runs an aggregation request (JSON text: names to aggregations such as
{"sizes": {"stats": {"field": "size"}}}) over the fast fields of the
documents the query matches, and prints the result.

  --query "query"   the documents to aggregate over (default: all)
  --json            compact JSON on one line (default: indented)`,
  info: `usage: quarnel info DIR [--json]

Describes the index: segments, documents, deleted documents, fields and the
size of each kind of file.

  --json   the same as one JSON object`,
};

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

// The indexed text fields, from the schema's JSON.
function textFields(schema) {
  return JSON.parse(schema.toJSON())
    .filter((f) => f.type === 'text' && f.options && f.options.indexing)
    .map((f) => f.name);
}

// A query text in the query language of Index.parseQuery; words without a
// field search every indexed text field (each through its own analyzer).
function parsedQuery(index, text) {
  if (text.trim() === '') throw new Error(`the query '${text}' holds no searchable word`);
  const fields = textFields(index.schema);
  return index.parseQuery(text, fields.length > 0 ? fields : null);
}

// The fields of a type, from the schema's JSON.
function fieldsOfType(schema, type) {
  return new Set(JSON.parse(schema.toJSON()).filter((f) => f.type === type).map((f) => f.name));
}

// A stored document for printing: one value as itself, several as an array;
// dates (milliseconds in toDict) as RFC 3339 text; long text cut at `cut`
// characters unless `cut` is Infinity (white space runs made one space with
// `oneLine`).
function shownValues(doc, dates, cut, oneLine) {
  const show = (name, v) => {
    if (dates.has(name) && typeof v === 'number') return new Date(v).toISOString();
    if (typeof v === 'string') return truncate(v, cut, oneLine);
    return v;
  };
  const out = {};
  for (const [k, values] of Object.entries(doc.toDict())) {
    const shown = values.map((v) => show(k, v));
    out[k] = shown.length === 1 ? shown[0] : shown;
  }
  return out;
}

function jsonReplacer(_key, value) {
  if (typeof value === 'bigint') return value.toString();
  if (value instanceof Uint8Array) return Buffer.from(value).toString('base64');
  return value;
}

function nonNegativeInt(value, name) {
  const n = Number(value);
  if (!Number.isSafeInteger(n) || n < 0) throw new UsageError(`--${name} must be a non-negative integer, not '${value}'`);
  return n;
}

// --sort FIELD[:asc|desc]
function sortOption(value) {
  const m = /^(.*?)(?::(asc|desc))?$/s.exec(value);
  if (m[1] === '') throw new UsageError(`--sort takes FIELD[:asc|desc], not '${value}'`);
  return { orderBy: m[1], order: m[2] === 'asc' ? quarnel.Order.Asc : quarnel.Order.Desc };
}

async function searchCommand(argv, io) {
  const { positional, options } = parseArgs(argv, {
    values: ['limit', 'offset', 'sort', 'fields'], flags: ['json', 'full'],
  });
  expect(positional, ['DIR', '"query"']);
  const [dir, text] = positional;
  const limit = options.limit ? positiveInt(options.limit, 'limit') : 10;
  const offset = options.offset ? nonNegativeInt(options.offset, 'offset') : 0;
  const sort = options.sort ? sortOption(options.sort) : {};
  let fields = null;
  if (options.fields !== undefined) {
    fields = options.fields.split(',').map((f) => f.trim()).filter((f) => f !== '');
    if (fields.length === 0) throw new UsageError('--fields takes a comma-separated list of field names');
  }
  const index = openIndex(dir);
  const { schema } = index;
  for (const name of [...(fields || []), ...(sort.orderBy ? [sort.orderBy] : [])]) {
    if (!schema.hasField(name)) throw new UsageError(`no field '${name}' in the schema (fields: ${schema.fieldNames().join(', ')})`);
  }
  const query = parsedQuery(index, text);
  const result = await index.searcher().pageAsync(query, { limit, offset, ...sort, fields });
  // Values are cut unless asked for whole: by --full, or by naming the
  // fields (in JSON, where a program reads them).
  const whole = options.full || (options.json && fields !== null);
  const cut = whole ? Infinity : (options.json ? 200 : 80);
  const dates = fieldsOfType(schema, 'date');
  const shownSort = (v) => (v instanceof Date ? v.toISOString() : v);
  const hits = result.hits.map((h) => ({
    ...(sort.orderBy ? { sortValue: shownSort(h.sortValue) } : { score: h.score }),
    doc: shownValues(h.doc, dates, cut, !options.json),
  }));
  if (options.json) {
    io.stdout.write(`${JSON.stringify({ count: result.count, hits }, jsonReplacer)}\n`);
    return 0;
  }
  const shown = offset > 0 ? `, ${offset + 1} to ${offset + hits.length}`
    : (result.count > hits.length ? `, best ${hits.length}` : '');
  io.stdout.write(`${result.count} matching documents${shown}\n`);
  for (const hit of hits) {
    const line = Object.entries(hit.doc).map(([k, v]) => `${k}: ${jsonValue(v)}`);
    const key = sort.orderBy ? jsonValue(hit.sortValue) : hit.score.toFixed(3);
    io.stdout.write(`${key.padStart(8)}  ${line.join('  |  ')}\n`);
  }
  return 0;
}

// A value on a text line: strings as they are, the rest as JSON.
function jsonValue(v) {
  return typeof v === 'string' ? v : String(JSON.stringify(v, jsonReplacer));
}

// `s` at most `n` characters long (the last one "…" when cut); with
// `oneLine` (the default) runs of white space become one space.
function truncate(s, n, oneLine = true) {
  const one = oneLine ? s.replace(/\s+/g, ' ') : s;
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
  const query = options.query ? parsedQuery(index, options.query) : quarnel.Query.allQuery();
  const result = index.searcher().aggregateObject(query, request);
  const text = JSON.stringify(result, jsonReplacer, options.json ? 0 : 2);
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
  if (command === 'help' && rest.length > 0) {
    if (!HELP[rest[0]]) throw new UsageError(`unknown command '${rest[0]}' (commands: ${Object.keys(COMMANDS).join(', ')})`);
    io.stdout.write(`${HELP[rest[0]]}\n`);
    return 0;
  }
  if (!command || command === '--help' || command === '-h' || command === 'help') {
    (command ? io.stdout : io.stderr).write(`${USAGE}\n`);
    return command ? 0 : 1;
  }
  const fn = COMMANDS[command];
  if (!fn) throw new UsageError(`unknown command '${command}' (commands: ${Object.keys(COMMANDS).join(', ')})`);
  if (rest.includes('--help') || rest.includes('-h')) {
    io.stdout.write(`${HELP[command]}\n`);
    return 0;
  }
  return fn(rest, io);
}

module.exports = { run };

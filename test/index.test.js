'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { spawnSync } = require('node:child_process');
const { tempDir } = require('./helpers.js');
const {
  Index, IndexWriter, SchemaBuilder, Document, Query, Facet, TextAnalyzerBuilder, TokenizerStatic,
} = require('../lib');

const LOCK_MESSAGE = 'Failed to acquire Lockfile: Failed to acquire index lock. If you are using a regular ' +
  'directory, this means there is already an `IndexWriter` working on this `Directory`, in this process ' +
  'or in a different process.';
const CONSUMED = 'IndexWriter was consumed and no longer in a valid state';
const WASM = require('../lib').runtime === 'wasm';
const ADDON = path.join(__dirname, '..', 'lib');

function titleSchema() {
  return new SchemaBuilder().addTextField('title', { stored: true }).build();
}

function bookSchema() {
  return new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addIntegerField('year', { indexed: true, stored: true, fast: true })
    .build();
}

function titled(title, year) {
  const doc = new Document();
  doc.addText('title', title);
  if (year !== undefined) doc.addInteger('year', year);
  return doc;
}

function titlesOf(index, query = Query.allQuery()) {
  index.reload();
  const searcher = index.searcher();
  return searcher.search(query, 100).hits
    .map((h) => searcher.doc(h.docAddress).getFirst('title'))
    .sort();
}

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

// Threads of this process whose (kernel-truncated) name starts with the
// indexing workers' prefix.
function indexingThreads() {
  const tasks = fs.readdirSync('/proc/self/task');
  return tasks.filter((t) => {
    try {
      return fs.readFileSync(`/proc/self/task/${t}/comm`, 'utf8').startsWith('thrd-quarnel-in');
    } catch {
      return false;
    }
  }).length;
}

test('the typical request: a stored title in a folder, committed, found by a term and read back', () => {
  const schema = titleSchema();
  const index = new Index(schema, tempDir('index'));
  const writer = index.writer();
  writer.addDocument(titled('The Old Man and the Sea'));
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const result = searcher.search(Query.termQuery(schema, 'title', 'sea'), 10);
  assert.equal(result.count, 1);
  assert.equal(result.hits.length, 1);
  assert.deepEqual(result.hits[0].docAddress, { segmentOrd: 0, doc: 0 });
  assert.ok(result.hits[0].score > 0);
  assert.deepEqual(searcher.doc(result.hits[0].docAddress).toDict(), { title: ['The Old Man and the Sea'] });
  writer.waitMergingThreads();
});

test('in-memory indexes are independent of each other', () => {
  const schema = titleSchema();
  const a = new Index(schema);
  const b = new Index(schema, null, null);
  const writer = a.writer(15_000_000, 1);
  writer.addDocument(titled('only in a'));
  writer.commit();
  assert.deepEqual(titlesOf(a), ['only in a']);
  assert.deepEqual(titlesOf(b), []);
  // Each in-memory index has its own writer lock.
  b.writer(15_000_000, 1).waitMergingThreads();
  writer.waitMergingThreads();
});

test('a folder index is reused, reopened and checked against the schema', () => {
  const dir = tempDir('index');
  const schema = bookSchema();
  assert.equal(Index.exists(dir), false);
  const first = new Index(schema, dir);
  assert.equal(Index.exists(dir), true);
  const writer = first.writer(15_000_000, 1);
  writer.addDocument(titled('kept', 2000));
  writer.commit();
  writer.waitMergingThreads();

  // Same schema, rebuilt from scratch: the existing index is opened.
  assert.deepEqual(titlesOf(new Index(bookSchema(), dir)), ['kept']);
  assert.deepEqual(titlesOf(new Index(bookSchema(), dir, true)), ['kept']);
  const opened = Index.open(dir);
  assert.deepEqual(titlesOf(opened), ['kept']);
  assert.deepEqual(opened.schema.fieldNames(), ['title', 'year']);
  assert.equal(opened.schema.toJSON(), schema.toJSON());

  throwsWith(() => new Index(titleSchema(), dir), 'GenericFailure',
    "Schema error: 'An index exists but the schema does not match.'");
  throwsWith(() => new Index(schema, dir, false), 'GenericFailure', 'Index already exists');
  throwsWith(() => Index.open(tempDir('index')), 'GenericFailure', /^Failed to open file for read: '.*meta\.json'$/);
  // A missing folder holds no index, and a new index creates it (with its
  // parents); a file where the folder should be is an error.
  const missing = path.join(dir, 'missing', 'below');
  assert.equal(Index.exists(missing), false);
  assert.equal(fs.existsSync(missing), false);
  assert.deepEqual(titlesOf(new Index(schema, missing)), []);
  assert.equal(Index.exists(missing), true);
  const created = path.join(dir, 'created');
  new Index(schema, created, false);
  assert.equal(Index.exists(created), true);
  fs.writeFileSync(path.join(dir, 'file'), 'x');
  throwsWith(() => Index.exists(path.join(dir, 'file')), 'GenericFailure', /^Failed to open the directory: /);
  throwsWith(() => new Index(schema, path.join(dir, 'file', 'below')), 'GenericFailure', /^Failed to open the directory: /);
  throwsWith(() => new Index({}), 'InvalidArg', 'Failed to recover `Schema` type from napi value');
  throwsWith(() => new IndexWriter(), undefined, 'Class contains no `constructor`, can not new it!');
});

// Settings choose how a new index stores documents; they are kept in
// meta.json, and an existing index keeps its own whatever is asked.
test('index settings are taken at creation, persisted and checked', () => {
  const docs = Array.from({ length: 300 }, (_, i) => ({ title: `book ${i} `.repeat(1 + (i % 7)) }));
  const cases = [
    [{}, { docstore_compression: 'lz4', docstore_blocksize: 16384 }],
    [{ docstoreCompressionLevel: 0, docstoreBlocksize: 512 },
      { docstore_compression: 'lz4', docstore_blocksize: 512, docstore_compression_level: 0 }],
    [{ docstoreCompressionLevel: 12, docstoreCompressDedicatedThread: false },
      { docstore_compression: 'lz4', docstore_compress_dedicated_thread: false, docstore_blocksize: 16384, docstore_compression_level: 12 }],
    [{ docstoreCompression: 'none', docstoreBlocksize: 1 }, { docstore_compression: 'none', docstore_blocksize: 1 }],
  ];
  for (const [settings, persisted] of cases) {
    const dir = tempDir('index');
    const index = new Index(titleSchema(), dir, true, settings);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, 'meta.json'), 'utf8')).index_settings, persisted);
    const writer = index.writer(15_000_000, 1);
    writer.addDocuments(docs);
    writer.commit();
    writer.waitMergingThreads();
    index.reload();
    const searcher = index.searcher();
    const all = searcher.search(Query.allQuery(), 300, false).hits.map((h) => h.docAddress);
    const titles = searcher.docs(all).map((d) => d.getFirst('title')).sort();
    assert.deepEqual(titles, docs.map((d) => d.title).sort(), JSON.stringify(settings));
    // Reopened with other settings: the index keeps its own.
    new Index(titleSchema(), dir, true, { docstoreCompressionLevel: 5 });
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, 'meta.json'), 'utf8')).index_settings, persisted);
  }
  const level = 'IndexSettings.docstoreCompressionLevel must be an integer from 0 to 12';
  for (const [settings, code, message] of [
    [{ docstoreCompressionLevel: 13 }, 'InvalidArg', level],
    [{ docstoreCompressionLevel: -1 }, 'InvalidArg', level],
    [{ docstoreCompressionLevel: 2.5 }, 'InvalidArg', level],
    [{ docstoreCompressionLevel: NaN }, 'InvalidArg', level],
    [{ docstoreBlocksize: 0 }, 'InvalidArg', 'IndexSettings.docstoreBlocksize must be an integer from 1 to 2113929216'],
    [{ docstoreCompression: 'zstd' }, 'InvalidArg', "Unknown docstoreCompression `zstd`, valid choices are: 'none' and 'lz4'"],
    [{ docstoreCompression: 4 }, 'StringExpected', /on IndexSettings\.docstoreCompression$/],
    [{ docstoreCompressDedicatedThread: 'yes' }, 'BooleanExpected', /on IndexSettings\.docstoreCompressDedicatedThread$/],
    ['lz4', 'ObjectExpected', 'Failed to convert JavaScript value `lz4` into an IndexSettings object'],
  ]) {
    throwsWith(() => new Index(titleSchema(), null, null, settings), code, message);
  }
});

test('a second writer fails with the lock message until the first is released', async () => {
  const dir = tempDir('index');
  const index = new Index(titleSchema(), dir);
  const other = new Index(titleSchema(), dir);
  const first = index.writer(15_000_000, 1);
  throwsWith(() => index.writer(15_000_000, 1), 'GenericFailure', LOCK_MESSAGE);
  throwsWith(() => other.writer(15_000_000, 1), 'GenericFailure', LOCK_MESSAGE);

  // Another process is refused too (natively: WASI has no file locks, so
  // the WebAssembly build's index lock holds within its process only).
  const script = `
    const { Index } = require(${JSON.stringify(ADDON)});
    try { Index.open(${JSON.stringify(dir)}).writer(15000000, 1).waitMergingThreads(); console.log('ok'); }
    catch (e) { console.log(e.message); }`;
  const child = () => spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' }).stdout.trim();
  if (!WASM) assert.equal(child(), LOCK_MESSAGE);

  first.waitMergingThreads();
  if (!WASM) assert.equal(child(), 'ok');

  // A writer that is only dropped releases the lock when it is collected.
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  (() => { other.writer(15_000_000, 1); })();
  throwsWith(() => index.writer(15_000_000, 1), 'GenericFailure', LOCK_MESSAGE);
  let released = null;
  for (let i = 0; i < 20 && !released; i++) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
    try {
      released = index.writer(15_000_000, 1);
    } catch (e) {
      assert.equal(e.message, LOCK_MESSAGE);
    }
  }
  assert.ok(released, 'the dropped writer was never released');
  released.waitMergingThreads();
});

test('the writer is sized from the memory budget and the processors',
  { skip: (process.platform !== 'linux' && 'counts threads in /proc') || (WASM && 'the WebAssembly build has no threads') }, async () => {
  const index = new Index(titleSchema());
  const cpus = Math.min(os.availableParallelism(), 8);
  const cases = [
    // [heapSize, numThreads, expected indexing threads]
    [undefined, undefined, Math.max(1, 128_000_000 / cpus < 15_000_000 ? Math.floor(128_000_000 / 15_000_000) : cpus)],
    [30_000_000, undefined, Math.min(cpus, 2)],
    [60_000_000, 0, Math.min(cpus, 4)],
    [60_000_000, 3, 3],
  ];
  const before = indexingThreads();
  for (const [heap, threads, expected] of cases) {
    const writer = index.writer(heap, threads);
    // A new thread names itself once it runs: wait for the names to appear.
    let running = indexingThreads() - before;
    for (let i = 0; i < 50 && running < expected; i++) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      running = indexingThreads() - before;
    }
    assert.equal(running, expected, `writer(${heap}, ${threads})`);
    writer.waitMergingThreads();
  }
  // 10,000,000 bytes give one thread below the per-thread minimum.
  throwsWith(() => index.writer(10_000_000), 'GenericFailure',
    /^An invalid argument was passed: 'The memory arena in bytes per thread needs to be at least 15000000/);
  throwsWith(() => index.writer(45_000_000, 4), 'GenericFailure', /needs to be at least 15000000/);
});

test('the reload policy decides when a reader sees a commit', async () => {
  const index = new Index(titleSchema(), tempDir('index'));
  const writer = index.writer(15_000_000, 1);

  index.configReader('MANUAL');
  const before = index.searcher();
  writer.addDocument(titled('first'));
  writer.commit();
  await new Promise((resolve) => setTimeout(resolve, 1200));
  assert.equal(index.searcher().numDocs, 0, 'a manual reader waits for reload()');
  index.reload();
  assert.equal(index.searcher().numDocs, 1);
  assert.equal(before.numDocs, 0, 'a searcher keeps its snapshot');

  index.configReader(null, 2);
  writer.addDocument(titled('second'));
  writer.commit();
  let seen = 0;
  for (let i = 0; i < 100 && seen !== 2; i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    seen = index.searcher().numDocs;
  }
  assert.equal(seen, 2, 'an on-commit reader follows the commit by itself');

  for (const policy of ['commit', 'On-Commit', 'oncommit', 'manual']) index.configReader(policy);
  throwsWith(() => index.configReader('sometimes'), 'InvalidArg',
    "Invalid reload policy, valid choices are: 'manual' and 'OnCommit'");
  writer.waitMergingThreads();
});

test('opstamps are BigInts; commit, rollback and delete-all', () => {
  const index = new Index(bookSchema(), tempDir('index'));
  const writer = index.writer(15_000_000, 1);
  assert.equal(writer.commitOpstamp, 0n);
  const a = writer.addDocument(titled('a', 1));
  const b = writer.addJson('{"title": "b", "year": 2}');
  assert.equal(typeof a, 'bigint');
  assert.ok(b > a);
  const committed = writer.commit();
  assert.equal(typeof committed, 'bigint');
  assert.ok(committed > b);
  assert.equal(writer.commitOpstamp, committed);
  assert.deepEqual(titlesOf(index), ['a', 'b']);

  writer.addDocument(titled('discarded', 3));
  assert.equal(writer.rollback(), committed);
  writer.addDocument(titled('c', 4));
  writer.commit();
  assert.deepEqual(titlesOf(index), ['a', 'b', 'c']);

  const earlier = index.searcher();
  assert.equal(writer.deleteAllDocuments(), undefined);
  writer.addDocument(titled('after', 5));
  writer.commit();
  assert.deepEqual(titlesOf(index), ['after']);
  assert.equal(writer.garbageCollectFiles(), undefined);
  assert.deepEqual(titlesOf(index), ['after']);
  // Collected files do not disturb a searcher taken before.
  const hits = earlier.search(Query.allQuery(), 10).hits;
  assert.deepEqual(hits.map((h) => earlier.doc(h.docAddress).getFirst('title')).sort(), ['a', 'b', 'c']);
  writer.waitMergingThreads();
});

test('documents are converted against the schema; unknown fields are ignored', () => {
  const index = new Index(bookSchema());
  const writer = index.writer(15_000_000, 1);
  const doc = titled('with extra', 1999);
  doc.addText('unknown', 'ignored');
  writer.addDocument(doc);
  writer.addJson('{"title": "json", "year": 2001, "nope": [1, 2]}');
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const hits = searcher.search(Query.allQuery()).hits;
  const dicts = hits.map((h) => searcher.doc(h.docAddress).toDict());
  assert.deepEqual(dicts, [{ title: ['with extra'], year: [1999] }, { title: ['json'], year: [2001] }]);

  throwsWith(() => writer.addJson('[1, 2]'), 'GenericFailure', 'The provided string is not valid JSON');
  throwsWith(() => writer.addJson('{"title": '), 'GenericFailure', 'The provided string is not valid JSON');
  throwsWith(() => writer.addJson('{"year": "abc"}'), 'GenericFailure',
    /^The field 'year' could not be parsed: /);
  // Valid JSON nested beyond the parser's limit says so, with the limit.
  const deep = `{"title": "t", "x": ${'['.repeat(600)}${']'.repeat(600)}}`;
  throwsWith(() => writer.addJson(deep), 'GenericFailure',
    'The provided JSON is nested too deeply (more than 512 levels of arrays and objects)');
  throwsWith(() => writer.addDocument(Query.allQuery()), 'InvalidArg',
    'Failed to recover `Document` type from napi value');
  writer.waitMergingThreads();
});

test('a document that does not fit the schema is refused and loses nothing else', () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addIntegerField('year', { indexed: true, stored: true })
    .addFacetField('cat')
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  writer.addDocument(titled('before'));
  const stamp = writer.addDocument(titled('also before'));

  const wrongYear = new Document();
  wrongYear.addText('title', 'bad year');
  wrongYear.addText('year', 'nineteen');
  throwsWith(() => writer.addDocument(wrongYear), 'GenericFailure', 'Expected a I64 for field year');
  const wrongFacet = new Document();
  wrongFacet.addText('cat', '/not/a/facet/value');
  throwsWith(() => writer.addDocument(wrongFacet), 'GenericFailure', 'Expected a Facet for field cat');

  // A text field takes text only: a number, boolean or date would be stored
  // and never indexed, so it is refused like the other wrong kinds.
  for (const add of [(d) => d.addInteger('title', 7), (d) => d.addBoolean('title', true),
    (d) => d.addDate('title', 1000), (d) => d.addFloat('title', 1.5)]) {
    const wrongTitle = new Document();
    add(wrongTitle);
    throwsWith(() => writer.addDocument(wrongTitle), 'GenericFailure', 'Expected a Str for field title');
  }
  throwsWith(() => writer.addDocument(Document.fromDict({ title: 7 })), 'GenericFailure',
    'Expected a Str for field title');
  // The same value through addJson is refused too (the schema conversion).
  throwsWith(() => writer.addJson('{"title": 7}'), 'GenericFailure', /^The field 'title' could not be parsed/);

  // Refused documents take no opstamp, and the writer keeps working.
  assert.equal(writer.addDocument(titled('after')), stamp + 1n);
  writer.commit();
  assert.deepEqual(titlesOf(index), ['after', 'also before', 'before']);
  writer.addDocument(titled('next commit'));
  writer.commit();
  assert.equal(titlesOf(index).length, 4);
  writer.waitMergingThreads();
});

test('bulk adds: JSON Lines and arrays, in order, all or nothing', () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addIntegerField('year', { indexed: true, stored: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(30_000_000, 2);
  const first = writer.addDocument(titled('single'));

  // Many lines, so that several threads convert them; a string and a Buffer.
  const lines = [];
  for (let i = 0; i < 20_000; i++) lines.push(JSON.stringify({ title: `line ${i}`, year: i, other: [1, 2] }));
  const text = `${lines.slice(0, 10_000).join('\r\n')}\n\n${lines.slice(10_000).join('\n')}`;
  assert.equal(writer.addJsonLines(text), first + 20_000n);
  assert.equal(writer.addJsonLines(Buffer.from('{"title": "from a buffer"}\n')), first + 20_001n);
  assert.equal(writer.addJsonLines(' \n\n'), null);
  const doc = titled('a Document', 7);
  assert.equal(writer.addDocuments([{ title: 'plain', year: 1999, unknown: 'x' }, doc]), first + 20_003n);
  assert.equal(writer.addDocuments([]), null);

  // A bad line or element: the error names it and nothing of the call is added.
  const cases = [
    [() => writer.addJsonLines(`${lines[0]}\n{"title": "broken"\n`), 'GenericFailure', 'Line 2: The provided string is not valid JSON'],
    [() => writer.addJsonLines(`${lines.join('\n')}\n{"year": "soon"}`), 'GenericFailure',
      'Line 20001: The field \'year\' could not be parsed: Type error. Expected a i64, got "soon"'],
    [() => writer.addJsonLines(42), 'InvalidArg', 'addJsonLines expects a string or a Buffer'],
    [() => writer.addDocuments([{ title: 'ok' }, 'text']), 'ObjectExpected', 'Document 2: Failed to convert JavaScript value `text` into an object'],
    [() => writer.addDocuments([{ title: 'ok' }, { year: 'soon' }]), 'InvalidArg', 'Document 2: Expected I64 type for field year, got unexpected value'],
    // Plain objects convert as Document.fromDict does: exact integers only,
    // and arrays or typed arrays are no documents.
    [() => writer.addDocuments([{ title: 'ok' }, { year: 1999.5 }]), 'InvalidArg',
      'Document 2: Invalid value for field year: Expected an integer, got 1999.5'],
    [() => writer.addDocuments([{ year: 2n ** 63n }]), 'InvalidArg',
      'Document 1: Invalid value for field year: The value 9223372036854775808 is outside the signed 64-bit range'],
    [() => writer.addDocuments([{ year: null }]), 'InvalidArg', 'Document 1: Expected I64 type for field year, got unexpected value'],
    [() => writer.addDocuments([{ title: 'ok' }, ['title']]), 'ObjectExpected',
      'Document 2: A document is an object of field values, not an array'],
    [() => writer.addDocuments([new Uint8Array(4)]), 'ObjectExpected',
      'Document 1: A document is an object of field values, not a typed array'],
    // eslint-disable-next-line no-sparse-arrays
    [() => writer.addDocuments([{ title: 'ok' }, , { title: 'ok' }]), 'ObjectExpected',
      'Document 2: Failed to convert JavaScript value `undefined` into an object'],
  ];
  for (const [fn, code, message] of cases) throwsWith(fn, code, message);

  assert.equal(writer.addDocument(titled('last')), first + 20_004n);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  assert.equal(searcher.numDocs, 20_005);
  assert.deepEqual(titlesOf(index, Query.termQuery(schema, 'year', 1999)), ['line 1999', 'plain']);
  assert.deepEqual(titlesOf(index, Query.termQuery(schema, 'year', 12_345)), ['line 12345']);
  assert.deepEqual(titlesOf(index, Query.termQuery(schema, 'title', 'broken')), []);
  writer.waitMergingThreads();
});

test('addJsonLines refuses a Buffer line that is not UTF-8, naming the line', async () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addJsonField('attrs', { stored: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  const line = (bytes, where) => Buffer.concat([
    Buffer.from(where === 'key' ? '{"attrs": {"k' : where === 'other' ? '{"other": "' : '{"title": "x'),
    Buffer.from(bytes),
    Buffer.from(where === 'key' ? '": 1}}' : '"}'),
  ]);
  const invalid = [
    [0xff], [0x80], [0xc0, 0xaf], [0xe0, 0x80, 0xaf], [0xed, 0xa0, 0x80], [0xed, 0xbf, 0xbf],
    [0xf4, 0x90, 0x80, 0x80], [0xf5, 0x80, 0x80, 0x80], [0xe2, 0x82],
  ];
  for (const bytes of invalid) {
    for (const where of ['value', 'key', 'other']) {
      const text = Buffer.concat([Buffer.from('{"title": "fine"}\n\n'), line(bytes, where), Buffer.from('\n{"title": "after"}\n')]);
      throwsWith(() => writer.addJsonLines(text), 'GenericFailure', 'Line 3: The provided string is not valid JSON');
      await assert.rejects(writer.addJsonLinesAsync(text), (e) => {
        assert.equal(e.message, 'Line 3: The provided string is not valid JSON');
        return true;
      });
    }
  }
  // Well-formed sequences at the edges of the ranges pass and read back as given.
  const valid = [[0xc2, 0x80], [0xed, 0x9f, 0xbf], [0xee, 0x80, 0x80], [0xf0, 0x90, 0x80, 0x80], [0xf4, 0x8f, 0xbf, 0xbf]];
  for (const bytes of valid) writer.addJsonLines(Buffer.concat([line(bytes, 'value'), Buffer.from('\n')]));
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const titles = searcher.search(Query.allQuery(), 10).hits.map((h) => searcher.doc(h.docAddress).getFirst('title')).sort();
  assert.deepEqual(titles, valid.map((b) => `x${Buffer.from(b).toString('utf8')}`).sort());
  assert.ok(!titles.some((t) => t.includes('\ufffd')));
  writer.waitMergingThreads();
});

test('checkIntegrity names corrupt files; a corrupt delete file fails opening its segment', () => {
  const dir = tempDir('index');
  const index = new Index(bookSchema(), dir);
  index.configReader('manual');
  const writer = index.writer(15_000_000, 1);
  for (let i = 0; i < 10; i++) {
    writer.addDocument(titled(`book ${i}`, 2000 + i));
    if (i === 4) writer.commit();
  }
  writer.commit();
  writer.deleteDocumentsByTerm('year', 2002);
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  assert.deepEqual(index.checkIntegrity(), []);

  const files = fs.readdirSync(dir);
  const flip = (name, offset) => {
    const fd = fs.openSync(path.join(dir, name), 'r+');
    const b = Buffer.alloc(1);
    fs.readSync(fd, b, 0, 1, offset);
    b[0] ^= 0x04;
    fs.writeSync(fd, b, 0, 1, offset);
    fs.closeSync(fd);
  };
  const store = files.find((f) => f.endsWith('.store'));
  flip(store, 1);
  assert.deepEqual(index.checkIntegrity(), [store]);
  // Opening stays cheap: it reads footers, not whole bodies.
  index.reload();
  assert.equal(index.searcher().numDocs, 9);

  const del = files.find((f) => f.endsWith('.del'));
  assert.ok(del, 'the delete made a .del file');
  flip(del, 0);
  assert.deepEqual(index.checkIntegrity(), [del, store].sort());
  // Opening the segment again fails (a reload keeps the searcher of an
  // unchanged snapshot, opened before the damage).
  throwsWith(() => Index.open(dir), 'GenericFailure', `Data corrupted: 'Checksum mismatch in file ${del}'`);
  throwsWith(() => index.configReader('manual'), 'GenericFailure',
    `Data corrupted: 'Checksum mismatch in file ${del}'`);

  // A missing file fails its check too.
  const term = files.find((f) => f.endsWith('.term'));
  fs.unlinkSync(path.join(dir, term));
  assert.deepEqual(index.checkIntegrity(), [del, store, term].sort());
});

test('checkIntegrity reads the files on disk, not the maps an open reader holds', () => {
  const dir = tempDir('index');
  const index = new Index(bookSchema(), dir);
  index.configReader('manual');
  const writer = index.writer(15_000_000, 1);
  for (let i = 0; i < 5; i++) writer.addDocument(titled(`book ${i}`, 2000 + i));
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  const searcher = index.searcher();  // maps every file of the segment
  assert.deepEqual(index.checkIntegrity(), []);

  // A damaged copy renamed over the file: the reader's maps keep the old one.
  const store = fs.readdirSync(dir).find((f) => f.endsWith('.store'));
  const bytes = fs.readFileSync(path.join(dir, store));
  bytes[1] ^= 0x04;
  fs.writeFileSync(path.join(dir, `${store}.new`), bytes);
  fs.renameSync(path.join(dir, `${store}.new`), path.join(dir, store));
  assert.deepEqual(index.checkIntegrity(), [store]);
  // The open searcher still reads the file it mapped.
  const titles = searcher.search(Query.allQuery(), 10).hits.map((h) => searcher.doc(h.docAddress).getFirst('title'));
  assert.deepEqual(titles.sort(), ['book 0', 'book 1', 'book 2', 'book 3', 'book 4']);
});

test('a damaged key of a segment in meta.json fails opening instead of reviving deleted documents', () => {
  const dir = tempDir('index');
  const index = new Index(bookSchema(), dir);
  const writer = index.writer(15_000_000, 1);
  for (let i = 0; i < 4; i++) writer.addDocument(titled(`book ${i}`, 2000 + i));
  writer.commit();
  writer.deleteDocumentsByTerm('year', 2001);
  writer.commit();
  writer.waitMergingThreads();
  assert.equal(Index.open(dir).searcher().numDocs, 3);

  const meta = path.join(dir, 'meta.json');
  const text = fs.readFileSync(meta, 'utf8');
  assert.match(text, /"deletes": \{/);
  fs.writeFileSync(meta, text.replace('"deletes"', '"delates"'));
  throwsWith(() => Index.open(dir), 'GenericFailure',
    /^Data corrupted: 'Data corruption \(in file `meta\.json`\): Meta file cannot be deserialized\. unknown field `delates`, expected one of `segment_id`, `max_doc`, `deletes`\. Content: /);
  throwsWith(() => index.checkIntegrity(), 'GenericFailure', /unknown field `delates`/);
  fs.writeFileSync(meta, text.replace(/,\s*"deletes": \{[^}]*\}/, ''));
  throwsWith(() => Index.open(dir), 'GenericFailure', /missing field `deletes`/);
});

test('deletes by term and by query', () => {
  const index = new Index(bookSchema());
  const writer = index.writer(15_000_000, 1);
  for (const [title, year] of [['a', 1999], ['b', 1999], ['c', 2000], ['d', 2001]]) {
    writer.addDocument(titled(title, year));
  }
  writer.commit();
  const stamp = writer.deleteDocumentsByTerm('year', 1999);
  assert.equal(typeof stamp, 'bigint');
  writer.commit();
  assert.deepEqual(titlesOf(index), ['c', 'd']);

  const byQuery = writer.deleteDocumentsByQuery(Query.termQuery(index.schema, 'title', 'd'));
  assert.ok(byQuery > stamp);
  writer.commit();
  assert.deepEqual(titlesOf(index), ['c']);

  throwsWith(() => writer.deleteDocumentsByTerm('yr', 1999), 'InvalidArg',
    "Field 'yr' is not defined in the schema.");
  throwsWith(() => writer.deleteDocumentsByQuery('title:c'), 'InvalidArg',
    'Failed to recover `Query` type from napi value');
  writer.waitMergingThreads();
});

test('a consumed writer refuses every member but garbageCollectFiles', () => {
  const index = new Index(titleSchema());
  const writer = index.writer(15_000_000, 1);
  writer.addDocument(titled('x'));
  writer.commit();
  assert.equal(writer.waitMergingThreads(), undefined);
  const calls = {
    addDocument: () => writer.addDocument(titled('y')),
    addJson: () => writer.addJson('{"title": "y"}'),
    commit: () => writer.commit(),
    rollback: () => writer.rollback(),
    deleteAllDocuments: () => writer.deleteAllDocuments(),
    deleteDocumentsByTerm: () => writer.deleteDocumentsByTerm('title', 'x'),
    deleteDocumentsByQuery: () => writer.deleteDocumentsByQuery(Query.allQuery()),
    waitMergingThreads: () => writer.waitMergingThreads(),
    commitOpstamp: () => writer.commitOpstamp,
  };
  for (const [name, call] of Object.entries(calls)) {
    assert.throws(call, (e) => e.code === 'GenericFailure' && e.message === CONSUMED, name);
  }
  assert.equal(writer.garbageCollectFiles(), undefined);
  assert.deepEqual(titlesOf(index), ['x']);
  // The lock went with it.
  index.writer(15_000_000, 1).waitMergingThreads();
});

test('term conversion by field type', () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addUnsignedField('u', { indexed: true })
    .addIntegerField('i', { indexed: true })
    .addFloatField('f', { indexed: true })
    .addBooleanField('b', { indexed: true })
    .addDateField('d', { indexed: true })
    .addFacetField('cat')
    .addBytesField('raw', { indexed: true })
    .addIpAddrField('ip', { indexed: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  const doc = Document.fromDict({
    title: 'Hello', u: 7, i: -3, f: 2.5, b: true, cat: '/books/fiction', ip: '10.0.0.1',
  }, schema);
  doc.addDate('d', 86_400_000 + 999);  // milliseconds; whole seconds are kept
  doc.addBytes('raw', Buffer.from('abc'));
  writer.addDocument(doc);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const cases = [
    ['title', 'hello', 1], ['title', 'Hello', 0],
    ['u', 7, 1], ['u', '7', 1], ['u', 8, 0],
    ['i', -3, 1], ['i', 3, 0],
    ['f', 2.5, 1], ['f', '2.5', 1], ['f', 2, 0],
    ['b', true, 1], ['b', 1, 1], ['b', false, 0],
    ['d', 86_400, 1], ['d', 86_400_000, 0],
    ['cat', '/books/fiction', 1], ['cat', '/books', 1], ['cat', '/music', 0],
    ['raw', 'abc', 1], ['raw', 'ab', 0],
    ['ip', '10.0.0.1', 1], ['ip', '::ffff:10.0.0.1', 1], ['ip', '10.0.0.2', 0],
  ];
  for (const [field, value, expected] of cases) {
    assert.equal(searcher.docFreq(field, value), expected, `${field} = ${value}`);
    const hits = searcher.search(Query.termQuery(schema, field, value, 'basic')).hits.length;
    assert.equal(hits, expected, `termQuery ${field} = ${value}`);
  }
  throwsWith(() => searcher.docFreq('ip', 'not an ip'), 'InvalidArg', 'Invalid IP address: invalid IP address syntax');
  throwsWith(() => searcher.docFreq('nope', 1), 'InvalidArg', "Field 'nope' is not defined in the schema.");
  assert.ok(Facet.fromString('/books').isPrefixOf(Facet.fromString('/books/fiction')));
  writer.waitMergingThreads();
});

test('registerTokenizer serves fields that name the analyzer', () => {
  const schema = new SchemaBuilder()
    .addTextField('code', { stored: true, tokenizerName: 'keep_case' })
    .build();
  const index = new Index(schema);
  index.registerTokenizer('keep_case', new TextAnalyzerBuilder(TokenizerStatic.whitespace()).build());
  const writer = index.writer(15_000_000, 1);
  const doc = new Document();
  doc.addText('code', 'Alpha-1 BETA');
  writer.addDocument(doc);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  assert.equal(searcher.docFreq('code', 'Alpha-1'), 1);
  assert.equal(searcher.docFreq('code', 'BETA'), 1);
  assert.equal(searcher.docFreq('code', 'alpha'), 0);
  throwsWith(() => index.registerTokenizer('x', TokenizerStatic.whitespace()), 'InvalidArg',
    'Failed to recover `TextAnalyzer` type from napi value');
  writer.waitMergingThreads();
});

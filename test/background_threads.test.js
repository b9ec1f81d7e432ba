'use strict';
// An Index made with `backgroundThreads: false`: nothing starts a thread,
// the same operations give the same files on every run, and searches answer
// as over an index written with threads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tempDir } = require('./helpers.js');
const { Index, SchemaBuilder, Document, Query, MultiSearcher } = require('../lib');

const LIB = path.join(__dirname, '..', 'lib');
const hasProc = fs.existsSync('/proc/self/task');

function bookSchema() {
  return new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addIntegerField('year', { indexed: true, stored: true, fast: true })
    .build();
}

const WORDS = ['old', 'man', 'sea', 'fish', 'boat', 'storm', 'harbor', 'net', 'salt', 'tide'];
function title(i) {
  return `${WORDS[i % 10]} ${WORDS[Math.floor(i / 10) % 10]} ${WORDS[(i * 7 + 3) % 10]} book ${i}`;
}

// The same history every time: several commits (the merge policy merges),
// single and bulk adds, JSON and JSON lines, deletes, and a final wait.
function writeHistory(index) {
  const writer = index.writer();
  let n = 0;
  for (let commit = 0; commit < 10; commit++) {
    for (let i = 0; i < 60; i++, n++) {
      if (i % 2) {
        writer.addJson(JSON.stringify({ title: title(n), year: 1900 + (n % 120) }));
      } else {
        const doc = new Document();
        doc.addText('title', title(n));
        doc.addInteger('year', 1900 + (n % 120));
        writer.addDocument(doc);
      }
    }
    if (commit % 4 === 3) writer.deleteDocumentsByTerm('title', WORDS[commit]);
    writer.commit();
  }
  const lines = [];
  for (let i = 0; i < 40; i++, n++) lines.push(JSON.stringify({ title: title(n), year: 2000 + i }));
  writer.addJsonLines(lines.join('\n') + '\n');
  writer.commit();
  writer.waitMergingThreads();
}

// Every file of the folder but the lock files, by name.
function folderFiles(dir) {
  const files = {};
  for (const name of fs.readdirSync(dir).sort()) {
    if (name.endsWith('.lock')) continue;
    files[name] = fs.readFileSync(path.join(dir, name));
  }
  return files;
}

test('two runs of the same operations write byte-identical files', () => {
  const runs = [];
  for (let run = 0; run < 2; run++) {
    const dir = tempDir('inline');
    writeHistory(new Index(bookSchema(), dir, null, { backgroundThreads: false }));
    runs.push(folderFiles(dir));
  }
  const [a, b] = runs;
  assert.ok(Object.keys(a).some((name) => name.endsWith('.store')), 'segments were written');
  assert.deepEqual(Object.keys(a), Object.keys(b));
  for (const name of Object.keys(a)) assert.ok(a[name].equals(b[name]), `${name} differs between runs`);
});

test('searches over an inline index equal those over a threaded one', async () => {
  const inline = new Index(bookSchema(), tempDir('inline'), null, { backgroundThreads: false });
  const threaded = new Index(bookSchema(), tempDir('inline'));
  writeHistory(inline);
  writeHistory(threaded);
  threaded.reload();
  const queries = [
    'sea', 'sea AND fish', 'sea OR storm', 'boat -harbor', '"old man"', 'year:[1950 TO 1990]',
    '+sea +book', 'salt~1', 'book',
  ];
  // Every hit with its score and stored document, and the top ten's scores;
  // addresses (and the order of equal scores) may differ, the threaded
  // writer's segments not being the same, so they are not compared.
  function answer(index, text) {
    const searcher = index.searcher();
    const query = index.parseQuery(text, ['title']);
    const top = searcher.search(query, 10).hits.map((h) => h.score);
    const result = searcher.search(query, 1000, true);
    const hits = result.hits.map((h) => ({ score: h.score, doc: searcher.doc(h.docAddress).toDict() }));
    hits.sort((x, y) => y.score - x.score || String(x.doc.title).localeCompare(String(y.doc.title)));
    return { count: result.count, top, hits, docs: searcher.numDocs };
  }
  for (const text of queries) {
    const a = answer(inline, text);
    assert.ok(a.count > 0, `${text} finds something`);
    assert.deepEqual(a, answer(threaded, text), text);
  }
  // The async twins run on the calling thread here and settle later.
  const searcher = inline.searcher();
  const query = inline.parseQuery('sea', ['title']);
  let settled = false;
  const pending = searcher.searchAsync(query, 10, true).then((r) => { settled = true; return r; });
  await Promise.resolve();
  assert.equal(settled, false, 'settles in a later turn, not within the call');
  assert.deepEqual((await pending).count, searcher.search(query, 10, true).count);
  const multi = new MultiSearcher([inline.searcher(), threaded.searcher()]);
  assert.equal(multi.search(query, 10, true).count, 2 * answer(inline, 'sea').count);
});

test('an inline index in memory follows its commits too', () => {
  const index = new Index(bookSchema(), null, null, { backgroundThreads: false });
  const writer = index.writer();
  writer.addJson('{"title": "sea"}');
  writer.commit();
  assert.equal(index.searcher().numDocs, 1);
  writer.addJson('{"title": "salt"}');
  writer.deleteDocumentsByTerm('title', 'sea');
  writer.commit();
  assert.deepEqual(index.searcher().search(Query.allQuery(), 10).hits.length, 1);
});

test('an inline index follows its own commits without polling and reloads on request', async () => {
  const dir = tempDir('inline');
  const index = new Index(bookSchema(), dir, null, { backgroundThreads: false });
  const writer = index.writer();
  const doc = new Document();
  doc.addText('title', 'the old man and the sea');
  writer.addDocument(doc);
  assert.equal(index.searcher().numDocs, 0);
  writer.commit();
  assert.equal(index.searcher().numDocs, 1, 'seen when commit() returns');
  const opened = Index.open(dir, { backgroundThreads: false });
  assert.equal(opened.searcher().numDocs, 1);
  writer.addDocument(doc);
  assert.equal(await writer.commitAsync() > 0n, true);
  assert.equal(index.searcher().numDocs, 2);
  const reopened = await Index.openAsync(dir, { backgroundThreads: false });
  assert.equal(reopened.searcher().numDocs, 2);
  await writer.waitMergingThreadsAsync();
  // Another process's commit: no poll brings it in; reload() does.
  const child = spawnSync(process.execPath, ['-e', `
    const { Index } = require(${JSON.stringify(LIB)});
    const writer = Index.open(${JSON.stringify(dir)}).writer();
    writer.addJson('{"title": "from another process"}');
    writer.commit();
    writer.waitMergingThreads();
  `], { encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  await new Promise((resolve) => setTimeout(resolve, 700));  // longer than a poll interval
  assert.equal(index.searcher().numDocs, 2);
  index.reload();
  assert.equal(index.searcher().numDocs, 3);
  for (const make of [() => new Index(bookSchema(), null, null, { backgroundThreads: 'no' }),
    () => Index.open(dir, { backgroundThreads: 0 })]) {
    assert.throws(make, (e) => e.code === 'BooleanExpected' &&
      /into a boolean on IndexSettings\.backgroundThreads$/.test(e.message));
  }
});

// Counted in a process of its own, so that no other test's threads (the
// libuv pool, the search lane) come or go meanwhile. With `inline` false the
// same script must see threads start, or the count would prove nothing.
function threadsDuring(inline) {
  const script = `
    const fs = require('node:fs');
    const { Index, SchemaBuilder, Document, Query, MultiSearcher } = require(${JSON.stringify(LIB)});
    const threads = () => fs.readdirSync('/proc/self/task').length;
    const counts = [threads()];
    const schema = new SchemaBuilder().addTextField('title', { stored: true }).build();
    const options = ${inline ? "{ backgroundThreads: false }" : 'null'};
    const dir = ${JSON.stringify(tempDir('inline'))};
    const index = new Index(schema, dir, null, options);
    const writer = index.writer(60000000, 4);
    counts.push(threads());
    for (let c = 0; c < 9; c++) {
      for (let i = 0; i < 50; i++) writer.addJson(JSON.stringify({ title: 'sea ' + c + ' ' + i }));
      writer.commit();
      counts.push(threads());
    }
    writer.addJsonLines('{"title": "one"}\\n{"title": "two"}\\n');
    const searcher = index.searcher();
    const hits = searcher.search(Query.termQuery(schema, 'title', 'sea'), 5).hits;
    searcher.doc(hits[0].docAddress);
    counts.push(threads());
    (async () => {
      await searcher.searchAsync(Query.termQuery(schema, 'title', 'sea'), 5);
      await searcher.docsAsync(hits.map((h) => h.docAddress));
      await writer.commitAsync();
      const opened = await Index.openAsync(dir, options);
      const multi = new MultiSearcher([index.searcher(), opened.searcher()]);
      multi.search(Query.termQuery(schema, 'title', 'sea'), 5);
      await multi.searchAsync(Query.termQuery(schema, 'title', 'sea'), 5);
      counts.push(threads());
      writer.waitMergingThreads();
      counts.push(threads());
      process.stdout.write(JSON.stringify(counts));
    })();
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('with backgroundThreads false nothing starts a thread',
  { skip: (!hasProc && 'needs /proc/self/task') || (require('../lib').runtime === 'wasm' && 'the WebAssembly build has no threads') }, () => {
  const inline = threadsDuring(true);
  assert.deepEqual(inline, inline.map(() => inline[0]), `thread counts: ${inline}`);
  const threaded = threadsDuring(false);
  assert.ok(Math.max(...threaded) > threaded[0], `the threaded run starts threads: ${threaded}`);
});

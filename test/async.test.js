'use strict';
// The Promise-returning twins: same results and same errors as the
// synchronous calls, JavaScript objects kept alive while pending, and the
// writer's behaviour while an asynchronous call uses it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { tempDir } = require('./helpers.js');
const { Index, SchemaBuilder, Document, Query } = require('../lib');

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

function books() {
  return new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addUnsignedField('rating', { indexed: true, fast: true })
    .build();
}

function fill(writer, schema, n, from = 0) {
  for (let i = from; i < from + n; i++) {
    writer.addDocument(Document.fromDict({ title: `book ${i} ${i % 3 ? 'sea' : 'land'}`, rating: i % 10 }, schema));
  }
}

// The error a function throws (synchronously), for comparison with a rejection.
function thrown(fn) {
  try {
    fn();
  } catch (e) {
    return e;
  }
  assert.fail('did not throw');
}

async function rejection(promise) {
  assert.ok(promise instanceof Promise, 'returns a promise');
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('did not reject');
}

test('commitAsync, searchAsync, openAsync and waitMergingThreadsAsync give what the sync calls give', async (t) => {
  const dir = tempDir('async', t);
  const schema = books();
  const index = new Index(schema, dir);
  const writer = index.writer(30_000_000, 2);
  fill(writer, schema, 500);
  const stamp = await writer.commitAsync();
  assert.equal(typeof stamp, 'bigint');
  assert.equal(stamp, writer.commitOpstamp);
  fill(writer, schema, 100, 500);
  assert.ok((await writer.commitAsync()) > stamp);

  index.reload();
  const searcher = index.searcher();
  const queries = [
    [Query.termQuery(schema, 'title', 'sea'), 7],
    [Query.allQuery(), 5, true, 'rating'],
    [Query.booleanQuery([{ occur: 0, query: Query.termQuery(schema, 'title', 'land') }]), 3, false],
    [Query.termQuery(schema, 'title', 'sea'), 4, true, null, 10],
  ];
  for (const args of queries) {
    assert.deepEqual(await searcher.searchAsync(...args), searcher.search(...args));
  }
  const ratings = { r: { terms: { field: 'rating' }, aggs: { top: { max: { field: 'rating' } } } } };
  const sea = Query.termQuery(schema, 'title', 'sea');
  assert.equal(await searcher.aggregateAsync(sea, ratings), searcher.aggregate(sea, ratings));
  assert.deepEqual(await searcher.aggregateObjectAsync(sea, JSON.stringify(ratings)),
    searcher.aggregateObject(sea, ratings));

  await writer.waitMergingThreadsAsync();
  const opened = await Index.openAsync(dir);
  assert.ok(opened instanceof Index);
  assert.equal(opened.searcher().numDocs, 600);
  // The lock was released: a new writer can be made.
  opened.writer(15_000_000, 1).waitMergingThreads();
});

test('rejections carry the same message and code as the synchronous errors', async (t) => {
  const schema = books();
  const index = new Index(schema);
  const filler = index.writer(15_000_000, 1);
  fill(filler, schema, 3);
  filler.commit();
  filler.waitMergingThreads();
  index.reload();
  const searcher = index.searcher();
  const missing = path.join(tempDir('async', t), 'none');
  const consumed = index.writer(15_000_000, 1);
  consumed.waitMergingThreads();
  const cases = [
    ['open of a missing folder', () => Index.open(missing), () => Index.openAsync(missing)],
    ['open with a non-string path', () => Index.open(42), () => Index.openAsync(42)],
    ['search with a fractional limit', () => searcher.search(Query.allQuery(), 1.5),
      () => searcher.searchAsync(Query.allQuery(), 1.5)],
    ['search with a non-query', () => searcher.search({}), () => searcher.searchAsync({})],
    ['order by a missing fast field', () => searcher.search(Query.allQuery(), 3, true, 'title'),
      () => searcher.searchAsync(Query.allQuery(), 3, true, 'title')],
    ['commit of a consumed writer', () => consumed.commit(), () => consumed.commitAsync()],
    ['wait of a consumed writer', () => consumed.waitMergingThreads(), () => consumed.waitMergingThreadsAsync()],
    ['method on a foreign receiver', () => searcher.search.call({}, Query.allQuery()),
      () => searcher.searchAsync.call({}, Query.allQuery())],
    ['aggregation that is not JSON', () => searcher.aggregate(Query.allQuery(), '{'),
      () => searcher.aggregateAsync(Query.allQuery(), '{')],
    ['aggregation over a field that is not fast',
      () => searcher.aggregate(Query.allQuery(), { t: { terms: { field: 'title' } } }),
      () => searcher.aggregateObjectAsync(Query.allQuery(), { t: { terms: { field: 'title' } } })],
    ['aggregation with a non-query', () => searcher.aggregate({}, {}), () => searcher.aggregateAsync({}, {})],
  ];
  for (const [name, sync, async] of cases) {
    const expected = thrown(sync);
    const actual = await rejection(async());
    assert.ok(actual instanceof Error, name);
    assert.equal(actual.message, expected.message, name);
    assert.equal(actual.code, expected.code, name);
  }
  // A limit of 0 is no error: the count alone, in both forms.
  assert.deepEqual(await searcher.searchAsync(Query.allQuery(), 0), searcher.search(Query.allQuery(), 0));
});

// The add-on's test-only hooks (binding/test_hooks.h) make a C++ exception
// in each step of an asynchronous call; each must reject, never end the
// process.
test('a C++ exception in any step of an asynchronous call rejects with a coded error',
  { skip: require('../lib').runtime === 'wasm' && 'the WebAssembly build has no C++ exceptions' }, async () => {
  const hooks = require('../lib').__testHooks;
  const messages = {
    bad_alloc: 'Out of memory',
    error: "Internal error: 'thrown by a test hook'",
    other: "Internal error: 'unknown exception'",
  };
  // arguments: while converting on the JavaScript thread; work: on the pool
  // thread through RunAsync; raw-work: from a job queued directly; settle:
  // back on the JavaScript thread.
  // Both lanes: the libuv pool and the search threads.
  for (const lane of ['pool', 'search']) {
    for (const stage of ['arguments', 'work', 'raw-work', 'settle']) {
      for (const [kind, message] of Object.entries(messages)) {
        await assert.rejects(hooks.asyncThrow(stage, kind, lane), { code: 'GenericFailure', message },
          `${lane} ${stage} ${kind}`);
      }
    }
    assert.equal(await hooks.asyncThrow('none', 'error', lane), 'ok');
  }
  // Failures in the middle of a batch of the search lane reject only their
  // own calls.
  const mixed = await Promise.allSettled(Array.from({ length: 300 }, (_, i) =>
    hooks.asyncThrow(['none', 'work', 'settle'][i % 3], 'error', 'search')));
  mixed.forEach((r, i) => {
    if (i % 3 === 0) assert.deepEqual(r, { status: 'fulfilled', value: 'ok' }, `call ${i}`);
    else assert.equal(r.reason.message, messages.error, `call ${i}`);
  });
  // Pending asynchronous calls of the API still work afterwards.
  const index = new Index(books());
  const writer = index.writer(15_000_000, 1);
  fill(writer, index.schema, 2);
  assert.equal(typeof await writer.commitAsync(), 'bigint');
});

test('objects stay alive until the promise settles', async () => {
  const schema = books();
  const index = new Index(schema);
  // Neither the writer nor the searcher has a JavaScript reference left
  // while their calls are pending.
  const committed = (() => {
    const writer = index.writer(15_000_000, 1);
    fill(writer, schema, 2000);
    return writer.commitAsync();
  })();
  gc();
  assert.equal(typeof (await committed), 'bigint');
  index.reload();
  const found = (() => index.searcher().searchAsync(Query.termQuery(schema, 'title', 'sea'), 3))();
  gc();
  assert.equal((await found).count, 1333);
});

test('while commitAsync is pending every other writer call fails clearly, then works again', async () => {
  const schema = books();
  const index = new Index(schema);
  const writer = index.writer(30_000_000, 2);
  fill(writer, schema, 3000);
  const pending = writer.commitAsync();
  const message = (method) => `IndexWriter.${method}() cannot run while commitAsync() is pending; await it first`;
  const calls = [
    ['addDocument', () => writer.addDocument(new Document())],
    ['addJson', () => writer.addJson('{"title": "x"}')],
    ['commit', () => writer.commit()],
    ['rollback', () => writer.rollback()],
    ['deleteAllDocuments', () => writer.deleteAllDocuments()],
    ['deleteDocumentsByTerm', () => writer.deleteDocumentsByTerm('title', 'sea')],
    ['deleteDocumentsByQuery', () => writer.deleteDocumentsByQuery(Query.allQuery())],
    ['garbageCollectFiles', () => writer.garbageCollectFiles()],
    ['waitMergingThreads', () => writer.waitMergingThreads()],
    ['addJsonLines', () => writer.addJsonLines('{"title": "x"}\n')],
    ['addDocuments', () => writer.addDocuments([{ title: 'x' }])],
  ];
  for (const [method, call] of calls) {
    assert.throws(call, { code: 'GenericFailure', message: message(method) }, method);
  }
  for (const [method, call] of [['commitAsync', () => writer.commitAsync()],
    ['addJsonLinesAsync', () => writer.addJsonLinesAsync('{"title": "x"}\n')],
    ['waitMergingThreadsAsync', () => writer.waitMergingThreadsAsync()]]) {
    const e = await rejection(call());
    assert.equal(e.message, message(method));
    assert.equal(e.code, 'GenericFailure');
  }
  assert.equal(typeof writer.commitOpstamp, 'bigint');  // reading stays allowed
  const stamp = await pending;
  assert.equal(writer.commitOpstamp, stamp);

  // Settled: the writer works again, and nothing queued before was lost.
  fill(writer, schema, 500, 3000);
  assert.ok((await writer.commitAsync()) > stamp);
  index.reload();
  assert.equal(index.searcher().numDocs, 3500);
  // waitMergingThreadsAsync consumes the writer at once.
  const wait = writer.waitMergingThreadsAsync();
  assert.throws(() => writer.addDocument(new Document()), { message: 'IndexWriter was consumed and no longer in a valid state' });
  await wait;
});

test('many concurrent searches match the synchronous results', async () => {
  const schema = books();
  const index = new Index(schema);
  const writer = index.writer(30_000_000, 2);
  for (let round = 0; round < 4; round++) {
    fill(writer, schema, 1000, round * 1000);
    writer.commit();  // several segments
  }
  index.reload();
  const searcher = index.searcher();
  const queries = [];
  for (let i = 0; i < 200; i++) {
    queries.push(i % 2 ? Query.termQuery(schema, 'title', String(i)) : Query.termQuery(schema, 'title', 'sea'));
  }
  const results = await Promise.all(queries.map((q, i) => searcher.searchAsync(q, 1 + (i % 20))));
  results.forEach((r, i) => assert.deepEqual(r, searcher.search(queries[i], 1 + (i % 20))));
});

// Searches, pages, documents and aggregations share the search threads;
// many in flight at once settle in batches, each with its own outcome.
test('hundreds of mixed calls in flight on the search threads each settle with their own result', async () => {
  const schema = books();
  const index = new Index(schema);
  const writer = index.writer(30_000_000, 2);
  fill(writer, schema, 3000);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const sea = Query.termQuery(schema, 'title', 'sea');
  const ratings = JSON.stringify({ r: { terms: { field: 'rating' } } });
  const calls = [];
  for (let i = 0; i < 600; i++) {
    const q = Query.termQuery(schema, 'title', String(i));
    switch (i % 6) {
      case 0: calls.push([() => searcher.search(q, 1 + (i % 7)), () => searcher.searchAsync(q, 1 + (i % 7))]); break;
      case 1: calls.push([() => searcher.search(sea, 5, true, 'rating', i % 50), () => searcher.searchAsync(sea, 5, true, 'rating', i % 50)]); break;
      case 2: {
        const addresses = searcher.search(q, 3).hits.map((h) => h.docAddress);
        calls.push([() => searcher.docs(addresses).map((d) => d.toDict()),
          () => searcher.docsAsync(addresses).then((docs) => docs.map((d) => d.toDict()))]);
        break;
      }
      case 3: calls.push([() => searcher.aggregate(q, ratings), () => searcher.aggregateAsync(q, ratings)]); break;
      // A missing document fails in the work step: its rejection must not
      // disturb the calls settled in the same batch.
      case 4: calls.push([() => searcher.docs([{ segmentOrd: 0, doc: 100000 + i }]),
        () => searcher.docsAsync([{ segmentOrd: 0, doc: 100000 + i }])]); break;
      default: calls.push([() => searcher.page(q, { limit: 2, fields: ['title'] }),
        () => searcher.pageAsync(q, { limit: 2, fields: ['title'] })]);
    }
  }
  const outcomes = await Promise.allSettled(calls.map(([, run]) => run()));
  outcomes.forEach((outcome, i) => {
    const [sync] = calls[i];
    let expected;
    try {
      expected = { status: 'fulfilled', value: sync() };
    } catch (e) {
      expected = { status: 'rejected', message: e.message, code: e.code };
    }
    if (expected.status === 'rejected') {
      assert.equal(outcome.status, 'rejected', `call ${i}`);
      assert.deepEqual({ status: 'rejected', message: outcome.reason.message, code: outcome.reason.code }, expected,
        `call ${i}`);
    } else if (i % 6 === 5) {
      const view = (p) => ({ count: p.count, hits: p.hits.map((h) => [h.score, h.docAddress, h.doc.toDict()]) });
      assert.deepEqual(view(outcome.value), view(expected.value), `call ${i}`);
    } else {
      assert.deepEqual(outcome, expected, `call ${i}`);
    }
  });
  assert.ok(outcomes.some((o) => o.status === 'rejected'), 'some calls fail');
});

// A process with nothing but a pending search must wait for it, and one
// whose searches are done must exit; a worker ended with searches pending
// must not take the process down.
test('pending searches keep the process alive, finished ones let it exit, workers end cleanly', (t) => {
  const { execFileSync } = require('node:child_process');
  const lib = JSON.stringify(path.join(__dirname, '..', 'lib'));
  const script = `
    const { Index, SchemaBuilder, Document, Query } = require(${lib});
    const { Worker, isMainThread, parentPort } = require('node:worker_threads');
    const schema = new SchemaBuilder().addTextField('title', { stored: true }).build();
    const index = new Index(schema);
    const writer = index.writer(15_000_000, 1);
    for (let i = 0; i < 500; i++) writer.addDocument(Document.fromDict({ title: 'sea ' + i }, schema));
    writer.commit();
    index.reload();
    const searcher = index.searcher();
    const q = Query.termQuery(schema, 'title', 'sea');
    if (isMainThread) {
      const worker = new Worker(__filename);
      worker.once('message', () => {
        worker.terminate().then(() => {
          searcher.searchAsync(q, 3).then((r) => console.log('count', r.count));
        });
      });
    } else {
      for (let i = 0; i < 200; i++) searcher.searchAsync(q, 10);
      parentPort.postMessage('searching');
    }`;
  const file = path.join(tempDir('async', t), 'pending.js');
  fs.writeFileSync(file, script);
  const out = execFileSync(process.execPath, [file], { encoding: 'utf8', timeout: 20_000 });
  assert.equal(out.trim(), 'count 500');
});

test('addJsonLinesAsync adds what addJsonLines adds and rejects as it throws', async () => {
  const schema = books();
  const lines = Array.from({ length: 300 }, (_, i) => JSON.stringify({ title: `line ${i} sea`, rating: i % 10 })).join('\n');
  const counts = [];
  for (const viaAsync of [false, true]) {
    const index = new Index(schema);
    const writer = index.writer(30_000_000, 2);
    const text = Buffer.from(lines);
    const last = viaAsync ? writer.addJsonLinesAsync(text) : writer.addJsonLines(text);
    if (viaAsync) text.fill(0);  // the call copied the text: changing the Buffer changes nothing
    assert.equal(typeof (await last), 'bigint');
    await writer.commitAsync();
    index.reload();
    counts.push(index.searcher().search(Query.termQuery(schema, 'title', 'sea'), 1, true).count);
  }
  assert.deepEqual(counts, [300, 300]);
  const writer = new Index(schema).writer(15_000_000, 1);
  const bad = '{"title": "ok"}\n{"title": \n';
  const expected = thrown(() => writer.addJsonLines(bad));
  const actual = await rejection(writer.addJsonLinesAsync(bad));
  assert.equal(actual.message, expected.message);
  assert.equal(actual.code, expected.code);
  assert.equal(await writer.addJsonLinesAsync(''), null);
});

'use strict';
// One snapshot, one Searcher: asking again for the searcher of an unchanged
// index (reloads included) gives the same object, so a loop that never
// yields to the event loop (where finalisers run) makes no garbage; the
// same holds on worker threads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { tempDir } = require('./helpers.js');
const { Index, SchemaBuilder } = require('../lib');

// An index of three segments in a folder.
function threeCommits() {
  const dir = tempDir('searchers');
  const schema = new SchemaBuilder().addTextField('title', { stored: true }).build();
  const index = new Index(schema, dir);
  const writer = index.writer(15_000_000, 1);
  for (let i = 0; i < 3; i++) {
    writer.addJson(JSON.stringify({ title: `document ${i}` }));
    writer.commit();
  }
  return { dir, index, writer };
}

const hasMaps = fs.existsSync('/proc/self/maps');
const mapCount = () => (hasMaps ? fs.readFileSync('/proc/self/maps', 'utf8').split('\n').length : 0);

test('an unchanged snapshot is served by the same Searcher', () => {
  const { index, writer } = threeCommits();
  index.configReader('manual');
  const first = index.searcher();
  assert.equal(index.searcher(), first);
  index.reload();
  assert.equal(index.searcher(), first);
  // A commit without operations rewrites meta.json, not the snapshot.
  writer.commit();
  index.reload();
  assert.equal(index.searcher(), first);
  writer.addJson(JSON.stringify({ title: 'one more' }));
  writer.commit();
  index.reload();
  const second = index.searcher();
  assert.notEqual(second, first);
  assert.equal(first.numDocs, 3);
  assert.equal(second.numDocs, 4);
  assert.equal(index.searcher(), second);
  writer.waitMergingThreads();
});

// Measured: 300,000 calls took 54 MB when every call made a new Searcher,
// 4 MB with one per snapshot.
test('a loop of searchers and reloads that never yields stays within bounds', () => {
  const { index, writer } = threeCommits();
  writer.waitMergingThreads();
  const rss = process.memoryUsage().rss;
  const maps = mapCount();
  for (let i = 0; i < 300_000; i++) {
    if (i % 10 === 0) index.reload();
    assert.equal(index.searcher().numDocs, 3);
  }
  const grown = (process.memoryUsage().rss - rss) / 1e6;
  assert.ok(grown < 32, `RSS grew by ${grown.toFixed(1)} MB`);
  assert.ok(mapCount() - maps < 32, `maps: ${maps} -> ${mapCount()}`);
});

test('worker threads reloading in a tight loop stay within bounds', async () => {
  const { dir, writer } = threeCommits();
  writer.waitMergingThreads();
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const fs = require('node:fs');
    const { Index } = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
    const mapCount = () => (workerData.hasMaps ? fs.readFileSync('/proc/self/maps', 'utf8').split('\\n').length : 0);
    const index = Index.open(workerData.dir);
    const first = index.searcher();
    const rss = process.memoryUsage().rss;
    const maps = mapCount();
    let same = true;
    for (let i = 0; i < 20000; i++) {
      index.reload();
      same = same && index.searcher() === first;
    }
    parentPort.postMessage({ same, grown: (process.memoryUsage().rss - rss) / 1e6, maps: mapCount() - maps });
  `;
  for (let k = 0; k < 2; k++) {
    const result = await new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true, workerData: { dir, hasMaps } });
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    assert.equal(result.same, true);
    assert.ok(result.grown < 32, `RSS grew by ${result.grown.toFixed(1)} MB`);
    assert.ok(result.maps < 32, `maps grew by ${result.maps}`);
  }
});

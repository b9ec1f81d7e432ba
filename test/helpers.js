'use strict';
// Fixtures shared by the JavaScript tests.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { removeDir } = require('./fixtures/remove-dir.js');
const { Index, Document } = require('../lib');

// A new empty folder "quarnel-NAME-..." in the system's temporary folder,
// removed when `t` ends (a test context; by default the test file).
function tempDir(name, t = test) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `quarnel-${name}-`));
  t.after(() => removeDir(dir));
  return dir;
}

// Indexes `docs` into a new index of `schema` and returns
// { index, searcher, writer }: the searcher sees every document.
//
// `docs` is any iterable (an array, a generator); each item is a Document or
// a plain object given to Document.fromDict with the schema, and is added
// with addDocument. Options:
//   dir          the index folder (default: an index in memory)
//   heap         the writer's memory budget (default 15,000,000 bytes)
//   threads      its indexing threads (default 1)
//   commitAfter  positions of documents after which to commit as well, one
//                segment each (the last commit follows the last document)
//   tokenizers   { name: TextAnalyzer } registered before the writer opens
//   keepWriter   return the writer open, for a test that goes on writing;
//                otherwise it is finished (waitMergingThreads) and `writer`
//                is undefined
function indexDocuments(schema, docs, options = {}) {
  const { dir, heap = 15_000_000, threads = 1, commitAfter = [], tokenizers = {}, keepWriter = false } = options;
  const index = dir === undefined ? new Index(schema) : new Index(schema, dir);
  for (const [name, analyzer] of Object.entries(tokenizers)) index.registerTokenizer(name, analyzer);
  const writer = index.writer(heap, threads);
  const cuts = new Set(commitAfter);
  let i = 0;
  for (const d of docs) {
    writer.addDocument(d instanceof Document ? d : Document.fromDict(d, schema));
    if (cuts.has(i++)) writer.commit();
  }
  writer.commit();
  if (!keepWriter) writer.waitMergingThreads();
  index.reload();
  return { index, searcher: index.searcher(), writer: keepWriter ? writer : undefined };
}

module.exports = { indexDocuments, tempDir };

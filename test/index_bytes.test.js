'use strict';
// An index as one byte array: toBytes writes the last commit, fromBytes
// opens it in memory with the same search results, writable; bytes that
// toBytes did not write are refused with a clear error, never trusted.
const test = require('node:test');
const assert = require('node:assert/strict');
const { tempDir } = require('./helpers.js');
const { Index, SchemaBuilder, Document } = require('../lib');

function schema() {
  return new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body')
    .addUnsignedField('rank', { indexed: true, fast: true, stored: true })
    .addFacetField('shelf')
    .build();
}

const WORDS = ['sea', 'salt', 'ship', 'storm', 'harbour', 'rope', 'sail', 'tide'];

function book(i) {
  return {
    title: `book ${i} ${WORDS[i % WORDS.length]}`,
    body: Array.from({ length: 3 + (i % 5) }, (_, k) => WORDS[(i * 3 + k) % WORDS.length]).join(' '),
    rank: (i * 37) % 101,
    shelf: `/s${i % 3}`,
  };
}

// An index on disk over three commits, with deletes, so that the bytes
// carry several segments and a deletes file.
function diskIndex() {
  const s = schema();
  const index = new Index(s, tempDir('bytes'));
  const writer = index.writer(15_000_000, 1);
  for (let i = 0; i < 90; i++) {
    writer.addDocument(Document.fromDict(book(i), s));
    if (i % 30 === 29) writer.commit();
  }
  writer.deleteDocumentsByTerm('rank', 0);
  writer.deleteDocumentsByTerm('rank', 37);
  writer.commit();
  index.reload();
  return { schema: s, index, writer };
}

// What a search gives, in a form to compare across indexes.
function results(index) {
  const searcher = index.searcher();
  const out = { numDocs: searcher.numDocs, queries: {} };
  for (const text of ['sea', 'ship AND storm', 'title:"book 1"', 'rank:[10 TO 50]', 'sail OR tide -rope']) {
    const r = searcher.search(index.parseQuery(text, ['title', 'body']), 20, true);
    out.queries[text] = {
      count: r.count,
      hits: r.hits.map((h) => [h.score, searcher.doc(h.docAddress).toDict()]),
    };
  }
  out.agg = searcher.aggregate(index.parseQuery('*', ['title']), { ranks: { histogram: { field: 'rank', interval: 25 } } });
  return out;
}

test('fromBytes(toBytes()) searches like the index it came from, and can be written to', async () => {
  const { schema: s, index, writer } = diskIndex();
  // Not committed: not in the bytes.
  writer.addDocument(Document.fromDict({ title: 'uncommitted sea', body: 'sea', rank: 5, shelf: '/s0' }, s));

  const bytes = index.toBytes();
  assert.ok(bytes instanceof Uint8Array);
  assert.deepEqual(await index.toBytesAsync(), bytes);

  const copy = Index.fromBytes(bytes);
  assert.deepEqual(results(copy), results(index));
  assert.deepEqual(results(Index.fromBytes(bytes, { backgroundThreads: false })), results(index));
  assert.equal(copy.searcher().numDocs, 88);
  assert.deepEqual(copy.checkIntegrity(), []);

  // The copy is an index of its own: writing to it leaves the original alone,
  // and its own bytes round-trip again.
  const copyWriter = copy.writer(15_000_000, 1);
  copyWriter.addDocument(Document.fromDict(book(1000), s));
  copyWriter.commit();
  copy.reload();
  assert.equal(copy.searcher().numDocs, 89);
  assert.equal(index.searcher().numDocs, 88);
  const again = Index.fromBytes(copy.toBytes());
  assert.deepEqual(results(again), results(copy));
  writer.rollback();
});

test('the bytes of an index with no commit yet open as an empty index', () => {
  const s = schema();
  const copy = Index.fromBytes(new Index(s).toBytes());
  assert.equal(copy.searcher().numDocs, 0);
  assert.equal(copy.schema.toJSON(), s.toJSON());
});

// ---------------------------------------------------------------- malformed bytes

// CRC-32 (IEEE), to rebuild containers with a valid checksum.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function parse(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const version = view.getUint32(8, true);
  const count = view.getUint32(12, true);
  let at = 16;
  const files = [];
  for (let i = 0; i < count; i++) {
    const nameLength = view.getUint32(at, true);
    const name = Buffer.from(bytes.subarray(at + 4, at + 4 + nameLength)).toString('utf8');
    at += 4 + nameLength;
    const size = Number(view.getBigUint64(at, true));
    files.push({ name, content: bytes.subarray(at + 8, at + 8 + size) });
    at += 8 + size;
  }
  return { version, files };
}

function build({ version = 1, files, magic = 'QRNLIDX\0', count = files.length }) {
  const parts = [Buffer.from(magic, 'latin1')];
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v); return b; };
  const u64 = (v) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); return b; };
  parts.push(u32(version), u32(count));
  for (const f of files) {
    const name = Buffer.from(f.name, 'utf8');
    parts.push(u32(name.length), name, u64(f.content.length), Buffer.from(f.content));
  }
  const body = Buffer.concat(parts);
  return new Uint8Array(Buffer.concat([body, u32(crc32(body))]));
}

test('bytes that toBytes did not write throw a data-corruption error and open nothing', () => {
  const { index } = diskIndex();
  const good = index.toBytes();
  const { files } = parse(good);
  assert.deepEqual(Index.fromBytes(build({ files })).searcher().numDocs, 88, 'the rebuilt container is valid');
  const segmentFile = files.findIndex((f) => f.name.endsWith('.idx'));
  assert.ok(segmentFile > 0);

  const flipped = new Uint8Array(good);
  flipped[good.length >> 1] ^= 0x40;
  const cases = [
    ['empty', new Uint8Array(0), /not an index written by toBytes/],
    ['another format', new Uint8Array(Buffer.from('{"segments":[]}\n'.padEnd(40))), /not an index written by toBytes/],
    ['one bit changed', flipped, /checksum mismatch/],
    ['cut short', good.subarray(0, good.length - 100), /checksum mismatch/],
    ['a later version', build({ version: 2, files }), /version 2 is not 1/],
    ['more files announced than held', build({ files, count: files.length + 1 }), /cut short/],
    ['a path out of the index', build({ files: [...files, { name: '../escape', content: new Uint8Array(3) }] }), /no plain file name/],
    ['a hidden name', build({ files: [...files, { name: '.managed.json', content: new Uint8Array(3) }] }), /no plain file name/],
    ['a name twice', build({ files: [...files, files[segmentFile]] }), /appears twice/],
    ['no meta.json', build({ files: files.slice(1) }), /no meta\.json/],
    ['a segment file missing', build({ files: files.filter((_, i) => i !== segmentFile) }), /which is missing/],
  ];
  for (const [what, bytes, message] of cases) {
    assert.throws(() => Index.fromBytes(bytes), (e) => {
      assert.equal(e.code, 'GenericFailure', what);
      assert.equal(e.kind, 'DataCorruption', what);
      assert.match(e.message, /^Data corrupted: 'Malformed index bytes: /, what);
      assert.match(e.message, message, what);
      return true;
    }, what);
  }
  assert.throws(() => Index.fromBytes('not bytes'), { code: 'InvalidArg' });
});

'use strict';
// The command line: index (plain and gzip JSON lines, progress on a
// terminal), search, aggregate, info, and one-line errors with status 1.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { removeDir } = require('./fixtures/remove-dir.js');
const quarnel = require('../lib');
const { run } = require('../lib/cli');

const BIN = path.join(__dirname, '..', 'bin', 'quarnel.js');

function cli(args, cwd) {
  const r = spawnSync(process.execPath, [BIN, ...args], { cwd, encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// A folder with a schema and the same ten records as .jsonl and .jsonl.gz.
function fixture(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-cli-'));
  t.after(() => removeDir(dir));
  const schema = new quarnel.SchemaBuilder()
    .addTextField('name', { stored: true, tokenizerName: 'raw' })
    .addTextField('summary', { stored: true, tokenizerName: 'en_stem' })
    .addIntegerField('size', { stored: true, fast: true })
    .build();
  fs.writeFileSync(path.join(dir, 'schema.json'), schema.toJSON());
  const lines = [];
  for (let i = 0; i < 10; i++) {
    lines.push(JSON.stringify({ name: `pkg${i}`, summary: i % 2 ? `running tools ${i}` : `library files ${i}`, size: i }));
  }
  fs.writeFileSync(path.join(dir, 'docs.jsonl'), `${lines.join('\n')}\n\n`);
  fs.writeFileSync(path.join(dir, 'docs.jsonl.gz'), zlib.gzipSync(lines.join('\n')));
  return dir;
}

test('index, search, info over plain and gzip files', (t) => {
  const dir = fixture(t);
  let r = cli(['index', 'idx', 'docs.jsonl.gz', '--schema', 'schema.json'], dir);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^indexed 10 documents from docs\.jsonl\.gz into idx/);
  assert.equal(r.stderr, '', 'no progress bar off a terminal');
  // An existing index needs no schema.
  assert.equal(cli(['index', 'idx', 'docs.jsonl'], dir).status, 0);

  // Words are analysed as the field's analyzer does: "run" finds "running".
  r = cli(['search', 'idx', 'run', '--json', '--limit', '3'], dir);
  assert.equal(r.status, 0, r.stderr);
  const found = JSON.parse(r.stdout);
  assert.equal(found.count, 10);
  assert.equal(found.hits.length, 3);
  for (const hit of found.hits) {
    assert.match(hit.doc.summary, /^running tools/);
    assert.equal(typeof hit.score, 'number');
  }
  // A raw field matches its exact value; two words are either.
  const either = JSON.parse(cli(['search', 'idx', 'pkg3 pkg4', '--json'], dir).stdout);
  assert.deepEqual(either.hits.map((h) => h.doc.name).sort(), ['pkg3', 'pkg3', 'pkg4', 'pkg4']);
  // The query language: a field, a phrase, an exclusion.
  const named = JSON.parse(cli(['search', 'idx', 'name:pkg3 -summary:nothing', '--json'], dir).stdout);
  assert.deepEqual([...new Set(named.hits.map((h) => h.doc.name))], ['pkg3']);
  r = cli(['search', 'idx', 'library'], dir);
  assert.match(r.stdout, /^10 matching documents\n/);
  assert.equal(r.stdout.trim().split('\n').length, 11);

  // Aggregations over the fast field, of the documents a query matches.
  r = cli(['aggregate', 'idx', '{"s": {"stats": {"field": "size"}}}', '--query', 'library', '--json'], dir);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), { s: { count: 10, min: 0, max: 8, avg: 4, sum: 40 } });
  assert.match(cli(['aggregate', 'idx', '{"s": {"max": {"field": "size"}}}'], dir).stdout, /^{\n  "s": {\n    "value": 9\n/);

  r = cli(['info', 'idx', '--json'], dir);
  assert.equal(r.status, 0, r.stderr);
  const info = JSON.parse(r.stdout);
  assert.ok(info.segments >= 1 && info.segments === info.segmentList.length);
  assert.equal(info.documents, 20);
  assert.equal(info.deleted, 0);
  for (const c of ['idx', 'term', 'store', 'fast', 'fieldnorm', 'pos']) assert.ok(info.components[c] > 0, c);
  assert.equal(info.bytes, Object.values(info.components).reduce((a, b) => a + b, 0));
  assert.match(cli(['info', 'idx'], dir).stdout, /segments  \d+\ndocuments 20 \(0 deleted\)/);
});

test('info counts deleted documents and their files', (t) => {
  const dir = fixture(t);
  fs.mkdirSync(path.join(dir, 'idx'));
  const index = new quarnel.Index(quarnel.Schema.fromJson(fs.readFileSync(path.join(dir, 'schema.json'), 'utf8')),
    path.join(dir, 'idx'));
  const writer = index.writer(15_000_000, 1);
  for (let i = 0; i < 5; i++) writer.addJson(JSON.stringify({ name: `p${i}`, summary: 'x', size: i }));
  writer.commit();
  writer.deleteDocumentsByTerm('name', 'p1');
  writer.deleteDocumentsByTerm('name', 'p2');
  writer.commit();
  writer.waitMergingThreads();
  const info = JSON.parse(cli(['info', 'idx', '--json'], dir).stdout);
  assert.deepEqual([info.segments, info.documents, info.deleted], [1, 3, 2]);
  assert.ok(info.components.del > 0);
});

test('a terminal shows a progress bar with documents per second and bytes', async (t) => {
  const dir = fixture(t);
  const written = [];
  const stderr = { isTTY: true, write: (s) => written.push(s) };
  const stdout = { write: () => {} };
  const code = await run(['index', path.join(dir, 'idx'), path.join(dir, 'docs.jsonl'),
    '--schema', path.join(dir, 'schema.json')], { stdout, stderr });
  assert.equal(code, 0);
  const bars = written.filter((s) => s.includes('docs/s'));
  assert.ok(bars.length >= 1);
  const size = fs.statSync(path.join(dir, 'docs.jsonl')).size;
  assert.match(bars.at(-1), new RegExp(`\\[#{24}\\] 100% ${size} B/${size} B  10 docs  [\\d,]+ docs/s`));
});

test('errors print one line and exit 1', (t) => {
  const dir = fixture(t);
  fs.writeFileSync(path.join(dir, 'bad.jsonl'), '{"name": "a"}\n{"name": \n');
  fs.writeFileSync(path.join(dir, 'bad.gz'), 'not gzip');
  assert.equal(cli(['index', 'idx', 'docs.jsonl', '--schema', 'schema.json'], dir).status, 0);
  const cases = [
    [[], /^usage:/],
    [['frobnicate'], /^quarnel: unknown command 'frobnicate'/],
    [['search', 'nowhere', 'x'], /^quarnel: no index in nowhere$/],
    [['search', 'idx'], /^quarnel: expected DIR "query"/],
    [['search', 'idx', 'x', '--limit', '0'], /^quarnel: --limit must be a positive integer, not '0'$/],
    [['search', 'idx', 'x', '--colour'], /^quarnel: unknown option --colour$/],
    [['search', 'idx', '  '], /^quarnel: the query '  ' holds no searchable word$/],
    [['search', 'idx', 'name:(pkg3'], /^quarnel: Syntax Error: name:\(pkg3$/],
    [['index', 'new', 'docs.jsonl'], /^quarnel: new holds no index yet: give its schema with --schema schema.json$/],
    [['index', 'idx', 'missing.jsonl'], /^quarnel: cannot read missing\.jsonl: no such file$/],
    [['index', 'idx', 'bad.jsonl'], /^quarnel: bad\.jsonl:2: /],
    [['index', 'idx', 'bad.gz'], /^quarnel: bad\.gz: not a valid gzip file/],
    [['index', 'other', 'docs.jsonl', '--schema', 'docs.jsonl'], /^quarnel: /],
    [['aggregate', 'idx', '{not json'], /^quarnel: the aggregation request is not valid JSON/],
    [['aggregate', 'idx', '{"n": {"terms": {"field": "name"}}}'], /^quarnel: InvalidRequest: Field name is not configured as fast field$/],
  ];
  for (const [args, message] of cases) {
    const r = cli(args, dir);
    assert.equal(r.status, 1, args.join(' '));
    if (args.length) assert.equal(r.stderr.split('\n').length, 2, `one line: ${r.stderr}`);
    assert.match(r.stderr.trimEnd(), message, args.join(' '));
  }
  // A failed run leaves the index as it was, and unlocked.
  assert.equal(JSON.parse(cli(['info', 'idx', '--json'], dir).stdout).documents, 10);
  assert.equal(cli(['index', 'idx', 'docs.jsonl'], dir).status, 0);
});

test('help for every command, exit 0', (t) => {
  const dir = fixture(t);
  for (const command of ['index', 'search', 'aggregate', 'info']) {
    for (const args of [[command, '--help'], [command, '-h'], ['help', command], [command, 'idx', '--help']]) {
      const r = cli(args, dir);
      assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
      assert.match(r.stdout, new RegExp(`^usage: quarnel ${command} DIR`), args.join(' '));
    }
  }
  const search = cli(['search', '--help'], dir).stdout;
  for (const option of ['--limit', '--offset', '--sort', '--fields', '--full', '--json']) assert.ok(search.includes(option), option);
  assert.match(cli(['--help'], dir).stdout, /quarnel COMMAND --help/);
  assert.match(cli(['help', 'frobnicate'], dir).stderr, /^quarnel: unknown command 'frobnicate'/);
});

test('search pages with --offset, orders with --sort, picks --fields, shows dates as dates', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-cli-'));
  t.after(() => removeDir(dir));
  const schema = new quarnel.SchemaBuilder()
    .addTextField('name', { stored: true, tokenizerName: 'raw' })
    .addTextField('body', { stored: true })
    .addIntegerField('size', { stored: true, fast: true })
    .addDateField('mtime', { stored: true, fast: true })
    .build();
  fs.writeFileSync(path.join(dir, 'schema.json'), schema.toJSON());
  const lines = [];
  for (let i = 0; i < 8; i++) {
    lines.push(JSON.stringify({
      name: `pkg${i}`, body: `${'word '.repeat(60 + i)}end`, size: (i * 5) % 8 - 4,
      mtime: new Date(Date.UTC(2020 + i, 0, 2)).toISOString(),
    }));
  }
  fs.writeFileSync(path.join(dir, 'docs.jsonl'), lines.join('\n'));
  assert.equal(cli(['index', 'idx', 'docs.jsonl', '--schema', 'schema.json'], dir).status, 0);
  const json = (...args) => {
    const r = cli(['search', 'idx', 'word', '--json', ...args], dir);
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  };

  // --sort FIELD[:asc|desc] with the decoded value; --offset is the next page.
  const all = json('--sort', 'size:asc', '--limit', '8');
  assert.deepEqual(all.hits.map((h) => h.sortValue), [-4, -3, -2, -1, 0, 1, 2, 3]);
  assert.ok(all.hits.every((h) => !('score' in h) && h.doc.size === h.sortValue));
  const second = json('--sort', 'size:asc', '--limit', '3', '--offset', '3');
  assert.deepEqual(second.hits.map((h) => h.doc.name), all.hits.slice(3, 6).map((h) => h.doc.name));
  assert.equal(second.count, 8);
  assert.deepEqual(json('--sort', 'size', '--limit', '2').hits.map((h) => h.sortValue), [3, 2]);
  const byDate = json('--sort', 'mtime:desc', '--limit', '2', '--fields', 'name');
  assert.deepEqual(byDate.hits.map((h) => h.sortValue), ['2027-01-02T00:00:00.000Z', '2026-01-02T00:00:00.000Z']);
  const scored = json('--limit', '4');
  assert.deepEqual(json('--limit', '2', '--offset', '2').hits, scored.hits.slice(2, 4));

  // Without --fields every stored field, long text cut; named fields come whole.
  const first = scored.hits[0].doc;
  assert.deepEqual(Object.keys(first).sort(), ['body', 'mtime', 'name', 'size']);
  assert.equal(first.body.length, 200);
  assert.ok(first.body.endsWith('…'));
  assert.match(first.mtime, /^20\d\d-01-02T00:00:00\.000Z$/);
  const named = json('--fields', 'body,mtime', '--limit', '1').hits[0].doc;
  assert.deepEqual(Object.keys(named).sort(), ['body', 'mtime']);
  assert.ok(named.body.endsWith('end') && named.body.length > 300);
  assert.ok(json('--full', '--limit', '1').hits[0].doc.body.endsWith('end'));

  // The text form: the sort value leads each line, dates as dates.
  const text = cli(['search', 'idx', 'word', '--sort', 'mtime:asc', '--fields', 'name,mtime', '--limit', '2', '--offset', '1'], dir);
  assert.equal(text.status, 0, text.stderr);
  assert.equal(text.stdout, '8 matching documents, 2 to 3\n' +
    '2021-01-02T00:00:00.000Z  mtime: 2021-01-02T00:00:00.000Z  |  name: pkg1\n' +
    '2022-01-02T00:00:00.000Z  mtime: 2022-01-02T00:00:00.000Z  |  name: pkg2\n');

  const bad = [
    [['--offset', '-1'], /^quarnel: --offset must be a non-negative integer, not '-1'$/],
    [['--sort', ':asc'], /^quarnel: --sort takes FIELD\[:asc\|desc\], not ':asc'$/],
    [['--sort', 'nope'], /^quarnel: no field 'nope' in the schema/],
    [['--fields', 'name,nope'], /^quarnel: no field 'nope' in the schema/],
    [['--fields', ','], /^quarnel: --fields takes a comma-separated list/],
    [['--sort', 'body'], /^quarnel: Schema error: 'Fast field not available: 'body''$/],
  ];
  for (const [args, message] of bad) {
    const r = cli(['search', 'idx', 'word', ...args], dir);
    assert.equal(r.status, 1, args.join(' '));
    assert.match(r.stderr.trimEnd(), message, args.join(' '));
  }
});

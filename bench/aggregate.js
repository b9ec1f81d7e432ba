#!/usr/bin/env node
'use strict';
// Aggregation benchmark: quarnel's aggregations beside SQLite GROUP BY
// (better-sqlite3 12, installed on demand in bench/) over the same rows, one
// thread each. Prints documents per second and the ratio to SQLite.
//
//   node bench/aggregate.js [corpus.jsonl[.gz]] [--copies N] [--runs N]
//
// Without a corpus it reads the machine's package records
// (/var/lib/dpkg/status). A JSON lines corpus gives package, section,
// installed_size_kib and maintainer per line (the Debian package corpus of
// the project's data, for instance). --copies repeats the records (default
// 8) so that one pass is long enough to time; the date field is synthetic
// (spread over 2023 by record position).
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { createRequire } = require('node:module');
const q = require('../lib');
const { loadCorpus, repeat } = require('../examples/corpus.js');

const benchDir = __dirname;
const requirePeer = (name) => createRequire(path.join(benchDir, 'package.json'))(name);

function ensurePeers() {
  if (fs.existsSync(path.join(benchDir, 'node_modules', 'better-sqlite3'))) return;
  console.error('installing benchmark peers (bench/package.json) ...');
  execFileSync('npm', ['install', '--no-audit', '--no-fund', '--foreground-scripts'], { cwd: benchDir, stdio: 'inherit' });
}

function parseArgs(argv) {
  const args = { corpus: null, copies: 8, runs: 15 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--copies') args.copies = Number(argv[++i]);
    else if (argv[i] === '--runs') args.runs = Number(argv[++i]);
    else if (!argv[i].startsWith('--')) args.corpus = argv[i];
    else throw new Error(`unknown option ${argv[i]}`);
  }
  return args;
}

function best(runs, fn) {
  fn(); // warm up
  let bestMs = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    bestMs = Math.min(bestMs, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return bestMs;
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const { records: base } = loadCorpus(args.corpus, { installedOnly: true });
  const rows = repeat(base, args.copies);
  const day = 86_400_000;
  const dateOf = (i) => Date.UTC(2023, 0, 1) + ((i * 7919) % 365) * day;
  console.log(`${base.length} records x ${args.copies} copies = ${rows.length} rows (${args.corpus ?? 'dpkg status'})`);

  const schema = new q.SchemaBuilder()
    .addTextField('section', { tokenizerName: 'raw', fast: true })
    .addTextField('maintainer', { tokenizerName: 'raw', fast: true })
    .addUnsignedField('installed_size', { fast: true })
    .addDateField('published', { fast: true })
    .build();
  const index = new q.Index(schema);
  const writer = index.writer(200_000_000, 1);
  rows.forEach((r, i) => {
    const d = new q.Document();
    d.addText('section', r.section);
    d.addText('maintainer', r.maintainer);
    d.addUnsigned('installed_size', r.size);
    d.addDate('published', dateOf(i));
    writer.addDocument(d);
  });
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  const searcher = index.searcher();
  const all = q.Query.allQuery();

  ensurePeers();
  const Database = requirePeer('better-sqlite3');
  const db = new Database(':memory:');
  db.exec('CREATE TABLE pkgs (section TEXT, maintainer TEXT, size INTEGER, published INTEGER)');
  const insert = db.prepare('INSERT INTO pkgs VALUES (?, ?, ?, ?)');
  db.transaction(() => rows.forEach((r, i) => insert.run(r.section, r.maintainer, r.size, dateOf(i))))();

  const cases = [
    ['terms over section (top 10)', { t: { terms: { field: 'section' } } },
      'SELECT section, COUNT(*) AS c FROM pkgs GROUP BY section ORDER BY c DESC LIMIT 10', 100e6],
    ['histogram of installed_size + stats', {
      h: { histogram: { field: 'installed_size', interval: 10240 }, aggs: { s: { stats: { field: 'installed_size' } } } } },
    'SELECT size / 10240 AS b, COUNT(*), MIN(size), MAX(size), AVG(size), SUM(size) FROM pkgs GROUP BY b', 50e6],
    ['cardinality of maintainer (text)', { c: { cardinality: { field: 'maintainer' } } },
      'SELECT COUNT(DISTINCT maintainer) FROM pkgs', 50e6],
    ['date_histogram per week (synthetic dates)', { d: { date_histogram: { field: 'published', fixed_interval: '7d' } } },
      'SELECT (published - 345600000) / 604800000 AS w, COUNT(*) FROM pkgs GROUP BY w', null],
  ];
  console.log(`searcher: ${searcher.numDocs} documents in ${searcher.numSegments} segment(s); best of ${args.runs} runs\n`);
  console.log('aggregation'.padEnd(44) + 'quarnel docs/s'.padStart(16) + 'SQLite docs/s'.padStart(16) + 'ratio'.padStart(9) + '  goal');
  for (const [name, request, sql, goal] of cases) {
    const expected = JSON.stringify(searcher.aggregateObject(all, request));
    const ms = best(args.runs, () => searcher.aggregate(all, request));
    const stmt = db.prepare(sql);
    const sqlMs = best(Math.min(args.runs, 5), () => stmt.all());
    const rate = rows.length / (ms / 1000);
    const sqlRate = rows.length / (sqlMs / 1000);
    const goalText = goal ? `${rate >= goal ? 'met' : 'MISSED'} (>= ${goal / 1e6} M/s, ratio >= 10)` : '';
    console.log(name.padEnd(44) + `${(rate / 1e6).toFixed(1)} M`.padStart(16) + `${(sqlRate / 1e6).toFixed(2)} M`.padStart(16) +
      `${(rate / sqlRate).toFixed(1)}x`.padStart(9) + `  ${goalText}`);
    if (expected.length === 0) throw new Error('empty result');
  }
}

main();

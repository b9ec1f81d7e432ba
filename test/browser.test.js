'use strict';
// The browser demo in headless Chromium: the server indexes this machine's
// package records in Node and serves the index bytes; the page opens them
// with the WebAssembly build (quarnel/browser) and must find what Node
// finds in the same bytes: the same documents in the same order, the same
// counts, snippets and section counts, through the page's own search
// function and through the page address (?q=...). The page also shows
// that a folder index fails there with an Error, and that the server
// refuses paths outside its folders.
//
// Chromium: $QUARNEL_CHROMIUM, else chromium (or chromium-browser) on the
// PATH; without one the test is skipped. It needs lib/quarnel.wasm (npm run
// build:wasm).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const q = require('../lib');
const { startDemoServer, DEFAULT_FIELDS } = require('../examples/browser/server.js');

function findChromium() {
  if (process.env.QUARNEL_CHROMIUM) return process.env.QUARNEL_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {
        // not here
      }
    }
  }
  return null;
}

const chromium = findChromium();
const wasmBuilt = fs.existsSync(path.join(__dirname, '..', 'lib', 'quarnel.wasm'));
const skip = !chromium ? 'no Chromium found (set QUARNEL_CHROMIUM or put chromium on the PATH)'
  : !wasmBuilt ? 'lib/quarnel.wasm is not built (npm run build:wasm)' : false;

// What the page's search gives, computed here on the same bytes.
function expected(index, text) {
  const searcher = index.searcher();
  const query = text.trim() === '' ? q.Query.allQuery() : index.parseQueryLenient(text.trim(), DEFAULT_FIELDS)[0];
  const result = searcher.search(query, { limit: 10, count: true });
  const summary = q.SnippetGenerator.create(searcher, query, index.schema, 'summary');
  summary.setMaxNumChars(200);
  const description = q.SnippetGenerator.create(searcher, query, index.schema, 'description');
  description.setMaxNumChars(160);
  const aggs = searcher.aggregateObject(query, { sections: { terms: { field: 'section', size: 12 } } });
  return {
    count: result.count,
    hits: result.hits.map((h) => ({
      doc: h.docAddress,
      name: searcher.doc(h.docAddress).getFirst('name'),
      score: h.score,
      description: description.snippetFromAddress(h.docAddress).toHtml(),
    })),
    sections: aggs.sections.buckets.map((b) => ({ key: b.key, count: b.doc_count })),
  };
}

// The page's result in the shape of `expected` (scores apart).
function comparable(out) {
  return {
    count: out.count,
    hits: out.hits.map((h) => ({ doc: h.doc, name: h.name, description: h.description })),
    sections: out.sections,
  };
}

function assertSameHits(got, want, text) {
  const strip = (r) => ({ ...r, hits: r.hits.map(({ score, ...rest }) => rest) });
  assert.deepEqual(comparable(got), strip(want), `query ${JSON.stringify(text)}`);
  got.hits.forEach((h, i) => {
    const w = want.hits[i].score;
    assert.ok(Math.abs(h.score - w) <= 1e-6 * Math.max(1, Math.abs(w)), `query ${JSON.stringify(text)}: score of hit ${i}`);
  });
}

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    }).on('error', reject);
  });
}

test('the browser demo searches in Chromium as Node does', { skip, timeout: 60_000 }, async (t) => {
  const puppeteer = require('puppeteer-core');
  const demo = await startDemoServer({ port: 0 });
  t.after(() => demo.close());
  const index = q.Index.fromBytes(demo.bytes);
  assert.ok(index.searcher().numDocs > 0, 'the machine has package records');

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-chromium-'));
  t.after(() => fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, args, headless: true });
  t.after(() => browser.close());
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));

  // The UI path: the query of the page address, searched when the page opens.
  const uiQuery = 'python library';
  await page.goto(`${demo.url}?q=${encodeURIComponent(uiQuery)}`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 20_000 });
  const want = expected(index, uiQuery);
  assert.equal(await page.$eval('#q', (e) => e.value), uiQuery);
  assert.deepEqual(await page.$$eval('#hits .name', (els) => els.map((e) => e.textContent)),
    want.hits.map((h) => h.name));
  assert.deepEqual(await page.$$eval('#sections li', (els) => els.map((e) => ({
    key: e.dataset.section, count: Number(e.lastChild.textContent) }))), want.sections);
  assert.match(await page.$eval('#summary', (e) => e.textContent), new RegExp(`^${want.count} packages`));
  assert.ok(want.hits.length > 0 && want.sections.length > 0, 'the UI query finds packages');

  await t.test('the page search gives the hits Node gives', async () => {
    const queries = [
      'compression',                                 // a word
      'network daemon',                              // words
      '"command line"',                              // a phrase
      'python AND library -section:doc',             // boolean
      '(editor OR viewer) AND NOT section:libs',     // boolean with groups
      'size:[1000 TO 5000] AND library',             // a range
      'size:>=100000',                               // an open range
      'name:bash',                                   // a raw field
      '',                                            // everything
      'zzzqqqnothing',                               // no hit
    ];
    let finding = 0;
    for (const text of queries) {
      const got = await page.evaluate((s) => window.quarnelDemo.search(s), text);
      const w = expected(index, text);
      if (w.count > 0) finding++;
      assertSameHits(got, w, text);
    }
    // (A machine with few packages may lack some words, not most.)
    assert.ok(finding >= queries.length / 2, `${finding} of ${queries.length} queries find packages here`);
  });

  await t.test('typing searches and keeps the query in the page address', async () => {
    await page.$eval('#q', (e) => { e.value = ''; });
    await page.type('#q', 'gzip');
    const want = expected(index, 'gzip');
    await page.waitForFunction((n) => document.querySelectorAll('#hits .name').length === n &&
      new URL(location.href).searchParams.get('q') === 'gzip', { timeout: 5000 }, want.hits.length);
    assert.deepEqual(await page.$$eval('#hits .name', (els) => els.map((e) => e.textContent)),
      want.hits.map((h) => h.name));
    assert.ok(await page.$$eval('#hits b', (els) => els.some((e) => /gzip/i.test(e.textContent))),
      'the snippets mark the word');
  });

  await t.test('an index in a folder fails in the page with an Error', async () => {
    const outcomes = await page.evaluate(async () => {
      const m = await import('/lib/browser.mjs');
      const schema = new m.SchemaBuilder().addTextField('t', { stored: true }).build();
      const attempts = [
        () => new m.Index(schema, '/tmp/quarnel-page-index'),
        () => m.Index.open('/tmp/quarnel-page-index'),
        () => m.Index.openAsync('relative/index'),
      ];
      const out = [];
      for (const attempt of attempts) {
        try {
          await attempt();
          out.push(null);
        } catch (e) {
          out.push({ isError: e instanceof Error, code: e.code, message: e.message });
        }
      }
      // The module still works afterwards: an index in memory.
      const index = new m.Index(schema);
      const writer = index.writer();
      writer.addDocument(m.Document.fromDict({ t: 'still searching' }, schema));
      await writer.commitAsync();
      index.reload();
      out.push(index.searcher().search(index.parseQuery('searching', ['t']), 1).count);
      return out;
    });
    const memoryCount = outcomes.pop();
    for (const o of outcomes) {
      assert.ok(o && o.isError, 'threw an Error');
      assert.equal(o.code, 'GenericFailure');
      assert.match(o.message, /directory/);
    }
    assert.equal(memoryCount, 1);
  });

  await t.test('the server serves only its folders', async () => {
    for (const p of ['/lib/quarnel.wasm', '/lib/browser.mjs', '/examples/browser/app.mjs', '/index.bin']) {
      assert.equal(await get(new URL(p, demo.url)), 200, p);
    }
    for (const p of ['/lib/%2e%2e/package.json', '/lib/..%2fpackage.json', '/examples/browser/..%2f..%2fpackage.json',
      '/node_modules/@emnapi/core/dist/..%2fpackage.json', '/package.json', '/lib/%00', '/lib/%zz']) {
      assert.equal(await get(new URL(p, demo.url)), 404, p);
    }
  });

  assert.deepEqual(pageErrors, []);
});

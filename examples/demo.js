'use strict';
// The demo: indexes the packages installed on this machine (from
// /var/lib/dpkg/status) into an index in a temporary folder, commits, and
// runs a few searches: a term (with highlighted snippets of the
// descriptions), a boolean query and the largest packages.
//
//   node examples/demo.js [--corpus FILE.jsonl[.gz]]
//
// With --corpus it indexes JSON lines records instead (package or name,
// section, installed_size_kib, summary, description).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const q = require('../lib');
const { parseStanzas, DPKG_STATUS } = require('./package-records.js');

function parseArgs(argv) {
  const args = { corpus: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--corpus') args.corpus = argv[++i];
    else if (argv[i] === '--help' || argv[i] === '-h') {
      console.log('usage: node examples/demo.js [--corpus FILE.jsonl[.gz]]');
      process.exit(0);
    } else throw new Error(`unknown argument: ${argv[i]}`);
  }
  return args;
}

function readJsonLines(file) {
  let raw = fs.readFileSync(file);
  if (file.endsWith('.gz')) raw = zlib.gunzipSync(raw);
  const records = [];
  for (const line of raw.toString('utf8').split('\n')) {
    if (!line.trim()) continue;
    const r = JSON.parse(line);
    records.push({
      name: String(r.package ?? r.name ?? r.id ?? records.length),
      section: String(r.section ?? 'unknown'),
      size: Number(r.installed_size_kib ?? r.installed_size ?? r.size ?? 0) || 0,
      summary: String(r.summary ?? ''),
      description: String(r.description ?? r.text ?? r.body ?? ''),
    });
  }
  return records;
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const source = args.corpus ?? DPKG_STATUS;
  const records = args.corpus ? readJsonLines(args.corpus) : parseStanzas(fs.readFileSync(source, 'utf8'));
  console.log(`quarnel ${q.getVersion()}: indexing ${records.length} packages from ${source}`);

  const schema = new q.SchemaBuilder()
    .addTextField('name', { stored: true, tokenizerName: 'raw', fast: true })
    .addTextField('section', { stored: true, tokenizerName: 'raw', fast: true })
    .addUnsignedField('installed_size', { stored: true, indexed: true, fast: true })
    .addTextField('summary', { stored: true })
    .addTextField('description', { stored: true })
    .build();

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-demo-'));
  try {
    const index = new q.Index(schema, dir);
    const writer = index.writer(100_000_000, 2);
    const t0 = process.hrtime.bigint();
    for (const r of records) {
      const doc = new q.Document();
      doc.addText('name', r.name);
      doc.addText('section', r.section);
      doc.addUnsigned('installed_size', r.size);
      doc.addText('summary', r.summary);
      doc.addText('description', r.description);
      writer.addDocument(doc);
    }
    const opstamp = writer.commit();
    writer.waitMergingThreads();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    index.reload();
    const searcher = index.searcher();
    console.log(`committed at opstamp ${opstamp} in ${ms.toFixed(0)} ms: ${searcher.numDocs} documents in ` +
      `${searcher.numSegments} segment(s), folder ${dir}\n`);

    const show = (title, result, valueLabel) => {
      console.log(`${title}${result.count !== undefined ? ` — ${result.count} matching` : ''}`);
      for (const hit of result.hits) {
        const doc = searcher.doc(hit.docAddress);
        const value = hit.score !== undefined ? `score ${hit.score.toFixed(3)}` : `${valueLabel} ${hit.order}`;
        console.log(`  ${value.padEnd(16)} ${String(doc.getFirst('name')).padEnd(28)} ` +
          `[${doc.getFirst('section')}, ${doc.getFirst('installed_size')} KiB] ${doc.getFirst('summary')}`);
      }
      console.log('');
    };

    const term = (field, value) => q.Query.termQuery(schema, field, value);
    const library = term('description', 'library');
    const libraryHits = searcher.search(library, 5);
    show('term query: description contains "library"', libraryHits);

    // Snippets: the best passage of each hit's description, with the query's
    // words marked (bold on a terminal, [brackets] otherwise).
    const snippets = q.SnippetGenerator.create(searcher, library, schema, 'description');
    snippets.setMaxNumChars(100);
    const [open, close] = process.stdout.isTTY ? ['\x1b[1m', '\x1b[0m'] : ['[', ']'];
    const mark = (snippet) => {
      const text = snippet.fragment();
      let out = '';
      let pos = 0;
      for (const { start, end } of snippet.highlightedIndices()) {
        if (start < pos) continue;
        out += text.slice(pos, start) + open + text.slice(start, end) + close;
        pos = end;
      }
      return (out + text.slice(pos)).replace(/\s+/g, ' ');
    };
    console.log('snippets of the descriptions for "library"');
    for (const hit of libraryHits.hits) {
      const name = searcher.doc(hit.docAddress).getFirst('name');
      console.log(`  ${String(name).padEnd(28)} ${mark(snippets.snippetFromAddress(hit.docAddress))}`);
    }
    console.log('');
    show('boolean query: "python" AND "library" AND NOT section "doc"', searcher.search(q.Query.booleanQuery([
      { occur: q.Occur.Must, query: term('description', 'python') },
      { occur: q.Occur.Must, query: term('description', 'library') },
      { occur: q.Occur.MustNot, query: term('section', 'doc') },
    ]), 5));
    show('largest packages (all documents ordered by installed_size)',
      searcher.search(q.Query.allQuery(), 5, true, 'installed_size'), 'KiB');
    console.log(`document frequency of "network" in description: ${searcher.docFreq('description', 'network')}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

main();

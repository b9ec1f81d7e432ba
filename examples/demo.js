'use strict';
// The demo: indexes the packages installed on this machine (from
// /var/lib/dpkg/status) into an index in a temporary folder, commits, and
// runs a few searches written in the query language: words (with highlighted
// snippets of the descriptions), a boolean query, a phrase, a range over the
// size field, and the largest packages; then aggregations: the largest
// sections and a histogram of sizes.
//
//   node examples/demo.js [--corpus FILE.jsonl[.gz]]
//
// With --corpus it indexes JSON lines records instead (package or name,
// section, installed_size_kib, summary, description).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const q = require('../lib');
const { loadCorpus } = require('./corpus.js');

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

function main() {
  const args = parseArgs(process.argv.slice(2));
  const { source, records } = loadCorpus(args.corpus, { installedOnly: true });
  console.log(`quarnel ${q.getVersion()}: indexing ${records.length} packages from ${source}`);

  const schema = new q.SchemaBuilder()
    .addTextField('name', { stored: true, tokenizerName: 'raw', fast: true })
    .addTextField('section', { stored: true, tokenizerName: 'raw', fast: true })
    .addUnsignedField('size', { stored: true, indexed: true, fast: true })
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
      doc.addUnsigned('size', r.size);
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
          `[${doc.getFirst('section')}, ${doc.getFirst('size')} KiB] ${doc.getFirst('summary')}`);
      }
      console.log('');
    };

    // Words without a field are looked up in the name, the summary and the description.
    const parse = (text) => index.parseQuery(text, ['name', 'summary', 'description']);
    const search = (text, ...rest) => {
      show(`query: ${text}`, searcher.search(parse(text), 5, ...rest), 'KiB');
    };
    const library = parse('library');
    const libraryHits = searcher.search(library, 5);
    show('query: library', libraryHits);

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
    search('python AND library -section:doc');
    search('"command line" tool');
    search('summary:(compression OR archive) AND size:[1000 TO *]');
    search('size:>=100000', true, 'size');
    search('NOT section:libs AND (networking OR network)^2 daemon');
    const [lenient, problems] = index.parseQueryLenient('library AND (python', ['description']);
    console.log(`lenient query "library AND (python": ${searcher.search(lenient, 1).count} matching, ` +
      `problems: ${problems.join('; ')}\n`);
    console.log(`document frequency of "network" in description: ${searcher.docFreq('description', 'network')}\n`);

    // Aggregations over the fast fields: the largest sections, and installed
    // sizes in buckets of 10 MiB (up to 100 MiB) with the average per bucket.
    const aggs = searcher.aggregateObject(q.Query.allQuery(), {
      sections: { terms: { field: 'section', size: 8 } },
      sizes: {
        histogram: { field: 'size', interval: 10240, hard_bounds: { min: 0, max: 102399 } },
        aggs: { avg_size: { avg: { field: 'size' } } },
      },
    });
    console.log(`terms aggregation over section (${aggs.sections.sum_other_doc_count} packages in other sections)`);
    for (const b of aggs.sections.buckets) console.log(`  ${String(b.key).padEnd(20)} ${b.doc_count}`);
    console.log('\nhistogram of size (KiB, buckets of 10 MiB) with the average size per bucket');
    for (const b of aggs.sizes.buckets) {
      const avg = b.avg_size.value === null ? '-' : `${b.avg_size.value.toFixed(0)} KiB`;
      console.log(`  ${String(b.key).padStart(6)} .. ${String(b.key + 10239).padEnd(8)} ${String(b.doc_count).padStart(6)} packages, average ${avg}`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

main();

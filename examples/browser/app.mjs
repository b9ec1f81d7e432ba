// The demo page: opens the index the server built in Node (/index.bin, the
// bytes of index.toBytes()) with quarnel's WebAssembly build, and searches
// it as you type: the hits with highlighted snippets of their summary and
// description, and the number of hits per section. The page address keeps
// the query (?q=...), so a search can be linked to and reloaded.
//
// window.quarnelDemo = { ready, search(text) } lets a script (the browser
// test, say) run the page's own search.
import { init, Index, Query, SnippetGenerator } from '/lib/browser.mjs';

const HITS = 10;
const SECTIONS = 12;

const $ = (id) => document.getElementById(id);

async function open() {
  const [, bytes, meta] = await Promise.all([
    init(),
    fetch('/index.bin').then((r) => r.arrayBuffer()),
    fetch('/meta.json').then((r) => r.json()),
  ]);
  const t0 = performance.now();
  const index = Index.fromBytes(new Uint8Array(bytes));
  const openMs = performance.now() - t0;
  return { index, searcher: index.searcher(), meta, openMs };
}

// One search: { text, count, hits, sections, problems, ms }, where each hit
// is { name, section, size, doc, score, summary, description } (the last
// two as HTML with the query's words in <b>) and each section { key, count }.
// An empty text lists every package. The text is read leniently: what
// cannot be parsed is reported in `problems` and the rest is searched.
function search({ index, searcher, meta }, text) {
  const t0 = performance.now();
  const trimmed = text.trim();
  let query;
  let problems = [];
  if (trimmed === '') query = Query.allQuery();
  else [query, problems] = index.parseQueryLenient(trimmed, meta.defaultFields);
  const result = searcher.search(query, { limit: HITS, count: true });
  const schema = index.schema;
  const snippets = {};
  for (const field of ['summary', 'description']) {
    snippets[field] = SnippetGenerator.create(searcher, query, schema, field);
    snippets[field].setMaxNumChars(field === 'summary' ? 200 : 160);
  }
  const hits = result.hits.map((hit) => {
    const doc = searcher.doc(hit.docAddress);
    const html = (field) => {
      const s = snippets[field].snippetFromAddress(hit.docAddress);
      return s.fragment() === '' ? '' : s.toHtml();
    };
    return {
      name: doc.getFirst('name'),
      section: doc.getFirst('section'),
      size: Number(doc.getFirst('size')),
      summary: html('summary') || escapeHtml(doc.getFirst('summary') ?? ''),
      description: html('description'),
      score: hit.score,
      doc: hit.docAddress,
    };
  });
  const aggs = searcher.aggregateObject(query, { sections: { terms: { field: 'section', size: SECTIONS } } });
  const sections = aggs.sections.buckets.map((b) => ({ key: b.key, count: b.doc_count }));
  return { text, count: result.count, hits, sections, problems, ms: performance.now() - t0 };
}

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function render(out) {
  $('summary').textContent = `${out.count} package${out.count === 1 ? '' : 's'} (${out.ms.toFixed(1)} ms)`;
  $('error').textContent = out.problems.length ? `Read past: ${out.problems.join('; ')}` : '';
  const list = $('hits');
  list.replaceChildren(...out.hits.map((hit) => {
    const li = document.createElement('li');
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = hit.name;
    const meta = document.createElement('span');
    meta.className = 'meta';
    meta.textContent = ` ${hit.section} · ${hit.size} KiB`;
    const summary = document.createElement('div');
    summary.className = 'snippet';
    summary.innerHTML = hit.summary;  // escaped by Snippet.toHtml
    li.append(name, meta, summary);
    if (hit.description) {
      const description = document.createElement('div');
      description.className = 'snippet meta';
      description.innerHTML = hit.description;
      li.append(description);
    }
    return li;
  }));
  $('sections').replaceChildren(...out.sections.map((s) => {
    const li = document.createElement('li');
    li.dataset.section = s.key;
    const key = document.createElement('span');
    key.textContent = s.key;
    const count = document.createElement('span');
    count.textContent = s.count;
    li.append(key, count);
    return li;
  }));
}

// The query of the page address (?q=...), and the address of a query.
const queryOfAddress = () => new URL(location.href).searchParams.get('q') ?? '';
function addressOf(text) {
  const url = new URL(location.href);
  if (text) url.searchParams.set('q', text);
  else url.searchParams.delete('q');
  return url;
}

const ready = open().then((state) => {
  const box = $('q');
  const run = () => {
    render(search(state, box.value));
    history.replaceState(null, '', addressOf(box.value));
  };
  $('status').textContent = `${state.meta.numDocs} packages (${(state.meta.bytes / 1048576).toFixed(1)} MiB of index, ` +
    `opened in ${state.openMs.toFixed(0)} ms) from ${state.meta.source}`;
  box.value = queryOfAddress();
  box.addEventListener('input', run);
  $('sections').addEventListener('click', (e) => {
    const li = e.target.closest('li');
    if (!li) return;
    const filter = `section:"${li.dataset.section.replace(/["\\]/g, '\\$&')}"`;
    box.value = box.value.trim() ? `(${box.value.trim()}) AND ${filter}` : filter;
    run();
  });
  run();
  document.body.dataset.ready = 'true';
  return state;
}, (err) => {
  $('status').textContent = `could not start: ${err.message}`;
  throw err;
});

window.quarnelDemo = {
  ready: ready.then(() => true),
  search: async (text) => search(await ready, text),
};

'use strict';
// The corpora of the demo, the examples and the JavaScript benchmarks, read
// in one way. A corpus is a list of package-like records:
//
//   { name, section, size (KiB), maintainer, tags, summary, description, text }
//
// where `text` is what the search benchmarks index for a record (its summary
// and description, or whatever body a foreign corpus has).
//
// Sources:
//   - a JSON Lines file (gzip-compressed when its name ends in .gz), such as
//     the project's Debian package corpus (projectCorpusFile());
//   - this machine's packages: every package the apt lists describe
//     (/var/lib/apt/lists/*_Packages, read through apt-helper, which undoes
//     their compression), or, when the lists are empty (apt-get update never
//     ran) or `installedOnly` is asked, the installed packages of
//     /var/lib/dpkg/status. Anyone with the repository has these.
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');

const DPKG_STATUS = '/var/lib/dpkg/status';
const APT_LISTS = '/var/lib/apt/lists';
const APT_HELPER = '/usr/lib/apt/apt-helper';
const root = path.resolve(__dirname, '..');

// The project's Debian package corpus (shared/data beside the checkout, or
// beside the folder of worktrees that holds it), or null: a user's clone
// has none.
function projectCorpusFile() {
  const rel = path.join('shared', 'data', 'corpora', 'debian-packages.jsonl.gz');
  for (const dir of [path.join(root, '..'), path.join(root, '..', '..')]) {
    const file = path.join(dir, rel);
    if (fs.existsSync(file)) return file;
  }
  return null;
}

function record(fields) {
  const summary = fields.summary ?? '';
  const description = fields.description ?? '';
  return {
    name: fields.name,
    section: fields.section ?? 'unknown',
    size: fields.size ?? 0,
    maintainer: fields.maintainer ?? '',
    tags: fields.tags ?? [],
    summary,
    description,
    text: fields.text ?? `${summary}\n${description}`,
  };
}

// Stanzas of a Debian control file: "Field: value" lines, continuation
// lines starting with a space (" ." is an empty line), a blank line between
// packages.
function parseStanzas(text) {
  const records = [];
  for (const stanza of text.split(/\n\n+/)) {
    const fields = {};
    let last = null;
    for (const line of stanza.split('\n')) {
      if (/^\s/.test(line) && last) {
        fields[last] += '\n' + (line.trim() === '.' ? '' : line.trim());
      } else {
        const m = /^([A-Za-z0-9-]+):\s?(.*)$/.exec(line);
        if (m) {
          last = m[1];
          fields[last] = m[2];
        }
      }
    }
    if (!fields.Package) continue;
    const [summary, ...rest] = (fields.Description || '').split('\n');
    records.push(record({
      name: fields.Package,
      section: fields.Section || 'unknown',
      size: Number(fields['Installed-Size'] || 0),
      maintainer: fields.Maintainer || '',
      tags: (fields.Tag || '').split(',').map((t) => t.trim()).filter(Boolean),
      summary,
      description: rest.join('\n').trim(),
    }));
  }
  return records;
}

function aptListFiles() {
  let names;
  try {
    names = fs.readdirSync(APT_LISTS);
  } catch {
    return [];
  }
  return names.filter((n) => /_Packages(\.(lz4|gz|xz|zst|bz2))?$/.test(n)).sort().map((n) => path.join(APT_LISTS, n));
}

// {source, records}: the apt lists when there are any (one record per
// package name, the first list's; the lists carry one-line descriptions, so
// installed packages take their long description from the dpkg status
// file), else the dpkg status file alone.
function machineRecords({ installedOnly = false } = {}) {
  const lists = installedOnly || !fs.existsSync(APT_HELPER) ? [] : aptListFiles();
  const installed = parseStanzas(fs.readFileSync(DPKG_STATUS, 'utf8'));
  if (lists.length === 0) return { source: DPKG_STATUS, records: installed };
  const seen = new Set();
  const records = [];
  for (const file of lists) {
    const text = execFileSync(APT_HELPER, ['cat-file', file], { encoding: 'utf8', maxBuffer: 1 << 30 });
    for (const r of parseStanzas(text)) {
      if (seen.has(r.name)) continue;
      seen.add(r.name);
      records.push(r);
    }
  }
  const byName = new Map(installed.map((r) => [r.name, r]));
  for (const r of records) {
    if (!r.description && byName.has(r.name)) {
      r.description = byName.get(r.name).description;
      r.text = `${r.summary}\n${r.description}`;
    }
  }
  return { source: `the apt package lists (${lists.length} files in ${APT_LISTS})`, records };
}

// The records of a JSON Lines file, at most `limit`. The keys read: package
// (or name, title, id), section, installed_size_kib (or installed_size,
// size), maintainer, tags, summary, description (or text, body); `text`
// joins the strings among summary, description, body, text and abstract
// (every string of the line when it has none of them).
function readJsonLines(file, { limit = Infinity } = {}) {
  let raw = fs.readFileSync(file);
  if (file.endsWith('.gz')) raw = zlib.gunzipSync(raw);
  const records = [];
  for (const line of raw.toString('utf8').split('\n')) {
    if (records.length >= limit) break;
    if (!line.trim()) continue;
    const r = JSON.parse(line);
    const parts = ['summary', 'description', 'body', 'text', 'abstract'].filter((k) => typeof r[k] === 'string').map((k) => r[k]);
    if (parts.length === 0) for (const v of Object.values(r)) if (typeof v === 'string') parts.push(v);
    records.push(record({
      name: String(r.package ?? r.name ?? r.title ?? r.id ?? records.length),
      section: String(r.section ?? 'unknown'),
      size: Number(r.installed_size_kib ?? r.installed_size ?? r.size ?? 0) || 0,
      maintainer: String(r.maintainer ?? ''),
      tags: Array.isArray(r.tags) ? r.tags.filter((t) => typeof t === 'string') : [],
      summary: String(r.summary ?? ''),
      description: String(r.description ?? r.text ?? r.body ?? ''),
      text: parts.join('\n'),
    }));
  }
  return records;
}

// {source, records}: the JSON Lines `file` when one is given (at most
// `limit` records), else this machine's packages (see machineRecords).
function loadCorpus(file, { limit = Infinity, installedOnly = false } = {}) {
  if (file) return { source: file, records: readJsonLines(file, { limit }) };
  const { source, records } = machineRecords({ installedOnly });
  return { source, records: records.slice(0, limit) };
}

// The records `copies` times over, in order.
function repeat(records, copies) {
  const out = [];
  for (let c = 0; c < copies; c++) for (const r of records) out.push(r);
  return out;
}

module.exports = { DPKG_STATUS, projectCorpusFile, parseStanzas, machineRecords, readJsonLines, loadCorpus, repeat };

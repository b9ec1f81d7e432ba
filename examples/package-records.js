'use strict';
// Package records of this machine, for the demo and the benchmark: every
// package the apt lists describe (/var/lib/apt/lists/*_Packages, read
// through apt-helper, which undoes their compression), or, when the lists
// are empty (apt-get update never ran), the installed packages of
// /var/lib/dpkg/status. Each record: {name, section, size (KiB), summary,
// description}.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const DPKG_STATUS = '/var/lib/dpkg/status';
const APT_LISTS = '/var/lib/apt/lists';
const APT_HELPER = '/usr/lib/apt/apt-helper';

// Stanzas of a Debian control file: "Field: value" lines, continuation
// lines starting with a space, a blank line between packages.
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
    records.push({
      name: fields.Package,
      section: fields.Section || 'unknown',
      size: Number(fields['Installed-Size'] || 0),
      summary,
      description: rest.join('\n').trim(),
    });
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
function machinePackageRecords({ installedOnly = false } = {}) {
  const lists = installedOnly || !fs.existsSync(APT_HELPER) ? [] : aptListFiles();
  if (lists.length > 0) {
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
    const installed = new Map(parseStanzas(fs.readFileSync(DPKG_STATUS, 'utf8')).map((r) => [r.name, r]));
    for (const r of records) {
      if (!r.description && installed.has(r.name)) r.description = installed.get(r.name).description;
    }
    return { source: `the apt package lists (${lists.length} files in ${APT_LISTS})`, records };
  }
  return { source: DPKG_STATUS, records: parseStanzas(fs.readFileSync(DPKG_STATUS, 'utf8')) };
}

module.exports = { parseStanzas, machinePackageRecords, DPKG_STATUS };

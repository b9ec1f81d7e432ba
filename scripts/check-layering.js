#!/usr/bin/env node
// Checks the module layering: a file may include another engine module's
// header only when its own module depends on that module.
//
// Every folder src/<m>/ with a CMakeLists.txt holding quarnel_module(<m> ...)
// is one module; its DEPS and TEST_DEPS are read from that call. CMake links
// DEPS publicly, so a module may use its DEPS and everything they depend on,
// transitively. Which files may use what:
//   - library code of <m> (its .cc files and the headers they reach): <m> and
//     the closure of its DEPS;
//   - test support code (TEST_SOURCES and the headers only they reach): the
//     same, since it is linked into the tests of modules that depend on <m>,
//     where <m>'s TEST_DEPS are not linked;
//   - tests (*_test.cc and the headers only tests reach): also the closure
//     of TEST_DEPS;
//   - bench/<m>_<what>_bench.cc (and the bench/ headers it includes): the
//     closure of <m> when <m> is a module (CMake links it only), any module
//     otherwise;
//   - binding/ and fuzz/ link the whole engine: any module, but no path of
//     src/ that is not a module.
// A test-only module (the TEST_ONLY flag: test support shared by several
// modules' tests) is test support code throughout; tests reach it through
// TEST_DEPS, library code and the binding never. Engine code (src/)
// includes no binding/ header and no Node-API header. The keywords of
// quarnel_module are read from cmake/quarnel_module.cmake.
//
// Only quoted includes are checked ("<m>/..." resolved against src/, or a
// path relative to the including file); angle includes are system and
// third-party headers. Usage: node scripts/check-layering.js [root]. Prints
// one line per offending include and exits 1 when there is any.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const SOURCE_EXTENSIONS = new Set(['.cc', '.h']);
const NODE_HEADERS = new Set(['napi.h', 'node_api.h', 'js_native_api.h', 'node.h']);

// The keywords quarnel_module takes, from its cmake_parse_arguments call in
// cmake/quarnel_module.cmake: flags (such as TEST_ONLY) and lists (DEPS,
// TEST_DEPS, ...).
function readKeywords(root) {
  const keywords = { flags: [], lists: ['DEPS', 'LIBS', 'TEST_DEPS', 'TEST_SOURCES'] };
  const file = path.join(root, 'cmake', 'quarnel_module.cmake');
  if (!fs.existsSync(file)) return keywords;
  const m = /cmake_parse_arguments\s*\(\s*\w+\s+"([^"]*)"\s+"([^"]*)"\s+"([^"]*)"/.exec(fs.readFileSync(file, 'utf8'));
  if (!m) return keywords;
  const split = (x) => x.split(';').filter(Boolean);
  return { flags: split(m[1]), lists: [...split(m[2]), ...split(m[3])] };
}

// The arguments of quarnel_module(<name> ...), with comments removed: the
// name, every list keyword's values and the flags given.
function parseModuleCall(text, file, keywords = readKeywords(path.resolve(__dirname, '..'))) {
  const code = text.replace(/#[^\n]*/g, '');
  const m = /\bquarnel_module\s*\(([^)]*)\)/.exec(code);
  if (!m) return null;
  const words = m[1].split(/\s+/).filter(Boolean);
  const decl = { name: words[0], file, flags: new Set() };
  for (const k of ['DEPS', 'TEST_DEPS', 'TEST_SOURCES', ...keywords.lists]) decl[k] = [];
  let key = null;
  for (const w of words.slice(1)) {
    if (keywords.flags.includes(w)) {
      decl.flags.add(w);
      key = null;
    } else if (keywords.lists.includes(w)) {
      key = w;
    } else if (key) {
      decl[key].push(w);
    } else {
      throw new Error(`${file}: unexpected argument ${w} of quarnel_module`);
    }
  }
  // A test-only module (test support shared by several modules' tests) is
  // built with the tests alone.
  decl.testOnly = decl.flags.has('TEST_ONLY');
  return decl;
}

function readModules(root) {
  const srcDir = path.join(root, 'src');
  const keywords = readKeywords(root);
  const modules = new Map();
  for (const entry of fs.readdirSync(srcDir, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const cmake = path.join(srcDir, entry.name, 'CMakeLists.txt');
    if (!fs.existsSync(cmake)) continue;
    const decl = parseModuleCall(fs.readFileSync(cmake, 'utf8'), path.relative(root, cmake), keywords);
    if (!decl) continue;
    if (decl.name !== entry.name) {
      throw new Error(`${decl.file}: declares module ${decl.name} in folder ${entry.name}`);
    }
    modules.set(decl.name, decl);
  }
  return modules;
}

// The modules reachable from `start` through DEPS (start included).
function closure(modules, start) {
  const seen = new Set();
  const todo = [...start];
  while (todo.length > 0) {
    const m = todo.pop();
    if (seen.has(m)) continue;
    seen.add(m);
    const decl = modules.get(m);
    if (decl) todo.push(...decl.DEPS);
  }
  return seen;
}

function listFiles(dir) {
  const out = [];
  if (!fs.existsSync(dir)) return out;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(p));
    else if (SOURCE_EXTENSIONS.has(path.extname(entry.name))) out.push(p);
  }
  return out.sort();
}

// The quoted includes of a file, with their line numbers.
function readIncludes(file) {
  const includes = [];
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, i) => {
    const m = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
    if (m) includes.push({ target: m[1], line: i + 1 });
  });
  return includes;
}

function isAngleNodeInclude(line) {
  const m = /^\s*#\s*include\s*<([^>]+)>/.exec(line);
  return m && NODE_HEADERS.has(m[1]);
}

// Where an include lands: a file of src/ (with its module), of the including
// file's folder, or outside the project (null).
function resolveInclude(root, modules, from, target) {
  const local = path.resolve(path.dirname(from), target);
  const srcDir = path.join(root, 'src');
  let resolved = null;
  if (fs.existsSync(local)) resolved = local;
  else if (fs.existsSync(path.join(srcDir, target))) resolved = path.join(srcDir, target);
  if (resolved) {
    const rel = path.relative(srcDir, resolved);
    if (rel.startsWith('..') || path.isAbsolute(rel)) return { file: resolved, module: null, inSrc: false };
    const first = rel.split(path.sep)[0];
    return { file: resolved, module: modules.has(first) ? first : null, inSrc: true, srcPath: rel };
  }
  // A missing header of a module still names the module it reaches for.
  const first = target.split('/')[0];
  if (target.includes('/') && modules.has(first)) return { file: null, module: first, inSrc: true, srcPath: target };
  return null;
}

function check(root) {
  root = path.resolve(root);
  const modules = readModules(root);
  const srcDir = path.join(root, 'src');
  const problems = [];
  const rel = (f) => path.relative(root, f).split(path.sep).join('/');

  // The include graph over the files of src/.
  const srcFiles = [];
  const moduleOf = new Map();
  for (const name of modules.keys()) {
    for (const f of listFiles(path.join(srcDir, name))) {
      srcFiles.push(f);
      moduleOf.set(f, name);
    }
  }
  const includesOf = new Map();
  for (const f of srcFiles) includesOf.set(f, readIncludes(f));
  const edges = (f) => (includesOf.get(f) || [])
    .map((inc) => resolveInclude(root, modules, f, inc.target))
    .filter((r) => r && r.file && includesOf.has(r.file))
    .map((r) => r.file);
  const reach = (roots) => {
    const seen = new Set();
    const todo = [...roots];
    while (todo.length > 0) {
      const f = todo.pop();
      if (seen.has(f)) continue;
      seen.add(f);
      todo.push(...edges(f));
    }
    return seen;
  };

  // Each .cc file is a test, test support or library source as CMake builds
  // it (every source of a test-only module but its tests is test support); a
  // header takes the most exposed kind among the sources reaching it (a
  // header no source of src/ reaches, such as one only binding/ uses, is
  // library code), except that a test-only module's headers stay test
  // support: using them from library code is refused where it happens.
  const kind = new Map();
  const supportNames = new Map();
  for (const [name, decl] of modules) {
    supportNames.set(name, new Set(decl.TEST_SOURCES.map((s) => path.join(srcDir, name, s))));
  }
  const testRoots = [];
  const supportRoots = [];
  for (const f of srcFiles) {
    if (!f.endsWith('.cc')) continue;
    if (f.endsWith('_test.cc')) testRoots.push(f);
    else if (supportNames.get(moduleOf.get(f)).has(f) || modules.get(moduleOf.get(f)).testOnly) supportRoots.push(f);
  }
  const fromTests = reach(testRoots);
  const fromSupport = reach(supportRoots);
  for (const f of srcFiles) {
    if (f.endsWith('_test.cc')) kind.set(f, 'test');
    else if (f.endsWith('.cc')) kind.set(f, supportRoots.includes(f) ? 'test support' : 'library');
    else if (fromSupport.has(f)) kind.set(f, 'test support');
    else if (fromTests.has(f)) kind.set(f, 'test');
    else kind.set(f, 'library');
  }
  // Library sources and the binding (the shipped add-on) make a header
  // library code whatever else reaches it; bench/ and fuzz/ are developer
  // programs that may use test support.
  const outside = ['binding', 'bench', 'fuzz'].flatMap((d) => listFiles(path.join(root, d)));
  const libRoots = srcFiles.filter((f) => kind.get(f) === 'library' && f.endsWith('.cc'));
  for (const f of outside.filter((x) => rel(x).startsWith('binding/'))) {
    for (const inc of readIncludes(f)) {
      const r = resolveInclude(root, modules, f, inc.target);
      if (r && r.file && includesOf.has(r.file)) libRoots.push(r.file);
    }
  }
  for (const f of reach(libRoots)) {
    if (!modules.get(moduleOf.get(f)).testOnly) kind.set(f, 'library');
  }
  const allowedFor = (name, fileKind) => {
    const decl = modules.get(name);
    const start = [name, ...decl.DEPS];
    if (fileKind === 'test') start.push(...decl.TEST_DEPS);
    return closure(modules, start);
  };
  const describe = (name, fileKind) => {
    const decl = modules.get(name);
    const list = fileKind === 'test' ? [...decl.DEPS, ...decl.TEST_DEPS] : decl.DEPS;
    const what = fileKind === 'test' ? 'DEPS and TEST_DEPS' : 'DEPS';
    return `${what} of ${name}: ${list.length ? list.join(' ') : '(none)'}, in ${decl.file}`;
  };

  for (const f of srcFiles) {
    const name = moduleOf.get(f);
    const fileKind = kind.get(f);
    const allowed = allowedFor(name, fileKind);
    const lines = fs.readFileSync(f, 'utf8').split('\n');
    lines.forEach((line, i) => {
      if (isAngleNodeInclude(line)) {
        problems.push(`${rel(f)}:${i + 1}: engine code includes the Node-API header ${line.trim()}`);
      }
    });
    for (const inc of includesOf.get(f)) {
      const r = resolveInclude(root, modules, f, inc.target);
      if (!r) continue;
      const where = `${rel(f)}:${inc.line}: #include "${inc.target}"`;
      if (!r.inSrc) {
        problems.push(`${where}: engine code includes ${rel(r.file)}, outside src/`);
      } else if (!r.module) {
        problems.push(`${where}: src/${r.srcPath} belongs to no module`);
      } else if (!allowed.has(r.module)) {
        problems.push(`${where}: ${fileKind} code of module ${name} uses module ${r.module}, ` +
                      `which is not among its dependencies (${describe(name, fileKind)})`);
      } else if (modules.get(r.module).testOnly && fileKind === 'library' && r.module !== name) {
        problems.push(`${where}: library code of module ${name} uses the test-only module ${r.module}`);
      }
    }
  }

  // bench/: <m>_<what>_bench.cc links quarnel_<m> alone when <m> is a module.
  const benchDir = path.join(root, 'bench');
  for (const f of listFiles(benchDir).filter((x) => x.endsWith('_bench.cc'))) {
    const prefix = path.basename(f).replace(/_.*$/, '');
    const allowed = modules.has(prefix) ? closure(modules, [prefix]) : null;
    const seen = new Set();
    const visit = (file, via) => {
      if (seen.has(file)) return;
      seen.add(file);
      for (const inc of readIncludes(file)) {
        const r = resolveInclude(root, modules, file, inc.target);
        if (!r) continue;
        const where = `${rel(file)}:${inc.line}: #include "${inc.target}"`;
        if (!r.inSrc) {
          if (r.file && path.dirname(r.file) === benchDir) visit(r.file, via || file);
        } else if (!r.module) {
          problems.push(`${where}: src/${r.srcPath} belongs to no module`);
        } else if (allowed && !allowed.has(r.module)) {
          const whose = via || file;
          problems.push(`${where}${file === whose ? '' : ` (through ${rel(whose)})`}` +
                        `: benchmark ${path.basename(whose)} links module ${prefix} only, which does not ` +
                        `depend on module ${r.module} (DEPS of ${prefix}: ` +
                        `${modules.get(prefix).DEPS.join(' ') || '(none)'})`);
        }
      }
    };
    visit(f, null);
  }

  // binding/ and fuzz/: any module, but only modules, and test-only ones
  // not in the shipped binding.
  for (const f of outside.filter((x) => !rel(x).startsWith('bench/'))) {
    for (const inc of readIncludes(f)) {
      const r = resolveInclude(root, modules, f, inc.target);
      if (!r || !r.inSrc) continue;
      const where = `${rel(f)}:${inc.line}: #include "${inc.target}"`;
      if (!r.module) {
        problems.push(`${where}: src/${r.srcPath} belongs to no module`);
      } else if (modules.get(r.module).testOnly && rel(f).startsWith('binding/')) {
        problems.push(`${where}: the binding uses the test-only module ${r.module}`);
      }
    }
  }
  return problems;
}

module.exports = { check, parseModuleCall };

if (require.main === module) {
  const root = process.argv[2] || path.resolve(__dirname, '..');
  const problems = check(root);
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`quarnel: ${problems.length} include(s) cross the module layering ` +
                  '(add the module to DEPS in CMakeLists.txt, or move the code to the module it belongs to)');
    process.exit(1);
  }
  console.log('module layering: every include stays within its module\'s dependencies');
}

'use strict';
// Building from source needs only cmake and a compiler: the third-party
// libraries come from deps/. The add-on is built from nothing into a
// temporary folder with every way of finding a system copy of them shut
// (pkg-config sees an empty library folder, find_package of them is
// disabled), and must neither link nor include any system copy; and a build
// on a machine without the tools names what it lacks.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..');
const LIBRARIES = ['zstd', 'lz4', 'z', 're2', 'stemmer', 'simdjson'];
// The headers by which a system copy of one of them would show in a build.
const SYSTEM_HEADER = /^\/usr\/(local\/)?include\/(zstd\.h|zstd_errors\.h|lz4\.h|lz4hc\.h|zlib\.h|zconf\.h|libstemmer\.h|simdjson\.h|re2\/)/;

function hasTool(name) {
  return spawnSync(name, ['--version'], { stdio: 'ignore' }).status === 0;
}

// Every header the objects of a build include, from the build system's own
// dependency records (ninja's log, or make's compiler depfiles).
function includedHeaders(buildDir) {
  if (fs.existsSync(path.join(buildDir, 'build.ninja'))) {
    const out = execFileSync('ninja', ['-C', buildDir, '-t', 'deps'], { encoding: 'utf8', maxBuffer: 1 << 28 });
    return out.split('\n').filter((l) => /^\s+\//.test(l)).map((l) => l.trim());
  }
  const headers = [];
  for (const entry of fs.readdirSync(buildDir, { recursive: true })) {
    if (!entry.endsWith('.o.d')) continue;
    const text = fs.readFileSync(path.join(buildDir, entry), 'utf8');
    headers.push(...text.replace(/\\\n/g, ' ').split(/\s+/).filter((w) => w.startsWith('/')));
  }
  return headers;
}

test('the add-on builds from deps/ alone and links no system copy of its libraries',
  {
    // The run against the WebAssembly build tests the same sources again:
    // this native build is checked once, in the native run.
    skip: process.platform !== 'linux' || !hasTool('cmake') || !hasTool('readelf') ||
      (process.env.QUARNEL_WASM === '1' && 'the native source build is checked in the native run'),
  }, (t) => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-source-build-'));
    t.after(() => fs.rmSync(work, { recursive: true, force: true }));
    const noPkgConfig = path.join(work, 'pkgconfig');
    fs.mkdirSync(noPkgConfig);
    const buildDir = path.join(work, 'build');
    const env = { ...process.env, PKG_CONFIG_LIBDIR: noPkgConfig, PKG_CONFIG_PATH: '', PKG_CONFIG_SYSROOT_DIR: noPkgConfig };
    delete env.CMAKE_PREFIX_PATH;

    const cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [root] });
    const hide = ['PkgConfig', 'ZLIB', 'zstd', 'lz4', 're2', 'simdjson', 'Snowball']
      .map((name) => `--CDCMAKE_DISABLE_FIND_PACKAGE_${name}=ON`);
    // Unoptimised: this checks what is linked, and compiles in half the time.
    const common = ['--out', buildDir, '--log-level', 'error', '--debug'];
    execFileSync(process.execPath, [cmakeJs, 'configure', ...common, ...hide,
      '--CDCMAKE_CXX_FLAGS_DEBUG=-O0', '--CDCMAKE_C_FLAGS_DEBUG=-O0'], { cwd: root, env, stdio: 'pipe' });
    const jobs = String(Math.min(os.availableParallelism(), 3));
    execFileSync(process.execPath, [cmakeJs, 'build', ...common, '--target', 'quarnel_node', '--parallel', jobs],
      { cwd: root, env, stdio: 'pipe', maxBuffer: 1 << 28 });

    // Nothing the configure step found is a system copy of them.
    const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    for (const lib of LIBRARIES) {
      assert.doesNotMatch(cache, new RegExp(`^[^#/].*=.*/lib${lib}\\.(a|so)`, 'm'), `the cache names a system lib${lib}`);
    }
    assert.doesNotMatch(cache, /^PKG_CONFIG_EXECUTABLE:FILEPATH=\//m, 'pkg-config was looked for');

    const addon = path.join(buildDir, 'Debug', 'quarnel.node');
    const needed = execFileSync('readelf', ['-d', addon], { encoding: 'utf8' })
      .split('\n').filter((l) => l.includes('(NEEDED)')).map((l) => l.match(/\[(.*)\]/)[1]);
    assert.ok(needed.includes('libc.so.6'), needed.join(' '));
    for (const lib of LIBRARIES) {
      assert.ok(!needed.some((n) => n.startsWith(`lib${lib}.so`)), `the add-on needs lib${lib}: ${needed.join(' ')}`);
    }
    const headers = includedHeaders(buildDir);
    assert.ok(headers.some((h) => h.endsWith('/deps/zstd/lib/zstd.h')), 'the dependency records list the headers');
    assert.deepEqual([...new Set(headers.filter((h) => SYSTEM_HEADER.test(h)))], [], 'system headers of the libraries');

    // The add-on loads and runs a query (stemming, a regular expression and
    // the document store's lz4 on the way), through the package's own entry.
    const pkg = path.join(work, 'package');
    for (const entry of ['package.json', 'lib']) fs.cpSync(path.join(root, entry), path.join(pkg, entry), { recursive: true });
    fs.mkdirSync(path.join(pkg, 'build', 'Release'), { recursive: true });
    fs.copyFileSync(addon, path.join(pkg, 'build', 'Release', 'quarnel.node'));
    fs.symlinkSync(path.join(root, 'node_modules'), path.join(pkg, 'node_modules'));
    const script = `
      const q = require(${JSON.stringify(pkg)});
      const dir = require('node:fs').mkdtempSync(require('node:path').join(${JSON.stringify(work)}, 'index-'));
      const schema = new q.SchemaBuilder()
        .addTextField('title', { stored: true, tokenizerName: 'en_stem' }).build();
      const index = new q.Index(schema, dir);
      const writer = index.writer(15_000_000, 1);
      writer.addJsonLines(['running dogs', 'a walking cat', 'the runner ran'].map((title) => JSON.stringify({ title })).join('\\n'));
      writer.commit();
      index.reload();
      const searcher = index.searcher();
      const stemmed = searcher.search(index.parseQuery('title:run'), 10);
      const regex = searcher.search(q.Query.regexQuery(schema, 'title', 'walk.*'), 10);
      console.log(stemmed.count, regex.count, searcher.doc(regex.hits[0].docAddress).getFirst('title'));
    `;
    const out = execFileSync(process.execPath, ['-e', script], { cwd: work, encoding: 'utf8' }).trim();
    assert.equal(out, '1 1 a walking cat');
  });

test('a build without cmake or a compiler names what is missing and installs nothing', (t) => {
  // A PATH with node alone.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-no-tools-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  fs.symlinkSync(process.execPath, path.join(work, 'node'));
  const r = spawnSync(process.execPath, [path.join(root, 'scripts', 'build.js')],
    { cwd: work, encoding: 'utf8', env: { PATH: work, HOME: work } });
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.match(r.stderr, /^quarnel: building the add-on from source needs cmake \(3\.20 or newer\), make or ninja, a C\+\+20 compiler \(c\+\+, g\+\+, clang\+\+\), a C compiler \(cc, gcc, clang\), not found on the PATH\./);
  assert.doesNotMatch(r.stdout + r.stderr, /apt-get install -y|sudo -n/);
});

'use strict';
// The module layering check (scripts/check-layering.js) over small source
// trees: which includes it lets through, which it refuses, and what it says.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { removeDir } = require('./fixtures/remove-dir.js');
const { check } = require('../scripts/check-layering.js');

const SCRIPT = path.join(__dirname, '..', 'scripts', 'check-layering.js');

// Three modules, low <- mid <- top, where mid's tests also use top and the
// test-only module support; every include here is allowed.
const BASE = {
  'cmake/quarnel_module.cmake': [
    'function(quarnel_module name)',
    '  cmake_parse_arguments(ARG "TEST_ONLY" "" "DEPS;LIBS;TEST_DEPS;TEST_SOURCES" ${ARGN})',
    'endfunction()',
    '',
  ].join('\n'),
  'src/low/CMakeLists.txt': 'quarnel_module(low)\n',
  'src/low/low.h': '#pragma once\n#include <vector>\n',
  'src/low/low.cc': '#include "low/low.h"\n',
  'src/mid/CMakeLists.txt': [
    '# The middle layer.',
    'quarnel_module(mid DEPS low  # what it builds on',
    '               TEST_DEPS top support',
    '               TEST_SOURCES fake_low.cc)',
    'if(TARGET quarnel_mid_test)',
    '  target_link_libraries(quarnel_mid_test PRIVATE m)',
    'endif()',
    '',
  ].join('\n'),
  'src/mid/mid.h': '#include "low/low.h"\n',
  'src/mid/mid.cc': '#include "mid/mid.h"\n#include "sub/local.h"\n',
  'src/mid/sub/local.h': '#include "low/low.h"\n',
  'src/mid/fake_low.h': '#include "low/low.h"\n',
  'src/mid/fake_low.cc': '#include "mid/fake_low.h"\n',
  'src/mid/test_util.h': '#include "top/top.h"\n',
  'src/mid/mid_test.cc': '#include "mid/mid.h"\n#include "mid/test_util.h"\n#include "top/top.h"\n' +
    '#include "support/fake.h"\n',
  'src/support/CMakeLists.txt': 'quarnel_module(support TEST_ONLY DEPS low LIBS GTest::gtest)\n',
  'src/support/fake.h': '#include "low/low.h"\n',
  'src/support/fake.cc': '#include "support/fake.h"\n',
  'src/top/CMakeLists.txt': 'quarnel_module(top DEPS mid)\n',
  'src/top/top.h': '#include "mid/mid.h"\n#include "low/low.h"\n',
  'src/top/top.cc': '#include "top/top.h"\n#include "re2/re2.h"\n',
  'src/notes/readme.h': '',
  'bench/low_pack_bench.cc': '#include <benchmark/benchmark.h>\n#include "bench_data.h"\n#include "low/low.h"\n',
  'bench/bench_data.h': '#include "low/low.h"\n',
  'bench/engine_all_bench.cc': '#include "top/top.h"\n',
  'binding/lib.cc': '#include <napi.h>\n#include "lib.h"\n#include "top/top.h"\n#include "low/low.h"\n',
  'binding/lib.h': '#pragma once\n',
  'fuzz/mid_fuzz.cc': '#include "mid/test_util.h"\n#include "support/fake.h"\n',
};

function tree(t, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-layering-'));
  t.after(() => removeDir(root));
  for (const [name, text] of Object.entries(files)) {
    if (text === null) continue;
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  return root;
}

test('the layering check', async (t) => {
  await t.test('lets through a tree whose includes follow the dependencies', (t) => {
    assert.deepEqual(check(tree(t, BASE)), []);
  });

  // Each case changes or adds files of BASE and names the problems expected,
  // in the order the check reports them.
  const cases = [
    {
      name: 'a wrong-way include of library code',
      files: { 'src/low/low.cc': '#include "low/low.h"\n\n#include "mid/mid.h"\n' },
      expect: [/^src\/low\/low\.cc:3: #include "mid\/mid\.h": library code of module low uses module mid, which is not among its dependencies \(DEPS of low: \(none\), in src\/low\/CMakeLists\.txt\)$/],
    },
    {
      name: 'a module used only by the tests, from library code',
      files: { 'src/mid/mid.h': '#include "low/low.h"\n#include "top/top.h"\n' },
      expect: [/^src\/mid\/mid\.h:2: #include "top\/top\.h": library code of module mid uses module top/],
    },
    {
      name: 'a test header that library code includes too',
      files: { 'src/mid/mid.cc': '#include "mid/mid.h"\n#include "mid/test_util.h"\n' },
      expect: [/^src\/mid\/test_util\.h:1: #include "top\/top\.h": library code of module mid uses module top/],
    },
    {
      name: 'test support using the tests\' own dependencies',
      files: { 'src/mid/fake_low.cc': '#include "mid/fake_low.h"\n#include "top/top.h"\n' },
      expect: [/^src\/mid\/fake_low\.cc:2: #include "top\/top\.h": test support code of module mid uses module top/],
    },
    {
      name: 'a test using a module outside DEPS and TEST_DEPS',
      files: { 'src/low/low_test.cc': '#include "low/low.h"\n#include "mid/mid.h"\n' },
      expect: [/^src\/low\/low_test\.cc:2: #include "mid\/mid\.h": test code of module low uses module mid, which is not among its dependencies \(DEPS and TEST_DEPS of low: \(none\)/],
    },
    {
      name: 'a relative include into another module',
      files: { 'src/low/low.cc': '#include "../mid/mid.h"\n' },
      expect: [/^src\/low\/low\.cc:1: #include "\.\.\/mid\/mid\.h": library code of module low uses module mid/],
    },
    {
      name: 'a missing header of a module still counts',
      files: { 'src/low/low.cc': '#include "top/gone.h"\n' },
      expect: [/^src\/low\/low\.cc:1: #include "top\/gone\.h": library code of module low uses module top/],
    },
    {
      name: 'a folder of src/ that is no module',
      files: { 'src/low/low.cc': '#include "notes/readme.h"\n', 'binding/lib.h': '#include "notes/readme.h"\n' },
      expect: [
        /^src\/low\/low\.cc:1: #include "notes\/readme\.h": src\/notes\/readme\.h belongs to no module$/,
        /^binding\/lib\.h:1: #include "notes\/readme\.h": src\/notes\/readme\.h belongs to no module$/,
      ],
    },
    {
      name: 'engine code reaching for the binding or Node-API',
      files: { 'src/top/top.cc': '#include "../../binding/lib.h"\n #  include <napi.h>\n' },
      expect: [
        /^src\/top\/top\.cc:2: engine code includes the Node-API header #  include <napi\.h>$/,
        /^src\/top\/top\.cc:1: #include "\.\.\/\.\.\/binding\/lib\.h": engine code includes binding\/lib\.h, outside src\/$/,
      ],
    },
    {
      name: 'a benchmark using more than the module it links',
      files: { 'bench/bench_data.h': '#include "mid/mid.h"\n' },
      expect: [/^bench\/bench_data\.h:1: #include "mid\/mid\.h" \(through bench\/low_pack_bench\.cc\): benchmark low_pack_bench\.cc links module low only, which does not depend on module mid/],
    },
    {
      name: 'a new module is read from its own CMakeLists.txt',
      files: {
        'src/extra/CMakeLists.txt': 'quarnel_module(extra\n  DEPS top)\n',
        'src/extra/extra.cc': '#include "low/low.h"\n',
        'src/low/low_test.cc': '#include "extra/extra.h"\n',
      },
      expect: [/^src\/low\/low_test\.cc:1: #include "extra\/extra\.h": test code of module low uses module extra/],
    },
    {
      name: 'a test-only module used by library code, even one naming it in DEPS',
      files: {
        'src/top/CMakeLists.txt': 'quarnel_module(top DEPS mid support)\n',
        'src/top/top.cc': '#include "top/top.h"\n#include "support/fake.h"\n',
        'src/low/low.cc': '#include "support/fake.h"\n',
      },
      expect: [
        /^src\/low\/low\.cc:1: #include "support\/fake\.h": library code of module low uses module support, which is not among/,
        /^src\/top\/top\.cc:2: #include "support\/fake\.h": library code of module top uses the test-only module support$/,
      ],
    },
    {
      name: 'a test-only module in the binding',
      files: { 'binding/lib.h': '#include "support/fake.h"\n' },
      expect: [/^binding\/lib\.h:1: #include "support\/fake\.h": the binding uses the test-only module support$/],
    },
    {
      name: 'test-only code using more than its DEPS',
      files: { 'src/support/fake.cc': '#include "support/fake.h"\n#include "mid/mid.h"\n' },
      expect: [/^src\/support\/fake\.cc:2: #include "mid\/mid\.h": test support code of module support uses module mid/],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const problems = check(tree(t, { ...BASE, ...c.files }));
      assert.equal(problems.length, c.expect.length, problems.join('\n'));
      c.expect.forEach((re, i) => assert.match(problems[i], re));
    });
  }

  await t.test('the command fails loudly and passes quietly', (t) => {
    const bad = tree(t, { ...BASE, 'src/low/low.cc': '#include "top/top.h"\n' });
    const r = spawnSync(process.execPath, [SCRIPT, bad], { encoding: 'utf8' });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /^src\/low\/low\.cc:1: #include "top\/top\.h": library code of module low uses module top/m);
    assert.match(r.stderr, /1 include\(s\) cross the module layering/);
    const good = spawnSync(process.execPath, [SCRIPT, tree(t, BASE)], { encoding: 'utf8' });
    assert.equal(good.status, 0, good.stderr);
    assert.equal(good.stderr, '');
  });

  await t.test('a declaration the check cannot read is refused', (t) => {
    const misplaced = tree(t, { ...BASE, 'src/top/CMakeLists.txt': 'quarnel_module(summit DEPS mid)\n' });
    assert.throws(() => check(misplaced), /src\/top\/CMakeLists\.txt: declares module summit in folder top/);
    const unknown = tree(t, { ...BASE, 'src/top/CMakeLists.txt': 'quarnel_module(top SHARED DEPS mid)\n' });
    assert.throws(() => check(unknown), /src\/top\/CMakeLists\.txt: unexpected argument SHARED of quarnel_module/);
  });
});

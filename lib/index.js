'use strict';
// Loads the native add-on through node-gyp-build, which looks first in
// build/Release (a development build, or one the install step compiled
// because no prebuilt binary matched this machine) and then in
// prebuilds/<platform>-<arch>/ (the binaries shipped in the npm package).
const path = require('node:path');

const root = path.join(__dirname, '..');
let addon;
try {
  addon = require('node-gyp-build')(root);
} catch (err) {
  const e = new Error(
    `quarnel: the native add-on could not be loaded (${err.message.split('\n')[0]}). ` +
      'Run `npm install` (or `npm run build`) in the quarnel package to build it.',
  );
  e.cause = err;
  throw e;
}

// Searcher.search and searchAsync: the add-on returns the hits packed in a
// Float64Array ([count or -1, 0 for scores or 1 for orders, then value,
// segment ordinal and document id per hit]); the result objects are built
// here, where V8 makes small objects far more cheaply than the add-on can.
// The synchronous search packs into one reusable array when its hits fit.
if (addon.Searcher) {
  const { search: packedSearch, searchAsync: packedSearchAsync } = addon.Searcher.prototype;
  const scratch = new Float64Array(2 + 3 * 64);

  const unpack = (packed, numHits) => {
    const hits = [];
    if (packed[1] === 0) {
      for (let i = 0, j = 2; i < numHits; i++, j += 3) {
        hits.push({ score: packed[j], docAddress: { segmentOrd: packed[j + 1], doc: packed[j + 2] } });
      }
    } else {
      for (let i = 0, j = 2; i < numHits; i++, j += 3) {
        hits.push({ order: packed[j], docAddress: { segmentOrd: packed[j + 1], doc: packed[j + 2] } });
      }
    }
    return packed[0] < 0 ? { hits } : { hits, count: packed[0] };
  };
  const unpackOwn = (packed) => unpack(packed, (packed.length - 2) / 3);

  addon.Searcher.prototype.search = function search(query, limit, count, orderByField, offset, order) {
    const r = packedSearch.call(this, query, limit, count, orderByField, offset, order, scratch);
    return typeof r === 'number' ? unpack(scratch, r) : unpackOwn(r);
  };
  if (packedSearchAsync) {
    addon.Searcher.prototype.searchAsync = function searchAsync(query, limit, count, orderByField, offset, order) {
      return packedSearchAsync.call(this, query, limit, count, orderByField, offset, order).then(unpackOwn);
    };
  }
}

require('./multi_searcher.js')(addon);

module.exports = addon;

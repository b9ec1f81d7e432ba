'use strict';
// MultiSearcher.search and searchAsync: the add-on returns the hits packed
// in a Float64Array ([count or -1, 0 for scores or 1 for orders, then value,
// index, segment ordinal and document id per hit]); the result objects are
// built here, as for Searcher.
module.exports = function installMultiSearcher(addon) {
  const proto = addon.MultiSearcher.prototype;
  const { search: packedSearch, searchAsync: packedSearchAsync } = proto;

  const unpack = (packed) => {
    const hits = [];
    const key = packed[1] === 0 ? 'score' : 'order';
    for (let j = 2; j < packed.length; j += 4) {
      hits.push({ [key]: packed[j], docAddress: { index: packed[j + 1], segmentOrd: packed[j + 2], doc: packed[j + 3] } });
    }
    return packed[0] < 0 ? { hits } : { hits, count: packed[0] };
  };

  proto.search = function search(query, limit, count, orderByField, offset, order) {
    return unpack(packedSearch.call(this, query, limit, count, orderByField, offset, order));
  };
  proto.searchAsync = function searchAsync(query, limit, count, orderByField, offset, order) {
    return packedSearchAsync.call(this, query, limit, count, orderByField, offset, order).then(unpack);
  };
  // new MultiSearcher(searchers) and MultiSearcher.of(...searchers).
  Object.defineProperty(addon.MultiSearcher, 'of', {
    value: function of(...searchers) { return new addon.MultiSearcher(searchers); },
  });
};

'use strict';
// The JavaScript half of the API, the same over every build of the add-on:
// installApi(addon) dresses the add-on's classes (the result objects of
// searches and pages are built here) and returns the add-on.
//
// Loaded by lib/index.js as CommonJS and by lib/browser.mjs as an ES module
// (a browser has no require): so it neither requires nor imports anything,
// and hands installApi over through module.exports where there is one and
// through a registry key on globalThis everywhere (a bundler that takes it
// for CommonJS still runs it).
(function publish(installApi) {
  if (typeof module === 'object' && module !== null && module.exports) module.exports = installApi;
  globalThis[Symbol.for('quarnel.installApi')] = installApi;
})(function installApi(addon) {
  // Searcher.search and searchAsync: the add-on returns the hits packed in a
  // Float64Array ([count or -1, 0 for scores or 1 for orders, then value,
  // segment ordinal and document id per hit]); the result objects are built
  // here, where V8 makes small objects far more cheaply than the add-on can.
  // The synchronous search packs into one reusable array when its hits fit
  // (natively: in the WebAssembly build, where a JavaScript array is copied to
  // and from the module's memory at every call, a new one costs less).
  const { search: packedSearch, searchAsync: packedSearchAsync } = addon.Searcher.prototype;
  const scratch = addon.runtime === 'wasm' ? undefined : new Float64Array(2 + 3 * 64);

  // A field-ordered search comes as [packed, sortValues]: each hit then has
  // `sortValue`, its decoded value of the field, beside `order`.
  const unpack = (packed, numHits, sortValues) => {
    const hits = [];
    if (packed[1] === 0) {
      for (let i = 0, j = 2; i < numHits; i++, j += 3) {
        hits.push({ score: packed[j], docAddress: { segmentOrd: packed[j + 1], doc: packed[j + 2] } });
      }
    } else {
      for (let i = 0, j = 2; i < numHits; i++, j += 3) {
        hits.push({ order: packed[j], sortValue: sortValues[i],
          docAddress: { segmentOrd: packed[j + 1], doc: packed[j + 2] } });
      }
    }
    return packed[0] < 0 ? { hits } : { hits, count: packed[0] };
  };
  const unpackOwn = (packed) => unpack(packed, (packed.length - 2) / 3);
  const unpackResult = (r) => {
    if (Array.isArray(r)) {
      const [packed, sortValues] = r;
      return typeof packed === 'number' ? unpack(scratch, packed, sortValues)
        : unpack(packed, (packed.length - 2) / 3, sortValues);
    }
    return typeof r === 'number' ? unpack(scratch, r) : unpackOwn(r);
  };

  // search(query, { limit, offset, orderBy, order, count }) beside the
  // positional form.
  const searchKeys = new Set(['limit', 'offset', 'orderBy', 'order', 'count']);
  const checkOptions = (options, known, what) => {
    for (const key of Object.keys(options)) {
      if (!known.has(key)) {
        const e = new Error(`Unknown option \`${key}\` of ${what} (known: ${[...known].join(', ')})`);
        e.code = 'InvalidArg';
        throw e;
      }
    }
  };
  const isOptions = (v) => v !== null && typeof v === 'object';
  const positional = (query, limit, count, orderByField, offset, order, what = 'Searcher.search') => {
    if (!isOptions(limit)) return [query, limit, count, orderByField, offset, order];
    checkOptions(limit, searchKeys, what);
    const o = limit;
    return [query, o.limit, o.count, o.orderBy, o.offset, o.order];
  };

  // A MultiSearcher's search takes the same options object.
  const { search: multiSearch, searchAsync: multiSearchAsync } = addon.MultiSearcher.prototype;
  addon.MultiSearcher.prototype.search = function search(query, limit, count, orderByField, offset, order) {
    return multiSearch.call(this, ...positional(query, limit, count, orderByField, offset, order,
      'MultiSearcher.search'));
  };
  addon.MultiSearcher.prototype.searchAsync = function searchAsync(query, limit, count, orderByField, offset, order) {
    let args;
    try {
      args = positional(query, limit, count, orderByField, offset, order, 'MultiSearcher.searchAsync');
    } catch (e) {
      return Promise.reject(e);
    }
    return multiSearchAsync.call(this, ...args);
  };

  addon.Searcher.prototype.search = function search(query, limit, count, orderByField, offset, order) {
    return unpackResult(packedSearch.call(this, ...positional(query, limit, count, orderByField, offset, order), scratch));
  };
  addon.Searcher.prototype.searchAsync = function searchAsync(query, limit, count, orderByField, offset, order) {
    let args;
    try {
      args = positional(query, limit, count, orderByField, offset, order);
    } catch (e) {
      return Promise.reject(e);
    }
    return packedSearchAsync.call(this, ...args).then(unpackResult);
  };

  // page and pageAsync: the add-on hands over [search outcome, documents,
  // snippet field names, snippets (hit by hit, field by field), aggregation
  // result]; each hit gets its `doc` and `snippets` here.
  const { page: nativePage, pageAsync: nativePageAsync } = addon.Searcher.prototype;
  const pageKeys = new Set([...searchKeys, 'fields', 'snippets', 'aggs', 'defaultFields']);
  const assemble = ([outcome, docs, snippetFields, snippets, aggs]) => {
    const result = unpackResult(outcome);
    const { hits } = result;
    const perHit = snippetFields ? snippetFields.length : 0;
    for (let i = 0; i < hits.length; i++) {
      if (docs) hits[i].doc = docs[i];
      if (perHit > 0) {
        const s = {};
        for (let j = 0; j < perHit; j++) s[snippetFields[j]] = snippets[i * perHit + j];
        hits[i].snippets = s;
      }
    }
    if (aggs !== undefined) result.aggs = aggs;
    return result;
  };
  addon.Searcher.prototype.page = function page(query, options) {
    if (isOptions(options)) checkOptions(options, pageKeys, 'Searcher.page');
    return assemble(nativePage.call(this, query, options));
  };
  addon.Searcher.prototype.pageAsync = function pageAsync(query, options) {
    try {
      if (isOptions(options)) checkOptions(options, pageKeys, 'Searcher.pageAsync');
    } catch (e) {
      return Promise.reject(e);
    }
    return nativePageAsync.call(this, query, options).then(assemble);
  };

  // MultiSearcher.search and searchAsync: the add-on returns the hits packed
  // in a Float64Array ([count or -1, 0 for scores or 1 for orders, then value,
  // index, segment ordinal and document id per hit]); the result objects are
  // built here, as for Searcher.
  function installMultiSearcher(addon) {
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
  }

  installMultiSearcher(addon);
  return addon;
});

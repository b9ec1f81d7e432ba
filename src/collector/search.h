// Runs a query with a collector over a searcher, on the calling thread: the
// scoring mode follows the collector (enabled with the searcher's statistics
// when it requires scores), the weight is built once, every segment is
// collected in ordinal order, and the fruits are merged in that order. The
// first error is returned.
#pragma once

#include "collector/collector.h"
#include "query/query.h"

namespace quarnel {

Result<Fruit> Search(const SearcherView& searcher, const Query& query, const Collector& collector);
// The same with an explicit scoring mode.
Result<Fruit> SearchWithScoring(const SearcherView& searcher, const Query& query,
                                const Collector& collector, const EnableScoring& scoring);

// The same with the collector's own result type.
template <typename C>
Result<typename C::FruitType> SearchTyped(const SearcherView& searcher, const Query& query,
                                          const C& collector) {
  ASSIGN_OR_RETURN(Fruit f, Search(searcher, query, collector));
  return f.take<typename C::FruitType>();
}

}  // namespace quarnel

/*
 * Turns the query into one Weight, lets the collector produce a fruit from it for each segment,
 * and hands the fruits back to the same collector to merge. Search only picks the scoring mode.
 */
#include "collector/search.h"

namespace quarnel {

Result<Fruit> Search(const SearcherView& searcher, const Query& query, const Collector& collector) {
  const EnableScoring scoring = collector.requires_scoring()
                                    ? EnableScoring::Enabled(searcher)
                                    : EnableScoring::Disabled(searcher.schema(), &searcher);
  return SearchWithScoring(searcher, query, collector, scoring);
}

Result<Fruit> SearchWithScoring(const SearcherView& searcher, const Query& query,
                                const Collector& collector, const EnableScoring& scoring) {
  ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, query.weight(scoring));
  std::vector<Fruit> fruits;
  fruits.reserve(searcher.num_segments());
  for (uint32_t ord = 0; ord < searcher.num_segments(); ++ord) {
    // Calling collect_segment lets a collector supply its own document loop, as TopScoreCollector
    // does to prune.
    ASSIGN_OR_RETURN(Fruit f, collector.collect_segment(*weight, ord, searcher.segment(ord)));
    fruits.push_back(std::move(f));
  }
  return collector.merge_fruits(std::move(fruits));
}

}  // namespace quarnel

/*
 * Checks how LogMergePolicy groups segments, using metas built in memory with chosen document and
 * delete counts. One test runs a table of size lists against the default settings and compares
 * only the size of each candidate. The other lowers the delete ratio between two calls on the same
 * segments, so the setting alone changes the result.
 */
#include "indexer/merge_policy.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

SegmentMeta Meta(SegmentMetaInventory& inv, uint32_t max_doc, uint32_t deleted = 0) {
  SegmentMeta m = inv.new_segment_meta(*SegmentId::Generate(), max_doc);
  if (deleted) m = m.with_delete_meta(deleted, 1);
  return m;
}

TEST(LogMergePolicy, LevelsByLogSize) {
  auto inv_ptr = SegmentMetaInventory::Create();
  SegmentMetaInventory& inv = *inv_ptr;
  LogMergePolicy policy;
  struct Case {
    const char* name;
    std::vector<uint32_t> sizes;
    std::vector<size_t> candidate_sizes;  // number of segments per candidate
  };
  // In the third case the 1,000,000 segment sits alone in its level and is left out, so one
  // candidate of eight remains. In the last, 10 counts as 10,000 (log2 13.3), more than 0.75 below
  // 50,000 (15.6), hence two levels.
  const Case cases[] = {
      {"eight small segments form one level", std::vector<uint32_t>(8, 1000), {8}},
      {"seven are not enough", std::vector<uint32_t>(7, 1000), {}},
      {"100k and 1M are different levels", {1'000'000, 100'000, 100'000, 100'000, 100'000, 100'000,
                                             100'000, 100'000, 100'000}, {8}},
      {"oversized segments are never selected", std::vector<uint32_t>(8, 10'000'001), {}},
      {"two levels of eight", {50'000, 50'000, 50'000, 50'000, 50'000, 50'000, 50'000, 50'000,
                               10, 10, 10, 10, 10, 10, 10, 10}, {8, 8}},
  };
  for (const auto& c : cases) {
    std::vector<SegmentMeta> segments;
    for (uint32_t s : c.sizes) segments.push_back(Meta(inv, s));
    auto candidates = policy.compute_merge_candidates(segments);
    std::vector<size_t> got;
    for (const auto& cand : candidates) got.push_back(cand.size());
    // Order counts too: candidates come out from the largest level down.
    EXPECT_EQ(got, c.candidate_sizes) << c.name;
  }
}

TEST(LogMergePolicy, DeletedRatioTriggersAMergeWhenBelowOne) {
  auto inv_ptr = SegmentMetaInventory::Create();
  SegmentMetaInventory& inv = *inv_ptr;
  std::vector<SegmentMeta> segments = {Meta(inv, 1000, 600), Meta(inv, 1000)};
  LogMergePolicy policy;
  EXPECT_TRUE(policy.compute_merge_candidates(segments).empty());  // ratio 1.0 never applies
  // 600 of 1000 deleted is 0.6, above 0.5, so the whole level is selected, including the segment
  // without deletes.
  policy.del_docs_ratio_before_merge = 0.5f;
  auto c = policy.compute_merge_candidates(segments);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].size(), 2u);
  EXPECT_EQ(c[0][0], segments[0].id());  // largest max doc first, stable
}

}  // namespace
}  // namespace quarnel

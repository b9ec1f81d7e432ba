#include "indexer/merge_policy.h"

#include <algorithm>
#include <cmath>

namespace quarnel {

// Turns a segment list into merge candidates. Segments with too many documents are dropped, the
// rest are ordered by max doc, largest first, and cut into levels by log2 of their document count.
// A level becomes one candidate when it has enough segments or holds one with a high share of
// deletes. The work is done on pointers into `segments`; only ids are returned.
std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(
    const std::vector<SegmentMeta>& segments) const {
  std::vector<const SegmentMeta*> kept;
  for (const SegmentMeta& s : segments) {
    if (s.num_docs() <= max_docs_before_merge) kept.push_back(&s);
  }
  if (kept.empty()) return {};
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SegmentMeta* a, const SegmentMeta* b) { return a->max_doc() > b->max_doc(); });

  std::vector<std::vector<const SegmentMeta*>> levels;
  double current = std::numeric_limits<double>::max();
  for (const SegmentMeta* s : kept) {
    // Smaller segments count as min_layer_size, so by default 10 and 1,000 documents both give
    // about 13.3 and share a level.
    double size = std::log2(static_cast<double>(std::max<uint64_t>(min_layer_size, s->num_docs())));
    // `current` stays at the level's first segment: after 1,000,000 documents (19.9), 100,000
    // (16.6) is below 19.9 - 0.75 and opens a new level.
    if (levels.empty() || size < current - level_log_size) {
      current = size;
      levels.emplace_back();
    }
    levels.back().push_back(s);
  }

  std::vector<MergeCandidate> out;
  for (const auto& level : levels) {
    bool too_many_deletes = std::any_of(level.begin(), level.end(), [&](const SegmentMeta* s) {
      double ratio = s->max_doc() == 0 ? 0.0
                                       : static_cast<double>(s->num_deleted_docs()) / s->max_doc();
      return ratio > static_cast<double>(del_docs_ratio_before_merge);
    });
    // Deletes can select even a level of one segment.
    if (level.size() >= min_num_segments || too_many_deletes) {
      MergeCandidate c;
      for (const SegmentMeta* s : level) c.push_back(s->id());
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::string LogMergePolicy::DebugString() const {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "LogMergePolicy { min_num_segments: %zu, max_docs_before_merge: %zu, "
                "min_layer_size: %u, level_log_size: %g, del_docs_ratio_before_merge: %g }",
                min_num_segments, max_docs_before_merge, min_layer_size, level_log_size,
                static_cast<double>(del_docs_ratio_before_merge));
  return buf;
}

}  // namespace quarnel

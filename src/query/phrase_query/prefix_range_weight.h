// PrefixRangeWeight: the documents holding one of the first `limit` terms,
// in term order, of a field's terms that start with a prefix; every match
// scores the boost. The phrase-prefix query uses it when the phrase is the
// prefix alone. Explanation "RangeQuery" with value 1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "query/weight.h"
#include "schema/term.h"

namespace quarnel {

// The exclusive end of the byte range of the keys starting with `prefix`:
// the prefix without its trailing 0xFF bytes, its last byte incremented;
// nothing (unbounded) when no byte remains.
std::optional<std::vector<uint8_t>> PrefixRangeEnd(std::span<const uint8_t> prefix);

class PrefixRangeWeight final : public Weight {
 public:
  // `prefix` holds the field and the prefix as its value bytes.
  PrefixRangeWeight(Term prefix, uint64_t limit) : prefix_(std::move(prefix)), limit_(limit) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;

 private:
  Term prefix_;
  uint64_t limit_;
};

}  // namespace quarnel

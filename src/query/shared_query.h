// SharedQuery: a query node that shares an immutable query tree instead of
// owning a copy of it. Combining constructors wrap their children in one, so
// that building a query over another costs the same whatever the size of
// the other, and copying the result (box_clone) never copies the shared
// part. Everything is forwarded: the weight, the debug text and the depth
// are those of the shared tree.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "query/query.h"

namespace quarnel {

class SharedQuery final : public Query {
 public:
  explicit SharedQuery(std::shared_ptr<const Query> query) : query_(std::move(query)) {}

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<SharedQuery>(query_); }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override {
    return query_->weight(scoring);
  }
  Result<Explanation> explain(const SearcherView& searcher, DocAddress address) const override {
    return query_->explain(searcher, address);
  }
  Result<uint64_t> count(const SearcherView& searcher) const override { return query_->count(searcher); }
  void query_terms(TermVisitor visitor) const override { query_->query_terms(visitor); }
  std::string DebugString() const override { return query_->DebugString(); }
  uint32_t depth() const override { return query_->depth(); }

  const std::shared_ptr<const Query>& shared() const { return query_; }

 private:
  std::shared_ptr<const Query> query_;
};

}  // namespace quarnel

// RemoveLongFilter: drops every token whose text is `limit` bytes or longer.
// The dropped tokens' positions are not reused (later tokens keep theirs).
#pragma once

#include <cstddef>

#include "tokenizer/filtered_tokenizer.h"

namespace quarnel {

class RemoveLongFilter {
 public:
  explicit RemoveLongFilter(size_t limit) : limit_(limit) {}
  size_t limit() const { return limit_; }

  struct Op {
    size_t limit;
    template <typename S>
    bool next(S& tail) {
      while (tail.advance()) {
        if (tail.token().text.size() < limit) return true;
      }
      return false;
    }
  };

  template <Tokenizer T>
  FilteredTokenizer<T, Op> transform(T inner) const {
    return {std::move(inner), Op{limit_}};
  }

 private:
  size_t limit_;
};

}  // namespace quarnel

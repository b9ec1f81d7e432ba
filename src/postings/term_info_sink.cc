/*
 * Keeps a field's terms in a vector sorted by key, filled by alternating insert_key and
 * add_term_info calls and searched by find.
 */
#include "postings/term_info_sink.h"

#include <algorithm>

namespace quarnel {

Status InMemoryTermInfoSink::insert_key(std::span<const uint8_t> key) {
  if (finished_) return Error::Internal("term added after the dictionary was finished");
  if (!entries_.empty()) {
    const auto& prev = entries_.back().key;
    // Strict order also rejects a repeated key, and find's binary search depends on it. Bytes
    // compare as unsigned, and a prefix sorts before its extensions.
    if (!std::lexicographical_compare(prev.begin(), prev.end(), key.begin(), key.end())) {
      return Error::Internal("terms must be inserted in strictly increasing order");
    }
    if (!entries_.back().has_info) return Error::Internal("previous term has no term info");
  }
  entries_.push_back(Entry{std::vector<uint8_t>(key.begin(), key.end()), TermInfo{}, false});
  return OkStatus();
}

Status InMemoryTermInfoSink::add_term_info(const TermInfo& info) {
  // Refuses a second info for the same term, so one cannot be overwritten.
  if (entries_.empty() || entries_.back().has_info) {
    return Error::Internal("term info without a term");
  }
  entries_.back().info = info;
  entries_.back().has_info = true;
  return OkStatus();
}

Status InMemoryTermInfoSink::finish() {
  finished_ = true;
  return OkStatus();
}

// The pointer refers into entries_, so a later insert_key may invalidate it.
const TermInfo* InMemoryTermInfoSink::find(std::span<const uint8_t> key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::span<const uint8_t> k) {
                               return std::lexicographical_compare(e.key.begin(), e.key.end(),
                                                                   k.begin(), k.end());
                             });
  if (it == entries_.end() || !std::equal(it->key.begin(), it->key.end(), key.begin(), key.end())) {
    return nullptr;
  }
  return &it->info;
}

}  // namespace quarnel

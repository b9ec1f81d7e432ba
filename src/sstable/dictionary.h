// Dictionary: read access to a sorted string table.
//
// Lookups by key (ordinal and value) and by ordinal, sorted ordinals to
// terms in one pass, and ordered streams over key ranges filtered by a byte
// automaton. A dictionary is immutable and may be used from many threads;
// every stream has its own cursor. Corrupt tables give errors, never reads
// outside the table.
//
//   ASSIGN_OR_RETURN(Dictionary dict, Dictionary::Open(bytes, ValueKind::kEmpty));
//   ASSIGN_OR_RETURN(std::optional<uint64_t> ord, dict.term_ord("key"));
//   auto s = dict.range().ge("a").lt("b").into_stream();
//   while (s.next()) use(s.key(), s.ordinal(), s.value());
//   RETURN_IF_ERROR(s.status());
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/owned_bytes.h"
#include "common/result.h"
#include "fst/automaton.h"
#include "fst/fst.h"
#include "sstable/block.h"
#include "sstable/index.h"

namespace quarnel::sstable {

using fst::Bound;

// Reads keys in table order from a block offset on, across blocks.
class KeyWalker {
 public:
  KeyWalker() = default;
  KeyWalker(OwnedBytes data, ValueKind kind, uint64_t offset, uint64_t first_ordinal,
            std::shared_ptr<BlockCache> cache = nullptr)
      : data_(std::move(data)), kind_(kind), next_offset_(offset), next_ordinal_(first_ordinal),
        cache_(std::move(cache)) {}

  // Moves to the next key; false at the end of the table.
  Result<bool> next();
  // Moves forward to the key of `ordinal` (at or after the current one);
  // false when the table ends first. The walker stays on its key when it is
  // already past `ordinal`.
  Result<bool> skip_to_ordinal(uint64_t ordinal);
  // Moves to the first key >= target (from the current key on); false when
  // every remaining key is smaller, or (with `one_block`) every remaining key
  // of the current block.
  Result<bool> seek(std::string_view target, bool one_block);

  const std::string& key() const { return cursor_.key(); }
  size_t keep() const { return block_start_ ? 0 : cursor_.keep(); }
  ByteRange value() const { return cursor_.value(); }
  uint64_t ordinal() const { return next_ordinal_ - 1; }

 private:
  Result<bool> load_next_block();

  OwnedBytes data_;
  ValueKind kind_ = ValueKind::kEmpty;
  uint64_t next_offset_ = 0;
  uint64_t next_ordinal_ = 0;
  std::shared_ptr<BlockCache> cache_;
  std::shared_ptr<const Restarts> restarts_;  // of the current block
  bool in_block_ = false;
  bool block_start_ = false;  // the current key is the first of its block
  bool done_ = false;
  BlockCursor cursor_;
};

template <fst::ByteAutomaton A>
class Streamer;
template <fst::ByteAutomaton A>
class StreamerBuilder;

// Decompressed blocks kept per dictionary by default (0 disables the cache).
inline constexpr size_t kDefaultBlockCacheBytes = 8 << 20;

class Dictionary {
 public:
  Dictionary() = default;
  // Opens a table written by SSTableWriter with values of `kind`. Copies of
  // the dictionary share one cache of up to `block_cache_bytes` of
  // decompressed blocks.
  static Result<Dictionary> Open(OwnedBytes bytes, ValueKind kind,
                                 size_t block_cache_bytes = kDefaultBlockCacheBytes);

  uint64_t num_terms() const { return num_terms_; }
  ValueKind kind() const { return kind_; }

  Result<std::optional<uint64_t>> term_ord(std::string_view key) const;
  Result<std::optional<ByteRange>> get(std::string_view key) const;
  // Writes the key of `ordinal` into *out; false when ordinal >= num_terms().
  Result<bool> ord_to_term(uint64_t ordinal, std::string* out) const;
  // Calls fn(ordinal, term) for each ordinal of `ordinals` (sorted ascending,
  // repeats allowed), decoding each needed block once. An ordinal out of
  // range is an invalid argument.
  Status sorted_ords_to_terms(std::span<const uint64_t> ordinals,
                              const std::function<void(uint64_t, std::string_view)>& fn) const;

  StreamerBuilder<fst::AlwaysMatch> range() const;
  template <fst::ByteAutomaton A>
  StreamerBuilder<A> search(A automaton) const;
  Streamer<fst::AlwaysMatch> stream() const;
  // Keys starting with `prefix`.
  StreamerBuilder<fst::AlwaysMatch> prefix_range(std::string_view prefix) const;

  // A walker positioned before the first key that may be >= `lower` (the
  // whole table when `lower` is unbounded); nullopt when no key can be.
  Result<std::optional<KeyWalker>> walker_from(const Bound& lower) const;

 private:
  // Walker from the start of block `block`.
  KeyWalker walker_at_block(uint64_t block) const;
  // Walker from the start of the table.
  KeyWalker walker_at_start() const { return KeyWalker(data_, kind_, 0, 0, cache_); }

  OwnedBytes data_;  // the blocks and the end marker
  ValueKind kind_ = ValueKind::kEmpty;
  uint64_t num_terms_ = 0;
  SSTableIndex index_;
  std::shared_ptr<BlockCache> cache_;
};

// An ordered cursor over the (key, value, ordinal) entries of a dictionary
// within bounds and matched by the automaton.
template <fst::ByteAutomaton A>
class Streamer {
 public:
  using State = typename A::State;

  Streamer(const Dictionary& dict, A automaton, Bound lower, Bound upper)
      : aut_(std::move(automaton)), lower_(std::move(lower)), upper_(std::move(upper)) {
    State s = aut_.start();
    if (!aut_.can_match(s)) {
      done_ = true;
      return;
    }
    states_.push_back(std::move(s));
    auto w = dict.walker_from(lower_);
    if (!w.ok()) {
      status_ = std::move(w).error();
      done_ = true;
    } else if (!w->has_value()) {
      done_ = true;
    } else {
      walker_ = std::move(**w);
    }
  }

  bool next() {
    while (!done_) {
      auto more = walker_.next();
      if (!more.ok()) {
        status_ = std::move(more).error();
        return end();
      }
      if (!*more) return end();
      const std::string& key = walker_.key();
      if (!past_lower_) {
        std::string_view lk(reinterpret_cast<const char*>(lower_.key.data()), lower_.key.size());
        int c = std::string_view(key).compare(lk);
        if (c < 0 || (c == 0 && lower_.kind == Bound::Kind::kExcluded)) {
          states_valid_ = false;
          continue;
        }
        past_lower_ = true;
      }
      if (upper_.bounded()) {
        std::string_view uk(reinterpret_cast<const char*>(upper_.key.data()), upper_.key.size());
        int c = std::string_view(key).compare(uk);
        if (c > 0 || (c == 0 && upper_.kind == Bound::Kind::kExcluded)) return end();
      }
      if (matches(key, walker_.keep())) return true;
    }
    return false;
  }

  const std::string& key() const { return walker_.key(); }
  ByteRange value() const { return walker_.value(); }
  uint64_t ordinal() const { return walker_.ordinal(); }
  const Status& status() const { return status_; }

 private:
  bool end() {
    done_ = true;
    return false;
  }

  // states_[i] is the state after the first i bytes of the current key,
  // computed up to the key's end or the first state that cannot match.
  // Keys sharing a prefix with the previous key reuse its states.
  bool matches(const std::string& key, size_t keep) {
    if (!states_valid_) {
      keep = 0;
      states_valid_ = true;
    }
    if (states_.size() <= keep) return false;  // the kept prefix is already dead
    states_.resize(keep + 1);
    if (!aut_.can_match(states_.back())) return false;
    for (size_t i = keep; i < key.size(); ++i) {
      states_.push_back(aut_.accept(states_.back(), static_cast<uint8_t>(key[i])));
      if (!aut_.can_match(states_.back())) return false;
    }
    return aut_.is_match(states_.back());
  }

  A aut_;
  Bound lower_;
  Bound upper_;
  KeyWalker walker_;
  std::vector<State> states_;
  Status status_;
  bool done_ = false;
  bool past_lower_ = false;
  bool states_valid_ = false;
};

template <fst::ByteAutomaton A>
class StreamerBuilder {
 public:
  StreamerBuilder(const Dictionary& dict, A automaton)
      : dict_(&dict), aut_(std::move(automaton)) {}

  StreamerBuilder& ge(std::string_view k) { lower_ = Bound::Included(fst::AsBytes(k)); return *this; }
  StreamerBuilder& gt(std::string_view k) { lower_ = Bound::Excluded(fst::AsBytes(k)); return *this; }
  StreamerBuilder& le(std::string_view k) { upper_ = Bound::Included(fst::AsBytes(k)); return *this; }
  StreamerBuilder& lt(std::string_view k) { upper_ = Bound::Excluded(fst::AsBytes(k)); return *this; }
  StreamerBuilder& lower(Bound b) { lower_ = std::move(b); return *this; }
  StreamerBuilder& upper(Bound b) { upper_ = std::move(b); return *this; }

  // The dictionary must outlive the builder; the stream shares its bytes.
  Streamer<A> into_stream() const { return Streamer<A>(*dict_, aut_, lower_, upper_); }

 private:
  const Dictionary* dict_;
  A aut_;
  Bound lower_;
  Bound upper_;
};

inline StreamerBuilder<fst::AlwaysMatch> Dictionary::range() const {
  return StreamerBuilder<fst::AlwaysMatch>(*this, {});
}
template <fst::ByteAutomaton A>
StreamerBuilder<A> Dictionary::search(A automaton) const {
  return StreamerBuilder<A>(*this, std::move(automaton));
}
inline Streamer<fst::AlwaysMatch> Dictionary::stream() const { return range().into_stream(); }

}  // namespace quarnel::sstable

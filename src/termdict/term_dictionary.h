// The term dictionary of one field in a segment: maps each term (its value
// bytes) to its ordinal (0, 1, 2, ... in byte order) and to its TermInfo.
//
// Section layout: FST (keys to ordinals), term-info store (L bytes),
// L (u64 little-endian), dictionary type (u32 little-endian, 1 = FST).
//
// Writing: one TermDictionaryBuilder per field section, keys in strictly
// increasing byte order, each followed (now or later, in the same order) by
// its TermInfo; finish() writes everything after the FST nodes.
//
// Reading: TermDictionary::Open over the section bytes. An opened dictionary
// is immutable, cheap to copy and safe to share between threads; every
// stream has its own cursor. Corrupt sections give data corruption errors.
//
//   ASSIGN_OR_RETURN(TermDictionary dict, TermDictionary::Open(section));
//   ASSIGN_OR_RETURN(std::optional<TermInfo> info, dict.get("term"));
//   auto s = dict.search(automaton).ge("a").lt("c").into_stream();
//   while (s.next()) use(s.key(), s.term_ord(), s.value());
//   RETURN_IF_ERROR(s.status());
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"
#include "fst/fst.h"
#include "fst/fst_builder.h"
#include "postings/term_info.h"
#include "termdict/term_info_store.h"

namespace quarnel {

enum class TermDictionaryType : uint32_t { kFst = 1, kSSTable = 2 };

class TermDictionaryBuilder {
 public:
  // Starts the section (the FST header). `out` must outlive the builder.
  explicit TermDictionaryBuilder(ByteWriter* out);

  // Registers the next term, which gets the next ordinal. A key that is not
  // greater than the previous one is refused (InvalidArgument) and ignored.
  Status insert_key(std::span<const uint8_t> key);
  Status insert_key(std::string_view key) { return insert_key(fst::AsBytes(key)); }
  // The TermInfo of the oldest registered term that has none yet.
  Status add_term_info(const TermInfo& info);
  // Both at once.
  Status insert(std::span<const uint8_t> key, const TermInfo& info);
  Status insert(std::string_view key, const TermInfo& info) { return insert(fst::AsBytes(key), info); }

  uint64_t num_terms() const { return fst_.num_keys(); }

  // Completes the FST, then writes the term-info store, L and the type.
  // Every key must have received its TermInfo.
  Status finish();

 private:
  ByteWriter* out_;
  fst::FstBuilder fst_;
  TermInfoStoreWriter store_;
};

template <fst::ByteAutomaton A>
class TermStreamerBuilder;
template <fst::ByteAutomaton A>
class TermStreamer;

class TermDictionary {
 public:
  TermDictionary() = default;

  static Result<TermDictionary> Open(OwnedBytes section);
  // The dictionary of a field without terms.
  static TermDictionary Empty();

  uint64_t num_terms() const { return store_.num_terms(); }

  Result<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;
  Result<std::optional<TermInfo>> get(std::string_view key) const { return get(fst::AsBytes(key)); }
  Result<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const {
    return fst_.get(key);
  }
  Result<std::optional<uint64_t>> term_ord(std::string_view key) const { return fst_.get(key); }
  Result<TermInfo> term_info_from_ord(uint64_t ord) const { return store_.get(ord); }
  // The term of ordinal `ord` into *key; false when there is no such ordinal.
  Result<bool> ord_to_term(uint64_t ord, std::string* key) const;

  // Streams over all terms, narrowed by bounds set on the builder.
  TermStreamerBuilder<fst::AlwaysMatch> range() const;
  // Streams over the terms the automaton matches.
  template <fst::ByteAutomaton A>
  TermStreamerBuilder<A> search(A automaton) const;
  TermStreamer<fst::AlwaysMatch> stream() const;

  const fst::Fst& fst() const { return fst_; }
  const TermInfoStore& term_info_store() const { return store_; }

 private:
  fst::Fst fst_;
  TermInfoStore store_;
};

// Yields (term bytes, ordinal, TermInfo) in increasing byte order.
template <fst::ByteAutomaton A>
class TermStreamer {
 public:
  TermStreamer(fst::Stream<A> stream, TermInfoStore store)
      : stream_(std::move(stream)), store_(std::move(store)) {}

  // Moves to the next term; false at the end or on corrupt data (status()).
  bool next() {
    if (!status_.ok()) return false;
    if (!stream_.next()) {
      if (!stream_.status().ok()) status_ = stream_.status();
      return false;
    }
    auto info = store_.get(stream_.value());
    if (!info.ok()) {
      status_ = std::move(info).error();
      return false;
    }
    info_ = *info;
    return true;
  }

  std::span<const uint8_t> key() const { return stream_.key(); }
  std::string_view key_str() const { return stream_.key_str(); }
  uint64_t term_ord() const { return stream_.value(); }
  const TermInfo& value() const { return info_; }
  const Status& status() const { return status_; }

 private:
  fst::Stream<A> stream_;
  TermInfoStore store_;
  TermInfo info_;
  Status status_;
};

template <fst::ByteAutomaton A>
class TermStreamerBuilder {
 public:
  TermStreamerBuilder(fst::StreamBuilder<A> b, TermInfoStore store)
      : b_(std::move(b)), store_(std::move(store)) {}

  TermStreamerBuilder& ge(std::span<const uint8_t> k) { b_.ge(k); return *this; }
  TermStreamerBuilder& gt(std::span<const uint8_t> k) { b_.gt(k); return *this; }
  TermStreamerBuilder& le(std::span<const uint8_t> k) { b_.le(k); return *this; }
  TermStreamerBuilder& lt(std::span<const uint8_t> k) { b_.lt(k); return *this; }
  TermStreamerBuilder& ge(std::string_view k) { b_.ge(k); return *this; }
  TermStreamerBuilder& gt(std::string_view k) { b_.gt(k); return *this; }
  TermStreamerBuilder& le(std::string_view k) { b_.le(k); return *this; }
  TermStreamerBuilder& lt(std::string_view k) { b_.lt(k); return *this; }
  TermStreamerBuilder& lower(fst::Bound b) { b_.lower(std::move(b)); return *this; }
  TermStreamerBuilder& upper(fst::Bound b) { b_.upper(std::move(b)); return *this; }

  TermStreamer<A> into_stream() const { return TermStreamer<A>(b_.into_stream(), store_); }

 private:
  fst::StreamBuilder<A> b_;
  TermInfoStore store_;
};

inline TermStreamerBuilder<fst::AlwaysMatch> TermDictionary::range() const {
  return TermStreamerBuilder<fst::AlwaysMatch>(fst_.range(), store_);
}

template <fst::ByteAutomaton A>
TermStreamerBuilder<A> TermDictionary::search(A automaton) const {
  return TermStreamerBuilder<A>(fst_.search(std::move(automaton)), store_);
}

inline TermStreamer<fst::AlwaysMatch> TermDictionary::stream() const {
  return range().into_stream();
}

}  // namespace quarnel

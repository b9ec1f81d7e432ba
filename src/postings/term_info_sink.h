// TermInfoSink: where the postings serializer hands each term of a field.
// The term dictionary builder implements it; InMemoryTermInfoSink keeps the
// terms in memory (for tests and tools).
//
// Per term: insert_key when the term starts (keys in strictly increasing byte
// order; a sink rejects any other order), then add_term_info when it closes.
// finish ends the field.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/result.h"
#include "postings/term_info.h"

namespace quarnel {

class TermInfoSink {
 public:
  virtual ~TermInfoSink() = default;
  virtual Status insert_key(std::span<const uint8_t> key) = 0;
  virtual Status add_term_info(const TermInfo& info) = 0;
  virtual Status finish() = 0;
};

class InMemoryTermInfoSink final : public TermInfoSink {
 public:
  struct Entry {
    std::vector<uint8_t> key;
    TermInfo info;
    bool has_info = false;
  };

  Status insert_key(std::span<const uint8_t> key) override;
  Status add_term_info(const TermInfo& info) override;
  Status finish() override;

  const std::vector<Entry>& entries() const { return entries_; }
  bool finished() const { return finished_; }
  // The TermInfo of `key`, or nullptr.
  const TermInfo* find(std::span<const uint8_t> key) const;

 private:
  std::vector<Entry> entries_;
  bool finished_ = false;
};

}  // namespace quarnel

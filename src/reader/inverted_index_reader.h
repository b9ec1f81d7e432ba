// InvertedIndexReader: one indexed field of one segment: its term dictionary,
// postings and positions sections. Built lazily by the segment reader and
// shared by every search on the segment. Immutable. It is the FieldTerms
// that queries see (query/segment_view.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/owned_bytes.h"
#include "common/result.h"
#include "postings/block_cursor.h"
#include "postings/postings_cursor.h"
#include "postings/term_info.h"
#include "query/segment_view.h"
#include "schema/field_type.h"
#include "schema/term.h"
#include "termdict/term_dictionary.h"

namespace quarnel {

class InvertedIndexReader final : public FieldTerms {
 public:
  // A field without data in the segment: no terms, no postings, 0 tokens.
  static std::shared_ptr<const InvertedIndexReader> Empty(RecordOption option);
  // `postings` starts with the field's u64 LE token count.
  static Result<std::shared_ptr<const InvertedIndexReader>> Open(OwnedBytes termdict,
                                                                 OwnedBytes postings,
                                                                 OwnedBytes positions,
                                                                 RecordOption option);

  const TermDictionary& terms() const { return terms_; }
  // Looked up by the term's value bytes (the field part is not in the key).
  Result<std::optional<TermInfo>> get_term_info(const Term& term) const {
    return terms_.get(term.value_bytes());
  }
  Result<uint32_t> doc_freq(const Term& term) const;
  // A cursor on the term's first document, decoding at most what both the
  // requested option and the field's option allow; none for an absent term.
  Result<std::optional<PostingsCursor>> read_postings(const Term& term, RecordOption requested) const;
  Result<PostingsCursor> read_postings_from_terminfo(const TermInfo& info, RecordOption requested) const;
  Result<BlockCursor> read_block_postings(const TermInfo& info, RecordOption requested) const;

  // FieldTerms.
  const TermDictionary& dictionary() const override { return terms_; }
  RecordOption record_option() const override { return option_; }
  uint64_t total_num_tokens() const override { return total_num_tokens_; }
  Result<std::unique_ptr<BlockPostings>> block_postings(const TermInfo& info,
                                                        RecordOption option) const override;
  Result<std::unique_ptr<PositionPostings>> position_postings(const TermInfo& info,
                                                              RecordOption option) const override;

  // The field's postings data after its token count.
  const OwnedBytes& postings_data() const { return postings_; }
  const OwnedBytes& positions_data() const { return positions_; }

 private:
  TermDictionary terms_;
  OwnedBytes postings_;   // after the token count
  OwnedBytes positions_;
  RecordOption option_ = RecordOption::kBasic;
  uint64_t total_num_tokens_ = 0;
};

}  // namespace quarnel

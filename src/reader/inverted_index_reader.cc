/*
 * Answers term lookups and opens postings cursors for one indexed field. Open takes three byte
 * sections, parses the term dictionary and splits the leading token count off the postings, so the
 * ranges in a TermInfo count from the byte after it. A read has two steps: the dictionary turns a
 * term into a TermInfo, then that TermInfo opens a cursor, given both the field's own option and
 * the requested one.
 */
#include "reader/inverted_index_reader.h"

#include "reader/block_cursor_postings.h"

namespace quarnel {

std::shared_ptr<const InvertedIndexReader> InvertedIndexReader::Empty(RecordOption option) {
  auto r = std::make_shared<InvertedIndexReader>();
  r->terms_ = TermDictionary::Empty();
  r->option_ = option;
  return r;
}

Result<std::shared_ptr<const InvertedIndexReader>> InvertedIndexReader::Open(
    OwnedBytes termdict, OwnedBytes postings, OwnedBytes positions, RecordOption option) {
  auto r = std::make_shared<InvertedIndexReader>();
  ASSIGN_OR_RETURN(r->terms_, TermDictionary::Open(std::move(termdict)));
  // The count is loaded from eight bytes, so a shorter section must fail first. Exactly eight
  // bytes is accepted and leaves empty postings.
  if (postings.size() < 8) {
    return Error::DataCorruption("postings of a field are shorter than their token count");
  }
  r->total_num_tokens_ = LoadU64Le(postings.data());
  r->postings_ = postings.slice_from(8);
  r->positions_ = std::move(positions);
  r->option_ = option;
  return std::shared_ptr<const InvertedIndexReader>(std::move(r));
}

Result<uint32_t> InvertedIndexReader::doc_freq(const Term& term) const {
  ASSIGN_OR_RETURN(std::optional<TermInfo> info, get_term_info(term));
  // An absent term counts as zero documents; only a failed lookup is an error.
  return info ? info->doc_freq : 0u;
}

Result<std::optional<PostingsCursor>> InvertedIndexReader::read_postings(const Term& term,
                                                                         RecordOption requested) const {
  ASSIGN_OR_RETURN(std::optional<TermInfo> info, get_term_info(term));
  if (!info) return std::optional<PostingsCursor>();
  ASSIGN_OR_RETURN(PostingsCursor cursor, read_postings_from_terminfo(*info, requested));
  return std::optional<PostingsCursor>(std::move(cursor));
}

Result<PostingsCursor> InvertedIndexReader::read_postings_from_terminfo(const TermInfo& info,
                                                                        RecordOption requested) const {
  return PostingsCursor::Open(info, postings_, positions_, option_, requested);
}

Result<std::unique_ptr<BlockPostings>> InvertedIndexReader::block_postings(
    const TermInfo& info, RecordOption option) const {
  return OpenBlockPostings(info, postings_, option_, option);
}

Result<std::unique_ptr<PositionPostings>> InvertedIndexReader::position_postings(
    const TermInfo& info, RecordOption option) const {
  return OpenPositionPostings(info, postings_, positions_, option_, option);
}

Result<BlockCursor> InvertedIndexReader::read_block_postings(const TermInfo& info,
                                                             RecordOption requested) const {
  // Together the two tests also bound the start. With 100 bytes of postings, 40 to 120 fails the
  // first and 60 to 40 the second.
  if (info.postings_end > postings_.size() || info.postings_start > info.postings_end) {
    return Error::DataCorruption("term postings range beyond the postings data");
  }
  return BlockCursor::Open(info.doc_freq, postings_.slice(info.postings_start, info.postings_end),
                           option_, requested);
}

}  // namespace quarnel

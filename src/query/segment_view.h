// What queries, weights and collectors need from the index, as narrow
// interfaces that the segment and searcher readers implement:
//
//  - BlockPostings: one term's postings in one segment, read block by block
//    (the term scorer walks a decoded block itself, so a virtual call is paid
//    once per block, not once per document);
//  - PositionPostings: one term's postings document by document, with the
//    positions of each document (phrase matching);
//  - FieldTerms: the indexed terms of one field in one segment: its term
//    dictionary (look-ups, ordered streams, automaton walks) and the postings
//    of any of its terms, opened from the term's TermInfo;
//  - SortColumn: the order-preserving unsigned 64-bit view of a fast field;
//  - RangeColumn: a fast-field column as a range query filters it;
//  - SegmentView: one segment;
//  - Bm25Statistics and SearcherView: the corpus statistics of a searcher and
//    its list of segments.
//
// Implementations are immutable and may be shared between threads, except
// BlockPostings, PositionPostings and SortColumn objects, which belong to one
// cursor. Only the implementations know the segment's files: a TermInfo is
// meaningful only to the FieldTerms whose dictionary gave it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/doc_id.h"
#include "common/result.h"
#include "fieldnorm/fieldnorm_reader.h"
#include "index/alive_bitset.h"
#include "postings/term_info.h"
#include "schema/field_type.h"
#include "schema/schema.h"
#include "schema/term.h"
#include "store/doc_codec.h"
#include "termdict/term_dictionary.h"
#include "tokenizer/text_analyzer.h"

namespace quarnel {

class PostingsCursor;  // postings/postings_cursor.h

// The address of a document within a searcher.
struct DocAddress {
  uint32_t segment_ord = 0;
  DocId doc_id = 0;
  auto operator<=>(const DocAddress&) const = default;
};

// One term's postings in one segment, as a sequence of blocks of ascending
// documents. A new object is positioned on its first block, decoded.
//
// Contract:
//  - docs()[0 .. block_len()) are the current block's documents, strictly
//    ascending, and strictly above those of earlier blocks; freqs() holds
//    their term frequencies (each 1 when frequencies are not read).
//  - block_len() is 0 once the postings are exhausted; every block before
//    that has at least one document.
//  - last_doc_in_block() is the current block's last document, or TERMINATED
//    when that is unknown (the last block may report TERMINATED).
//  - block_max_term_freq() and block_max_fieldnorm_id() describe the block's
//    best document (an upper bound of its BM25 scores when computed with the
//    same average field length as the scorer's).
//  - After shallow_seek, only the skip information (last_doc_in_block, block
//    maxima) is valid until load_block().
//  - A reading error ends the postings (block_len() 0) and is reported by
//    status().
class BlockPostings {
 public:
  virtual ~BlockPostings() = default;

  // Number of documents of the term in the segment, deleted ones included.
  virtual uint32_t doc_freq() const = 0;

  virtual uint32_t block_len() const = 0;
  virtual const uint32_t* docs() const = 0;
  virtual const uint32_t* freqs() const = 0;

  // To the next block, decoded.
  virtual void advance_block() = 0;
  // To the first block whose last document is >= target, decoded; never
  // backwards (a target within the current block keeps it).
  virtual void seek_block(DocId target) = 0;
  // As seek_block, without decoding the block.
  virtual void shallow_seek(DocId target) = 0;
  // Decodes the current block if shallow_seek left it undecoded.
  virtual void load_block() = 0;

  virtual DocId last_doc_in_block() const = 0;
  virtual uint32_t block_max_term_freq() const = 0;
  virtual uint8_t block_max_fieldnorm_id() const = 0;

  virtual Status status() const = 0;
};

// One term's postings in one segment as a document cursor. A new object is
// positioned on the term's first document (TERMINATED when it has none).
//
// Contract:
//  - doc() ascends strictly; TERMINATED ends the cursor;
//  - term_freq() is the current document's frequency (1 when frequencies are
//    not read);
//  - positions() replaces `out` with the current document's positions in
//    increasing order, each increased by `offset`; empty when positions are
//    not read (or past the end). Reading costs what it reads: the cursor
//    keeps its place in the position stream.
//  - A reading error ends the cursor (doc() TERMINATED) and is reported by
//    status(); a position reading error is also returned by positions().
class PositionPostings {
 public:
  virtual ~PositionPostings() = default;

  // Number of documents of the term in the segment, deleted ones included.
  virtual uint32_t doc_freq() const = 0;
  virtual DocId doc() const = 0;
  // Moves to the next document and returns it.
  virtual DocId advance() = 0;
  // Moves to the first document >= target and returns it; stays when the
  // current document already is.
  virtual DocId seek(DocId target) = 0;
  virtual uint32_t term_freq() const = 0;
  virtual Status positions(uint32_t offset, std::vector<uint32_t>& out) = 0;
  // Whether positions() yields positions at all (the term was read with
  // positions and the field has them).
  virtual bool has_positions() const = 0;
  virtual Status status() const = 0;
  // The postings format's document cursor behind these postings, when they
  // are read from segment files; nullptr otherwise. Moving it moves these
  // postings. It lets phrase matching step the cursor without a virtual
  // call per step, bound scores from its blocks' maxima and merge positions
  // straight from its decoded blocks.
  virtual PostingsCursor* postings_cursor() { return nullptr; }
};

// The indexed terms of one field in one segment. An empty dictionary stands
// for a field that has no terms here (or is not indexed).
class FieldTerms {
 public:
  virtual ~FieldTerms() = default;

  // The dictionary: term value bytes (without the field part) to TermInfo,
  // in byte order; see termdict/term_dictionary.h for streams, bounds and
  // automaton searches.
  virtual const TermDictionary& dictionary() const = 0;
  // The field's record option in this segment (what its postings hold).
  virtual RecordOption record_option() const = 0;
  // Number of tokens indexed in the field in this segment.
  virtual uint64_t total_num_tokens() const = 0;

  // The postings of a term of this dictionary, decoded at most as far as
  // both `option` and the field's record option allow. A TermInfo that does
  // not fit the field's data is reported as corruption.
  virtual Result<std::unique_ptr<BlockPostings>> block_postings(const TermInfo& info,
                                                                RecordOption option) const = 0;
  virtual Result<std::unique_ptr<PositionPostings>> position_postings(const TermInfo& info,
                                                                      RecordOption option) const = 0;

  // The term's entry, looked up by its value bytes; nothing when absent.
  Result<std::optional<TermInfo>> term_info(const Term& term) const {
    return dictionary().get(term.value_bytes());
  }
};

// The values of one fast-field column, read as order-preserving unsigned
// 64-bit numbers (larger value = later in ascending order).
//
// Text and bytes columns give term ordinals: they follow the byte order of
// the terms within their segment only, so values of two segments compare
// through the terms they stand for (term()).
class SortColumn {
 public:
  virtual ~SortColumn() = default;
  // The first value of the document, or nothing when it has none.
  virtual std::optional<uint64_t> first_value(DocId doc) const = 0;
  // Whether values are term ordinals of this segment's dictionary.
  virtual bool is_term_ordinal() const { return false; }
  // The column type code (columnar::ColumnType as a number): how a value
  // decodes back to what was indexed.
  virtual uint8_t column_type() const = 0;
  // The term bytes of an ordinal (term-ordinal columns only).
  virtual Result<std::string> term(uint64_t ordinal) const;
};

// A fast-field column as range queries read it: every value in the
// column's order-preserving unsigned space (128 bits wide so that IP
// addresses fit; other types use the low 64 bits). Belongs to one thread.
class RangeColumn {
 public:
  using u128 = unsigned __int128;
  enum class Kind { kU64Mapped, kIpAddr, kOrdinal };
  virtual ~RangeColumn() = default;
  virtual Kind kind() const = 0;
  // The column type code (columnar::ColumnType as a number).
  virtual uint8_t column_type() const = 0;
  // Appends, ascending and each once, the rows of [start, end) holding a
  // value v with lo <= v <= hi.
  virtual void rows_in_range(u128 lo, u128 hi, uint32_t start, uint32_t end,
                             std::vector<uint32_t>& out) const = 0;
  // The smallest and largest value the column holds (in the space of
  // rows_in_range), when known; nullopt for an empty column or when unknown.
  virtual std::optional<std::pair<u128, u128>> value_bounds() const { return std::nullopt; }
  // Whether every row holds at least one value.
  virtual bool every_row_has_value() const { return false; }
  // Ordinal columns: the number of distinct terms, and the ordinal of the
  // first term >= key (or > key when `strictly`), num_terms() when none.
  virtual uint64_t num_terms() const { return 0; }
  virtual Result<uint64_t> ordinal_lower_bound(std::span<const uint8_t> key, bool strictly) const {
    (void)key;
    (void)strictly;
    return uint64_t{0};
  }
};

// One segment, as weights and collectors see it.
class SegmentView {
 public:
  virtual ~SegmentView() = default;

  // Number of documents, deleted ones included.
  virtual uint32_t max_doc() const = 0;
  // The alive documents, or null when the segment has no deletes.
  virtual const AliveBitSet* alive_bitset() const = 0;

  // Number of tokens indexed in the field in this segment (0 when the field
  // has no data here or is not indexed).
  virtual Result<uint64_t> total_num_tokens(Field field) const = 0;
  // Document frequency of the term in this segment (0 when absent).
  virtual Result<uint32_t> doc_freq(const Term& term) const = 0;
  // The term's postings, decoded at most as far as both `option` and the
  // field's own record option allow; null when the term is absent.
  virtual Result<std::unique_ptr<BlockPostings>> read_postings(const Term& term,
                                                               RecordOption option) const = 0;
  // The field's terms. Invalid-argument error for a field outside the
  // schema; a field without terms here gives an empty dictionary.
  virtual Result<std::shared_ptr<const FieldTerms>> field_terms(Field field) const = 0;
  // The term's postings with positions (see FieldTerms::position_postings);
  // null when the term is absent.
  Result<std::unique_ptr<PositionPostings>> read_position_postings(const Term& term,
                                                                   RecordOption option) const;
  // The field's fieldnorm reader; nothing when the segment keeps no
  // fieldnorms for the field (an error only for real reading failures).
  virtual Result<std::optional<FieldNormReader>> fieldnorm_reader(Field field) const = 0;
  // The first column stored under `field_name` that reads as order-preserving
  // unsigned 64-bit values (or as term ordinals); null when this segment has
  // no column under that name (no document of it has a value). A name that
  // is not a fast field (or whose column cannot be ordered by) fails with
  // the schema error "Fast field not available: 'NAME'".
  virtual Result<std::unique_ptr<SortColumn>> sort_column(std::string_view field_name) const = 0;

  // The column named `column_name` (a field name, or a JSON field's column
  // path) of one of `types` (columnar type codes), first match in the order
  // given; null when the segment has none.
  virtual Result<std::unique_ptr<RangeColumn>> range_column(std::string_view column_name,
                                                            std::span<const uint8_t> types) const;
};

// Corpus statistics for BM25, over the whole searcher.
class Bm25Statistics {
 public:
  virtual ~Bm25Statistics() = default;
  // Sum over segments of the field's total number of tokens.
  virtual Result<uint64_t> total_num_tokens(Field field) const = 0;
  // Sum over segments of max_doc (deleted documents included).
  virtual Result<uint64_t> total_num_docs() const = 0;
  // Sum over segments of the term's document frequency (deleted included).
  virtual Result<uint64_t> doc_freq(const Term& term) const = 0;
};

// A searcher: a schema and an ordered list of segments (a segment's position
// is its segment ordinal). It is its own statistics provider; the defaults
// sum the segments' figures.
class SearcherView : public Bm25Statistics {
 public:
  virtual const Schema& schema() const = 0;
  virtual uint32_t num_segments() const = 0;
  // Precondition: ord < num_segments().
  virtual const SegmentView& segment(uint32_t ord) const = 0;

  Result<uint64_t> total_num_tokens(Field field) const override;
  Result<uint64_t> total_num_docs() const override;
  Result<uint64_t> doc_freq(const Term& term) const override;

  // The segment of `ord`, or an invalid-argument error when there is none.
  Result<const SegmentView*> checked_segment(uint32_t ord) const;

  // What queries built from one of the searcher's own documents need (more
  // like this). The stored values of the document at `address`: an
  // invalid-argument error when the segment ordinal or the document is out
  // of range (the default has no stored documents: always that error).
  virtual Result<StoredDocument> stored_document(DocAddress address) const;
  // A copy of the analyzer registered under `name`, or nothing.
  virtual std::optional<TextAnalyzer> text_analyzer(std::string_view name) const;
};

}  // namespace quarnel

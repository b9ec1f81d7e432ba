// PhraseScorer: the documents of one segment in which the terms of a phrase
// occur at their relative offsets (within a slop), scored with BM25 where the
// number of phrase occurrences stands for the term frequency.
//
// Each term's postings are read with positions; term i's positions are
// shifted by max_offset - offset(i), so that a true occurrence gives every
// term the same shifted position. The cursors are ordered by document
// frequency, ascending (ties keep phrase order): the rarest drives the
// document intersection, and positions are decoded only for documents on
// which every cursor agrees. Exact phrases intersect the positions in that
// order; phrases with a slop intersect them in phrase order, so that whether
// a document matches depends on that document alone (see
// phrase_intersection.h). Position buffers are reused from document to
// document.
//
// With a Bm25Weight the scorer computes the phrase count of every matching
// document; without, it only tests that the phrase occurs. Both tests accept
// exactly the same documents.
//
// Top-k evaluation (for_each_pruning) bounds each candidate's score from the
// terms' frequencies before reading any position (the driving term's
// decoded block all at once, before the other terms are looked at), and
// whole blocks of postings from the terms' block maxima (see
// phrase_bound.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "fieldnorm/fieldnorm_reader.h"
#include "query/bm25.h"
#include "postings/postings_cursor.h"
#include "query/docset.h"
#include "query/phrase_query/phrase_intersection.h"
#include "query/segment_view.h"
#include "query/weight.h"

namespace quarnel {

// One phrase term's postings, its offset in the phrase, and `term_id`:
// phrase terms with equal ids are the same term (a token of the document
// can fill only one of their places).
struct PhrasePostings {
  uint32_t offset = 0;
  std::unique_ptr<PositionPostings> postings;
  uint32_t term_id = 0;
};

class PhraseScorer final : public Scorer {
 public:
  // `terms` in phrase order, at least two, none null; `max_offset` is at
  // least every term's offset. The scorer is positioned on its first match.
  // `keep_positions` keeps the matching positions available (see
  // matching_positions).
  PhraseScorer(std::vector<PhrasePostings> terms, uint32_t max_offset, uint32_t slop,
               FieldNormReader fieldnorms, std::optional<Bm25Weight> bm25, bool keep_positions = false);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return size_hint_; }
  Status status() const override;
  float score() override;

  // Phrase occurrences in the current document (computed only with a
  // Bm25Weight; 0 otherwise).
  uint32_t phrase_count() const { return phrase_count_; }
  uint8_t fieldnorm_id() const { return fieldnorms_.fieldnorm_id(doc_); }
  const std::optional<Bm25Weight>& bm25() const { return bm25_; }
  // Calls `callback` for the matching documents from the current one on
  // whose score is above `threshold` (which the callback raises), with the
  // scores score() gives, in document order; documents and blocks whose
  // bound is at most the threshold are passed over unread. Bounds need the
  // Bm25Weight and postings of segment files; without, every match is
  // scored. `segment_average`: the field's total tokens over max doc in
  // this segment. Leaves the scorer exhausted.
  Status for_each_pruning(float threshold, float segment_average, PruningCallback callback);

  // The shifted positions at which the phrase occurs exactly in the current
  // document. Meaningful for slop 0 and a scorer built with keep_positions
  // (the phrase-prefix scorer's use).
  void matching_positions(std::vector<uint32_t>& out) const;

 private:
  // The postings of segment files are driven through their document cursor
  // directly (`fast`, from PositionPostings::postings_cursor), sparing a
  // virtual call per step; others through the interface.
  struct Cursor {
    PositionPostings* postings;
    PostingsCursor* fast;
    uint32_t shift;
    DocId doc() const { return fast ? fast->doc() : postings->doc(); }
    DocId seek(DocId t) { return fast ? fast->seek(t) : postings->seek(t); }
    DocId advance() { return fast ? fast->advance() : postings->advance(); }
    Status positions(std::vector<uint32_t>& out) {
      return fast ? fast->positions_with_offset(shift, out) : postings->positions(shift, out);
    }
    uint32_t term_freq() const { return fast ? fast->term_freq() : postings->term_freq(); }
  };
  // From the current position of the driving cursor, the first document on
  // which every cursor agrees and the phrase occurs.
  DocId next_match();
  // The same without the phrase test: the first document on which every
  // cursor agrees.
  DocId next_candidate();
  // At most the phrase count of the document on which every cursor agrees,
  // from the terms' frequencies (see phrase_bound.h).
  uint32_t max_phrase_count() const;
  // Whether the terms' frequencies bound the count with the last place's
  // term alone (a slop and three places or more) rather than with every term.
  bool count_bound_by_last_place() const { return slop_ > 0 && cursors_.size() > 2; }
  bool phrase_match();
  // The phrase test with a slop, in phrase order.
  bool sloppy_phrase_match();
  bool read_positions(Cursor& c, std::vector<uint32_t>& out);

  std::vector<std::unique_ptr<PositionPostings>> owned_;
  std::vector<Cursor> cursors_;     // document intersection order
  std::vector<size_t> by_phrase_;   // indices into cursors_, phrase order
  // With a slop: per term id, the offsets of its places in phrase order;
  // per place in phrase order, its earlier places of the same term.
  std::vector<std::vector<uint32_t>> term_offsets_;
  std::vector<TokenReuse> reuse_;
  uint32_t slop_;
  bool keep_positions_;
  bool two_exact_fast_ = false;
  FieldNormReader fieldnorms_;
  std::optional<Bm25Weight> bm25_;
  uint32_t size_hint_ = 0;

  std::vector<uint32_t> left_;
  std::vector<uint32_t> right_;
  std::vector<uint32_t> slops_;
  CarryBuffers carry_;
  uint32_t phrase_count_ = 0;
  DocId doc_ = TERMINATED;
  Status status_;
};

}  // namespace quarnel

/*
 * Turns tokenized documents into an in-memory segment and serves its postings, term dictionaries,
 * fieldnorms and sort columns through the reader interfaces. The MemorySegment constructor does
 * all the indexing: it first fills postings_, keyed by whole term bytes, then builds from it one
 * dictionary per field. read_postings() looks a term up in postings_ directly, while field_terms()
 * hands out the dictionary whose TermInfo leads back to a copy of the same postings. Both routes
 * end in VecBlockPostings, which owns its data; position postings and sort columns point into the
 * object that made them. Deletions and sort columns are set after construction.
 */
#include "test_support/memory_index.h"

#include <algorithm>

#include "columnar/column_type.h"
#include "common/io.h"
#include "fieldnorm/fieldnorm.h"

namespace quarnel {

// freqs or fieldnorm_ids of another length than docs, such as empty ones, are replaced as a whole:
// by frequency 1 and by id 0. A block_len of 0 becomes 1, because an empty block means the end of
// the postings.
VecBlockPostings::VecBlockPostings(std::vector<DocId> docs, std::vector<uint32_t> freqs,
                                   std::vector<uint8_t> fieldnorm_ids, uint32_t block_len)
    : docs_(std::move(docs)), freqs_(std::move(freqs)), ids_(std::move(fieldnorm_ids)),
      block_len_(block_len == 0 ? 1 : block_len) {
  if (freqs_.size() != docs_.size()) freqs_.assign(docs_.size(), 1);
  if (ids_.size() != docs_.size()) ids_.assign(docs_.size(), 0);
  docs_.push_back(TERMINATED);
  freqs_.push_back(1);
  set_block(0);
}

// Moves to the block starting at `start`, cut off at the last real doc. Five docs with block_len_
// 2 give blocks at 0, 2 and 4 of lengths 2, 2 and 1; the next start, 5, has length 0, which marks
// the end.
void VecBlockPostings::set_block(size_t start) {
  const size_t n = docs_.size() - 1;
  start_ = std::min(start, n);
  cur_len_ = static_cast<uint32_t>(std::min<size_t>(block_len_, n - start_));
  loaded_ = true;
}

void VecBlockPostings::advance_block() { set_block(start_ + cur_len_); }

// Skips forward over blocks whose last doc is below target and never goes back. With docs 1, 4, 7,
// 9, 12 in blocks of two, target 8 passes {1, 4} and stops at {7, 9}. The block is marked not
// loaded even when it did not change; seek_block() sets the mark again.
void VecBlockPostings::shallow_seek(DocId target) {
  while (cur_len_ != 0 && docs_[start_ + cur_len_ - 1] < target) set_block(start_ + cur_len_);
  loaded_ = false;
}

void VecBlockPostings::seek_block(DocId target) {
  shallow_seek(target);
  loaded_ = true;
}

DocId VecBlockPostings::last_doc_in_block() const {
  return cur_len_ == 0 ? TERMINATED : docs_[start_ + cur_len_ - 1];
}

uint32_t VecBlockPostings::block_max_term_freq() const {
  uint32_t m = 0;
  for (size_t i = start_; i < start_ + cur_len_; ++i) m = std::max(m, freqs_[i]);
  return m;
}

// Takes the smallest id of the block, not the largest: ids 12, 7 and 30 give 7. The start value
// 255 is the largest uint8_t; an empty block returns 0 instead of it.
uint8_t VecBlockPostings::block_max_fieldnorm_id() const {
  uint8_t m = 255;
  for (size_t i = start_; i < start_ + cur_len_; ++i) m = std::min(m, ids_[i]);
  return cur_len_ == 0 ? 0 : m;
}

namespace {

// Borrows both vectors from the segment, so a column must not be used once the segment is gone or
// that column has been set again.
class VecSortColumn final : public SortColumn {
 public:
  VecSortColumn(const std::vector<std::optional<uint64_t>>* values,
                const std::vector<std::string>* terms)
      : values_(values), terms_(terms) {}
  std::optional<uint64_t> first_value(DocId doc) const override {
    return doc < values_->size() ? (*values_)[doc] : std::nullopt;
  }
  bool is_term_ordinal() const override { return terms_ != nullptr; }
  uint8_t column_type() const override {
    return static_cast<uint8_t>(terms_ != nullptr ? columnar::ColumnType::kStr : columnar::ColumnType::kU64);
  }
  Result<std::string> term(uint64_t ordinal) const override {
    if (terms_ == nullptr || ordinal >= terms_->size()) return Error::Internal("no such term ordinal");
    return (*terms_)[ordinal];
  }

 private:
  const std::vector<std::optional<uint64_t>>* values_;
  const std::vector<std::string>* terms_;  // null for numeric columns
};

}  // namespace

// One field's terms: a real term dictionary whose TermInfo.postings_start is
// the index of the term's postings in `postings`.
class MemoryFieldTerms final : public FieldTerms,
                               public std::enable_shared_from_this<MemoryFieldTerms> {
 public:
  // postings and fieldnorm_ids are parallel: entry i of both belongs to the term whose
  // postings_start is i.
  MemoryFieldTerms(TermDictionary dict, std::vector<MemorySegment::Postings> postings,
                   std::vector<std::vector<uint8_t>> fieldnorm_ids, RecordOption option,
                   uint64_t tokens, uint32_t block_len, std::shared_ptr<const std::optional<Error>> error)
      : dict_(std::move(dict)), postings_(std::move(postings)), ids_(std::move(fieldnorm_ids)),
        option_(option), tokens_(tokens), block_len_(block_len), error_(std::move(error)) {}

  const TermDictionary& dictionary() const override { return dict_; }
  RecordOption record_option() const override { return option_; }
  uint64_t total_num_tokens() const override { return tokens_; }
  Result<std::unique_ptr<BlockPostings>> block_postings(const TermInfo& info,
                                                        RecordOption option) const override;
  Result<std::unique_ptr<PositionPostings>> position_postings(const TermInfo& info,
                                                              RecordOption option) const override;

  const MemorySegment::Postings& postings(size_t i) const { return postings_[i]; }

 private:
  Result<size_t> index_of(const TermInfo& info) const {
    if (*error_) return **error_;
    if (info.postings_start >= postings_.size()) {
      return Error::DataCorruption("term info outside the field's postings");
    }
    return static_cast<size_t>(info.postings_start);
  }

  TermDictionary dict_;
  std::vector<MemorySegment::Postings> postings_;
  std::vector<std::vector<uint8_t>> ids_;  // fieldnorm ids per posting, per term
  RecordOption option_;
  uint64_t tokens_;
  uint32_t block_len_;
  std::shared_ptr<const std::optional<Error>> error_;  // the segment's injected failure
};

namespace {

// Walks one term's postings, standing on the first doc from the start. owner_ keeps alive the
// vector that p_ points into.
class VecPositionPostings final : public PositionPostings {
 public:
  VecPositionPostings(std::shared_ptr<const MemoryFieldTerms> owner, const MemorySegment::Postings* p,
                      bool freqs, bool positions)
      : owner_(std::move(owner)), p_(p), freqs_(freqs), positions_(positions) {}

  uint32_t doc_freq() const override { return static_cast<uint32_t>(p_->docs.size()); }
  DocId doc() const override { return i_ < p_->docs.size() ? p_->docs[i_] : TERMINATED; }
  DocId advance() override {
    if (i_ < p_->docs.size()) ++i_;
    return doc();
  }
  // Steps forward one doc at a time and stays put when target is at or before the current doc.
  // Past the last doc doc() is TERMINATED, which ends the loop for a target up to TERMINATED.
  DocId seek(DocId target) override {
    while (doc() < target) ++i_;
    return doc();
  }
  uint32_t term_freq() const override {
    return freqs_ && i_ < p_->docs.size() ? p_->freqs[i_] : 1;
  }
  Status positions(uint32_t offset, std::vector<uint32_t>& out) override {
    out.clear();
    if (!positions_ || i_ >= p_->docs.size()) return OkStatus();
    // positions is one flat list for all docs of the term. With freqs {2, 1}, pos_starts {0, 2}
    // and positions {0, 3, 1}, the first doc gives 0 and 3, or 5 and 8 with offset 5. The stored
    // frequency is used, as it is the run's length even when term_freq() reports 1.
    const uint32_t start = p_->pos_starts[i_];
    for (uint32_t k = 0; k < p_->freqs[i_]; ++k) out.push_back(p_->positions[start + k] + offset);
    return OkStatus();
  }
  bool has_positions() const override { return positions_; }
  Status status() const override { return OkStatus(); }

 private:
  std::shared_ptr<const MemoryFieldTerms> owner_;
  const MemorySegment::Postings* p_;
  bool freqs_;
  bool positions_;
  size_t i_ = 0;
};

}  // namespace

Result<std::unique_ptr<BlockPostings>> MemoryFieldTerms::block_postings(const TermInfo& info,
                                                                        RecordOption option) const {
  ASSIGN_OR_RETURN(size_t i, index_of(info));
  const MemorySegment::Postings& p = postings_[i];
  // Frequencies need both the caller's request and a field that records them; otherwise the empty
  // vector below makes VecBlockPostings report 1 for each doc.
  const bool with_freqs = HasFreqs(option) && HasFreqs(option_);
  return std::unique_ptr<BlockPostings>(std::make_unique<VecBlockPostings>(
      p.docs, with_freqs ? p.freqs : std::vector<uint32_t>{}, ids_[i], block_len_));
}

Result<std::unique_ptr<PositionPostings>> MemoryFieldTerms::position_postings(
    const TermInfo& info, RecordOption option) const {
  ASSIGN_OR_RETURN(size_t i, index_of(info));
  return std::unique_ptr<PositionPostings>(std::make_unique<VecPositionPostings>(
      shared_from_this(), &postings_[i], HasFreqs(option) && HasFreqs(option_),
      HasPositions(option) && HasPositions(option_)));
}

MemorySegment::MemorySegment(std::shared_ptr<const Schema> schema,
                             const std::vector<MemoryDocument>& docs, uint32_t block_len)
    : schema_(std::move(schema)), max_doc_(static_cast<uint32_t>(docs.size())), block_len_(block_len) {
  for (Field f = 0; f < schema_->num_fields(); ++f) {
    if (schema_->entry(f).type.has_fieldnorms()) fieldnorm_ids_[f].assign(max_doc_, 0);
  }
  for (DocId d = 0; d < max_doc_; ++d) {
    std::map<Field, uint32_t> lengths;
    std::map<std::vector<uint8_t>, std::vector<uint32_t>> tfs;  // term -> positions
    for (const auto& [field, tokens] : docs[d].fields) {
      // Positions run on across all entries of a field in this doc, and the counter ends as the
      // field's length. Tokens a, b, a give a the positions 0 and 2, b the position 1, and length
      // 3.
      uint32_t& pos = lengths[field];
      for (const std::string& tok : tokens) tfs[Term::FromFieldText(field, tok).bytes()].push_back(pos++);
    }
    for (const auto& [field, len] : lengths) {
      total_tokens_[field] += len;
      auto it = fieldnorm_ids_.find(field);
      if (it != fieldnorm_ids_.end()) it->second[d] = FieldNormToId(len);
    }
    for (const auto& [bytes, positions] : tfs) {
      Postings& p = postings_[bytes];
      p.docs.push_back(d);
      p.freqs.push_back(static_cast<uint32_t>(positions.size()));
      // Must come before the insert below: the list's size so far is where this doc's run begins.
      p.pos_starts.push_back(static_cast<uint32_t>(p.positions.size()));
      p.positions.insert(p.positions.end(), positions.begin(), positions.end());
    }
  }
  alive_flags_.assign(max_doc_, true);

  // One dictionary per field, over the terms in byte order (whole term bytes
  // sort by field first, then by value within a field's text terms).
  struct Building {
    VecWriter out;
    std::unique_ptr<TermDictionaryBuilder> builder;
    std::vector<Postings> postings;
    std::vector<std::vector<uint8_t>> ids;
  };
  // The map's nodes do not move, so the &b.out held by a builder stays valid as fields are added.
  std::map<Field, Building> building;
  for (const auto& [bytes, p] : postings_) {
    const std::optional<Term> maybe_term = Term::FromBytes(bytes);
    if (!maybe_term) continue;
    const Term& term = *maybe_term;
    Building& b = building[term.field()];
    if (!b.builder) b.builder = std::make_unique<TermDictionaryBuilder>(&b.out);
    TermInfo info;
    info.doc_freq = static_cast<uint32_t>(p.docs.size());
    // An index, not a byte offset: the field's third term gets start 2 and end 3. The push_back
    // after the insert has to keep step with it.
    info.postings_start = b.postings.size();
    info.postings_end = info.postings_start + 1;
    (void)b.builder->insert(term.value_bytes(), info);
    b.postings.push_back(p);
    std::vector<uint8_t> ids;
    auto norms = fieldnorm_ids_.find(term.field());
    if (norms != fieldnorm_ids_.end()) {
      for (DocId doc : p.docs) ids.push_back(norms->second[doc]);
    }
    // Pushed even when empty, for a field without fieldnorms, so that ids keeps the same indexes
    // as postings.
    b.ids.push_back(std::move(ids));
  }
  for (auto& [field, b] : building) {
    (void)b.builder->finish();
    auto dict = TermDictionary::Open(OwnedBytes::FromVector(b.out.take()));
    if (!dict.ok()) continue;  // cannot happen for a dictionary just built
    RecordOption option = RecordOption::kBasic;
    if (field < schema_->num_fields()) {
      option = schema_->entry(field).type.index_record_option().value_or(RecordOption::kBasic);
    }
    field_terms_[field] = std::make_shared<MemoryFieldTerms>(
        std::move(*dict), std::move(b.postings), std::move(b.ids), option, total_tokens_[field],
        block_len_, terms_error_);
  }
}

// Marks the doc in the alive flags and builds the bit set anew from all of them. Postings,
// doc_freq() and token totals still include the doc. An id outside the segment is ignored.
void MemorySegment::delete_doc(DocId doc) {
  if (doc >= max_doc_) return;
  alive_flags_[doc] = false;
  alive_ = AliveBitSet::FromAliveFlags(alive_flags_);
}

void MemorySegment::set_sort_column(std::string field_name,
                                    std::vector<std::optional<uint64_t>> values) {
  // A term column set earlier under this name would otherwise still make the new values count as
  // ordinals.
  sort_terms_.erase(field_name);
  sort_columns_[std::move(field_name)] = std::move(values);
}

// Terms b, none, a, b are sorted and reduced to {a, b}, which gives the ordinals 1, none, 0, 1.
void MemorySegment::set_term_sort_column(std::string field_name,
                                         const std::vector<std::optional<std::string>>& terms) {
  // Ordinals in the byte order of this segment's own terms, as a segment's
  // dictionary numbers them.
  std::vector<std::string> sorted;
  for (const auto& t : terms) {
    if (t) sorted.push_back(*t);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::optional<uint64_t>> ordinals;
  for (const auto& t : terms) {
    if (!t) {
      ordinals.push_back(std::nullopt);
    } else {
      ordinals.push_back(std::lower_bound(sorted.begin(), sorted.end(), *t) - sorted.begin());
    }
  }
  sort_terms_[field_name] = std::move(sorted);
  sort_columns_[std::move(field_name)] = std::move(ordinals);
}

Result<uint64_t> MemorySegment::total_num_tokens(Field field) const {
  auto it = total_tokens_.find(field);
  return it == total_tokens_.end() ? uint64_t{0} : it->second;
}

Result<uint32_t> MemorySegment::doc_freq(const Term& term) const {
  auto it = postings_.find(term.bytes());
  return it == postings_.end() ? 0u : static_cast<uint32_t>(it->second.docs.size());
}

Result<std::unique_ptr<BlockPostings>> MemorySegment::read_postings(const Term& term,
                                                                    RecordOption option) const {
  if (postings_error_) return *postings_error_;
  auto it = postings_.find(term.bytes());
  // An unknown term is a null pointer, not an error, so callers must check before use.
  if (it == postings_.end()) return std::unique_ptr<BlockPostings>();
  const Field field = term.field();
  bool with_freqs = HasFreqs(option);
  if (field < schema_->num_fields()) {
    auto field_option = schema_->entry(field).type.index_record_option();
    with_freqs = with_freqs && field_option && HasFreqs(*field_option);
  }
  std::vector<uint8_t> ids;
  auto norms = fieldnorm_ids_.find(field);
  if (norms != fieldnorm_ids_.end()) {
    for (DocId d : it->second.docs) ids.push_back(norms->second[d]);
  }
  return std::unique_ptr<BlockPostings>(std::make_unique<VecBlockPostings>(
      it->second.docs, with_freqs ? it->second.freqs : std::vector<uint32_t>{}, std::move(ids),
      block_len_));
}

Result<std::shared_ptr<const FieldTerms>> MemorySegment::field_terms(Field field) const {
  if (field >= schema_->num_fields()) {
    return Error::InvalidArgument("field number " + std::to_string(field) + " is not in the schema");
  }
  auto it = field_terms_.find(field);
  if (it != field_terms_.end()) return std::shared_ptr<const FieldTerms>(it->second);
  RecordOption option =
      schema_->entry(field).type.index_record_option().value_or(RecordOption::kBasic);
  return std::shared_ptr<const FieldTerms>(std::make_shared<MemoryFieldTerms>(
      TermDictionary::Empty(), std::vector<Postings>{}, std::vector<std::vector<uint8_t>>{}, option,
      0, block_len_, terms_error_));
}

Result<std::optional<FieldNormReader>> MemorySegment::fieldnorm_reader(Field field) const {
  auto it = fieldnorm_ids_.find(field);
  if (it == fieldnorm_ids_.end()) return std::optional<FieldNormReader>();
  return std::optional<FieldNormReader>(FieldNormReader(OwnedBytes::FromVector(it->second)));
}

Result<std::unique_ptr<SortColumn>> MemorySegment::sort_column(std::string_view field_name) const {
  auto it = sort_columns_.find(field_name);
  if (it == sort_columns_.end()) {
    // A fast field of the schema without a column here: no values.
    auto field = schema_->find_field(field_name);
    // Null tells the caller the field exists but has no values; a field that is not fast, or not
    // in the schema, is an error.
    if (field && schema_->entry(*field).type.is_fast()) return std::unique_ptr<SortColumn>();
    return Error::Schema("Fast field not available: '" + std::string(field_name) + "'");
  }
  auto terms = sort_terms_.find(field_name);
  return std::unique_ptr<SortColumn>(std::make_unique<VecSortColumn>(
      &it->second, terms == sort_terms_.end() ? nullptr : &terms->second));
}

}  // namespace quarnel

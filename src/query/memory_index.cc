/*
 * Builds a small index segment from tokenised documents and serves it from plain vectors and maps.
 * The MemorySegment constructor does all the indexing: it derives field lengths, fieldnorm ids and
 * postings, then writes a term dictionary per field whose entries point back at those postings.
 * Readers reach a term either by its bytes or through a dictionary entry, and both ways end in
 * MakePostings, which copies the lists into a VecBlockPostings that walks them in fixed-size
 * blocks. Deletes change only the alive set, so frequencies and token totals still count deleted
 * documents.
 */
#include "query/memory_index.h"

#include <algorithm>

#include "common/io.h"
#include "fieldnorm/fieldnorm.h"

namespace quarnel {

// The size checks must run before the sentinel is pushed, since they compare against the real
// document count. A missing or mismatched list becomes all ones for frequencies, all zeros for
// fieldnorm ids. A zero block length becomes 1, otherwise every block would be empty.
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

// Clamps to the real documents, leaving the sentinel out. With 5 documents and blocks of 2, the
// starts are 0, 2 and 4 with lengths 2, 2 and 1; the next start is 5 with length 0, which marks
// the end.
void VecBlockPostings::set_block(size_t start) {
  const size_t n = docs_.size() - 1;
  start_ = std::min(start, n);
  cur_len_ = static_cast<uint32_t>(std::min<size_t>(block_len_, n - start_));
  loaded_ = true;
}

void VecBlockPostings::advance_block() { set_block(start_ + cur_len_); }

// Skips whole blocks whose last document is below the target, forward only; an empty block stops
// the loop.
void VecBlockPostings::shallow_seek(DocId target) {
  while (cur_len_ != 0 && docs_[start_ + cur_len_ - 1] < target) set_block(start_ + cur_len_);
  // Cleared even when the block did not change, so a shallow seek has to be followed by a
  // seek_block.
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

// Takes the smallest id, despite the name. Paired with the highest frequency it may match no
// single document: (tf 3, id 9) and (tf 1, id 4) give 3 and 4. An empty block yields 0, not the
// starting 255.
uint8_t VecBlockPostings::block_max_fieldnorm_id() const {
  uint8_t m = 255;
  for (size_t i = start_; i < start_ + cur_len_; ++i) m = std::min(m, ids_[i]);
  return cur_len_ == 0 ? 0 : m;
}

namespace {

// Borrows the segment's vector, so it must not outlive the segment. Documents past the vector's
// end have no value.
class VecSortColumn final : public SortColumn {
 public:
  explicit VecSortColumn(const std::vector<std::optional<uint64_t>>* values) : values_(values) {}
  std::optional<uint64_t> first_value(DocId doc) const override {
    return doc < values_->size() ? (*values_)[doc] : std::nullopt;
  }

 private:
  const std::vector<std::optional<uint64_t>>* values_;
};

}  // namespace

MemorySegment::MemorySegment(std::shared_ptr<const Schema> schema,
                             const std::vector<MemoryDocument>& docs, uint32_t block_len)
    : schema_(std::move(schema)), max_doc_(static_cast<uint32_t>(docs.size())), block_len_(block_len) {
  for (Field f = 0; f < schema_->num_fields(); ++f) {
    if (schema_->entry(f).type.has_fieldnorms()) fieldnorm_ids_[f].assign(max_doc_, 0);
  }
  // Ascending ids keep every postings list sorted, and counting per document first gives each term
  // one entry per document.
  for (DocId d = 0; d < max_doc_; ++d) {
    std::map<Field, uint32_t> lengths;
    std::map<std::vector<uint8_t>, uint32_t> tfs;
    for (const auto& [field, tokens] : docs[d].fields) {
      // A field may occur several times in a document; its lengths add up.
      lengths[field] += static_cast<uint32_t>(tokens.size());
      for (const std::string& tok : tokens) ++tfs[Term::FromFieldText(field, tok).bytes()];
    }
    for (const auto& [field, len] : lengths) {
      total_tokens_[field] += len;
      auto it = fieldnorm_ids_.find(field);
      if (it != fieldnorm_ids_.end()) it->second[d] = FieldNormToId(len);
    }
    for (const auto& [bytes, tf] : tfs) {
      Postings& p = postings_[bytes];
      p.docs.push_back(d);
      p.freqs.push_back(tf);
    }
  }
  alive_flags_.assign(max_doc_, true);
  // One term dictionary per field over the value bytes, as a segment has.
  std::map<Field, std::vector<std::pair<std::span<const uint8_t>, const Postings*>>> by_field;
  // The spans and pointers gathered here refer into postings_, which must therefore stay unchanged
  // afterwards.
  for (const auto& [bytes, p] : postings_) {
    auto term = Term::FromBytes(bytes);
    if (!term) continue;
    by_field[term->field()].emplace_back(std::span<const uint8_t>(bytes).subspan(kTermHeaderLen), &p);
  }
  for (const auto& [field, entries] : by_field) {
    VecWriter w;
    TermDictionaryBuilder b(&w);
    FieldTerms ft;
    for (const auto& [key, p] : entries) {
      TermInfo info;
      info.doc_freq = static_cast<uint32_t>(p->docs.size());
      // An index into by_ord, not a byte offset: the third term accepted gets 2 to 3. A refused
      // insert adds no entry, so the indexes stay dense.
      info.postings_start = ft.by_ord.size();
      info.postings_end = info.postings_start + 1;
      if (b.insert(key, info).ok()) ft.by_ord.push_back(p);
    }
    if (!b.finish().ok()) continue;
    auto dict = TermDictionary::Open(OwnedBytes::FromVector(w.take()));
    if (!dict.ok()) continue;
    ft.dict = std::move(*dict);
    terms_.emplace(field, std::move(ft));
  }
}

Result<const TermDictionary*> MemorySegment::term_dictionary(Field field) const {
  auto it = terms_.find(field);
  if (it == terms_.end()) return SegmentView::term_dictionary(field);
  return &it->second.dict;
}

Result<std::unique_ptr<BlockPostings>> MemorySegment::read_postings_from_info(Field field, const TermInfo& info,
                                                                              RecordOption option) const {
  if (postings_error_) return *postings_error_;
  auto it = terms_.find(field);
  // Guards against an entry that came from another dictionary and points past this field's list.
  if (it == terms_.end() || info.postings_start >= it->second.by_ord.size()) {
    return Error::DataCorruption("no such term ordinal in the memory segment");
  }
  return MakePostings(field, *it->second.by_ord[info.postings_start], option);
}

void MemorySegment::delete_doc(DocId doc) {
  // Unknown ids are ignored.
  if (doc >= max_doc_) return;
  alive_flags_[doc] = false;
  alive_ = AliveBitSet::FromAliveFlags(alive_flags_);
}

void MemorySegment::set_sort_column(std::string field_name,
                                    std::vector<std::optional<uint64_t>> values) {
  sort_columns_[std::move(field_name)] = std::move(values);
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
  auto found = postings_.find(term.bytes());
  // An absent term is a null pointer, not an error.
  if (found == postings_.end()) return std::unique_ptr<BlockPostings>();
  return MakePostings(term.field(), found->second, option);
}

Result<std::unique_ptr<BlockPostings>> MemorySegment::MakePostings(Field field, const Postings& postings,
                                                                   RecordOption option) const {
  const Postings* it = &postings;
  // Real frequencies need both the request and the field's own option to include them; otherwise
  // the empty list passed below turns into ones.
  bool with_freqs = HasFreqs(option);
  if (field < schema_->num_fields()) {
    auto field_option = schema_->entry(field).type.index_record_option();
    with_freqs = with_freqs && field_option && HasFreqs(*field_option);
  }
  std::vector<uint8_t> ids;
  auto norms = fieldnorm_ids_.find(field);
  if (norms != fieldnorm_ids_.end()) {
    // Gathered in the order of the documents, so that index i means the same document in both
    // lists.
    for (DocId d : it->docs) ids.push_back(norms->second[d]);
  }
  return std::unique_ptr<BlockPostings>(std::make_unique<VecBlockPostings>(
      it->docs, with_freqs ? it->freqs : std::vector<uint32_t>{}, std::move(ids),
      block_len_));
}

Result<std::optional<FieldNormReader>> MemorySegment::fieldnorm_reader(Field field) const {
  auto it = fieldnorm_ids_.find(field);
  if (it == fieldnorm_ids_.end()) return std::optional<FieldNormReader>();
  return std::optional<FieldNormReader>(FieldNormReader(OwnedBytes::FromVector(it->second)));
}

Result<std::unique_ptr<SortColumn>> MemorySegment::sort_column(std::string_view field_name) const {
  auto it = sort_columns_.find(field_name);
  if (it == sort_columns_.end()) return std::unique_ptr<SortColumn>();
  return std::unique_ptr<SortColumn>(std::make_unique<VecSortColumn>(&it->second));
}

}  // namespace quarnel

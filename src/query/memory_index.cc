#include "query/memory_index.h"

#include <algorithm>

#include "fieldnorm/fieldnorm.h"

namespace quarnel {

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

void VecBlockPostings::set_block(size_t start) {
  const size_t n = docs_.size() - 1;
  start_ = std::min(start, n);
  cur_len_ = static_cast<uint32_t>(std::min<size_t>(block_len_, n - start_));
  loaded_ = true;
}

void VecBlockPostings::advance_block() { set_block(start_ + cur_len_); }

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

uint8_t VecBlockPostings::block_max_fieldnorm_id() const {
  uint8_t m = 255;
  for (size_t i = start_; i < start_ + cur_len_; ++i) m = std::min(m, ids_[i]);
  return cur_len_ == 0 ? 0 : m;
}

namespace {

class VecSortColumn final : public SortColumn {
 public:
  VecSortColumn(const std::vector<std::optional<uint64_t>>* values,
                const std::vector<std::string>* terms)
      : values_(values), terms_(terms) {}
  std::optional<uint64_t> first_value(DocId doc) const override {
    return doc < values_->size() ? (*values_)[doc] : std::nullopt;
  }
  bool is_term_ordinal() const override { return terms_ != nullptr; }
  Result<std::string> term(uint64_t ordinal) const override {
    if (terms_ == nullptr || ordinal >= terms_->size()) return Error::Internal("no such term ordinal");
    return (*terms_)[ordinal];
  }

 private:
  const std::vector<std::optional<uint64_t>>* values_;
  const std::vector<std::string>* terms_;  // null for numeric columns
};

}  // namespace

MemorySegment::MemorySegment(std::shared_ptr<const Schema> schema,
                             const std::vector<MemoryDocument>& docs, uint32_t block_len)
    : schema_(std::move(schema)), max_doc_(static_cast<uint32_t>(docs.size())), block_len_(block_len) {
  for (Field f = 0; f < schema_->num_fields(); ++f) {
    if (schema_->entry(f).type.has_fieldnorms()) fieldnorm_ids_[f].assign(max_doc_, 0);
  }
  for (DocId d = 0; d < max_doc_; ++d) {
    std::map<Field, uint32_t> lengths;
    std::map<std::vector<uint8_t>, uint32_t> tfs;
    for (const auto& [field, tokens] : docs[d].fields) {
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
}

void MemorySegment::delete_doc(DocId doc) {
  if (doc >= max_doc_) return;
  alive_flags_[doc] = false;
  alive_ = AliveBitSet::FromAliveFlags(alive_flags_);
}

void MemorySegment::set_sort_column(std::string field_name,
                                    std::vector<std::optional<uint64_t>> values) {
  sort_terms_.erase(field_name);
  sort_columns_[std::move(field_name)] = std::move(values);
}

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
    if (field && schema_->entry(*field).type.is_fast()) return std::unique_ptr<SortColumn>();
    return Error::Schema("Fast field not available: '" + std::string(field_name) + "'");
  }
  auto terms = sort_terms_.find(field_name);
  return std::unique_ptr<SortColumn>(std::make_unique<VecSortColumn>(
      &it->second, terms == sort_terms_.end() ? nullptr : &terms->second));
}

}  // namespace quarnel

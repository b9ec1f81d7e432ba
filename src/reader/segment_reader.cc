/*
 * Opens one committed segment and hands out readers over its parts: inverted indexes, field norms,
 * stored documents, and columns for sorting and range filters. Opening sets up the file
 * directories, the fast fields and the delete bitset, while the data of a single field is read on
 * request. Term lookups all go through one per-field cache of inverted index readers, the state
 * that changes after opening, which is guarded by a reader-writer lock. Sort and range requests
 * pick a column by its type and wrap it in a small adapter that shares ownership of it.
 */
#include "reader/segment_reader.h"

#include "index/integrity.h"
#include "reader/block_cursor_postings.h"
#include "reader/fast_field_columns.h"

namespace quarnel {

namespace {

Result<OwnedBytes> ReadAll(const FileSlice& slice) { return slice.read_bytes(); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Builds the reader through a mutable pointer and returns it as const only once every part has
// opened. Any failure on the way drops the half-built reader and returns the error.
Result<std::shared_ptr<const SegmentReader>> SegmentReader::Open(const Segment& segment) {
  const SegmentMeta& meta = segment.meta();
  auto r = std::make_shared<SegmentReader>(meta.id());
  r->delete_opstamp_ = meta.delete_opstamp();
  r->max_doc_ = meta.max_doc();
  // Assumes every document is alive; the delete file below lowers this count when the segment has
  // one.
  r->num_docs_ = meta.max_doc();
  r->schema_ = segment.schema();

  // Counts each opened file and its length, so it must be called once for every component opened,
  // the optional ones included.
  auto opened = [&r](const FileSlice& file) {
    r->num_files_ += 1;
    r->num_bytes_ += file.len();
  };
  ASSIGN_OR_RETURN(FileSlice terms, segment.open_read(SegmentComponent::kTerms));
  opened(terms);
  ASSIGN_OR_RETURN(r->termdict_, CompositeFile::Open(terms));
  // The store is kept as a slice and not parsed here; get_store_reader builds a reader from it on
  // demand.
  ASSIGN_OR_RETURN(r->store_, segment.open_read(SegmentComponent::kStore));
  opened(r->store_);
  ASSIGN_OR_RETURN(FileSlice postings, segment.open_read(SegmentComponent::kPostings));
  opened(postings);
  ASSIGN_OR_RETURN(r->postings_, CompositeFile::Open(postings));
  // A segment without positions data reads as an empty composite.
  if (auto positions = segment.open_read(SegmentComponent::kPositions); positions.ok()) {
    opened(*positions);
    ASSIGN_OR_RETURN(r->positions_, CompositeFile::Open(*positions));
  }
  ASSIGN_OR_RETURN(FileSlice fast, segment.open_read(SegmentComponent::kFastFields));
  opened(fast);
  // Unlike terms and postings, which are read field by field later, the fast fields are read as
  // one block and opened here, so a damaged column file can fail the opening of the segment.
  ASSIGN_OR_RETURN(OwnedBytes fast_bytes, ReadAll(fast));
  ASSIGN_OR_RETURN(r->fast_fields_, columnar::ColumnarReader::Open(std::move(fast_bytes)));
  ASSIGN_OR_RETURN(FileSlice norms, segment.open_read(SegmentComponent::kFieldNorms));
  opened(norms);
  ASSIGN_OR_RETURN(r->fieldnorms_, CompositeFile::Open(norms));
  r->files_ = SegmentFilesOnDisk(meta);
  if (meta.has_deletes()) {
    // The delete file is small and decides which documents exist: its
    // checksum is verified here, unlike the bodies of the larger files.
    RETURN_IF_ERROR(VerifyChecksums(segment.index().directory(),
                                    {meta.relative_path(SegmentComponent::kDelete)}));
    ASSIGN_OR_RETURN(FileSlice del, segment.open_read(SegmentComponent::kDelete));
    opened(del);
    ASSIGN_OR_RETURN(OwnedBytes del_bytes, ReadAll(del));
    ASSIGN_OR_RETURN(AliveBitSet alive, AliveBitSet::Open(std::move(del_bytes)));
    // Document ids run from 0 to max_doc_ - 1, so a shorter bitset would leave the last documents
    // without a bit. A longer one is accepted.
    if (alive.num_bits() < r->max_doc_) {
      return Error::DataCorruption("delete file shorter than the segment's documents");
    }
    // With 10 documents and 3 of them deleted this gives 7. The cap keeps the count within
    // max_doc_ when the bitset has more bits than the segment has documents.
    r->num_docs_ = std::min(alive.num_alive_docs(), r->max_doc_);
    r->alive_ = std::move(alive);
  }
  return std::shared_ptr<const SegmentReader>(std::move(r));
}

// Returns the cached reader for the field or opens and caches one. The lock is not held while
// reading, so two threads that miss together may both open the field; the later store replaces the
// entry, and the earlier reader lives on through its shared pointer. Errors and the empty readers
// returned below are not cached.
Result<std::shared_ptr<const InvertedIndexReader>> SegmentReader::inverted_index(Field field) const {
  {
    SharedLock lock(cache_mu_);
    auto it = cache_.find(field);
    if (it != cache_.end()) return it->second;
  }
  // Must come before the entry lookup, which takes the field number as an index into the schema.
  if (field >= schema_->num_fields()) {
    return Error::InvalidArgument("field number " + std::to_string(field) + " is not in the schema");
  }
  const FieldEntry& entry = schema_->entry(field);
  std::optional<RecordOption> option = entry.type.index_record_option();
  auto postings = postings_.open_read(field);
  // A field that is not indexed, or has no postings in this segment, gets an empty reader instead
  // of an error, so callers need no special case for it.
  if (!option || !postings) return InvertedIndexReader::Empty(option.value_or(RecordOption::kBasic));
  auto terms = termdict_.open_read(field);
  // Postings without a term dictionary cannot be looked up, so from here on a missing part means
  // the files and the schema disagree.
  if (!terms) {
    return Error::DataCorruption("Failed to open field " + Quoted(entry.name) +
                                 "'s term dictionary in the composite file. Has the schema been modified?");
  }
  std::optional<FileSlice> positions = positions_.open_read(field);
  if (!positions) {
    // Missing positions matter only if the schema says the field records them; otherwise the
    // reader is opened with empty position bytes.
    if (HasPositions(*option)) {
      return Error::DataCorruption("Failed to open field " + Quoted(entry.name) +
                                   "'s positions in the composite file. Has the schema been modified?");
    }
  }
  ASSIGN_OR_RETURN(OwnedBytes term_bytes, ReadAll(*terms));
  ASSIGN_OR_RETURN(OwnedBytes postings_bytes, ReadAll(*postings));
  OwnedBytes positions_bytes;
  if (positions) {
    ASSIGN_OR_RETURN(positions_bytes, ReadAll(*positions));
  }
  ASSIGN_OR_RETURN(auto reader, InvertedIndexReader::Open(std::move(term_bytes), std::move(postings_bytes),
                                                          std::move(positions_bytes), *option));
  WriterLock lock(cache_mu_);
  cache_[field] = reader;
  return reader;
}

// For callers that require norms: a field without them is a schema error. fieldnorm_reader below
// reports the same case as an empty optional.
Result<FieldNormReader> SegmentReader::get_fieldnorms_reader(Field field) const {
  auto section = fieldnorms_.open_read(field);
  if (!section) {
    // The field number may be outside the schema, in which case the message shows the number
    // instead of a name.
    std::string name = field < schema_->num_fields() ? schema_->name(field) : std::to_string(field);
    return Error::Schema("Field norm not found for field " + Quoted(name) +
                         ". Was the field set to record norm during indexing?");
  }
  ASSIGN_OR_RETURN(OwnedBytes bytes, ReadAll(*section));
  return FieldNormReader::Open(std::move(bytes), max_doc_);
}

// Every call builds a new reader that the caller owns, with the block cache size the caller asks
// for.
Result<std::unique_ptr<StoreReader>> SegmentReader::get_store_reader(size_t cache_blocks) const {
  ASSIGN_OR_RETURN(OwnedBytes bytes, ReadAll(store_));
  return StoreReader::Open(std::move(bytes), cache_blocks);
}

Result<uint64_t> SegmentReader::total_num_tokens(Field field) const {
  ASSIGN_OR_RETURN(auto inverted, inverted_index(field));
  return inverted->total_num_tokens();
}

// The count comes from the term dictionary side alone and does not look at alive_, so deleted
// documents are included.
Result<uint32_t> SegmentReader::doc_freq(const Term& term) const {
  ASSIGN_OR_RETURN(auto inverted, inverted_index(term.field()));
  return inverted->doc_freq(term);
}

// A null pointer in a successful result means the term does not occur in this segment; an error
// means reading failed. Callers must check for both.
Result<std::unique_ptr<BlockPostings>> SegmentReader::read_postings(const Term& term,
                                                                    RecordOption option) const {
  ASSIGN_OR_RETURN(auto inverted, inverted_index(term.field()));
  ASSIGN_OR_RETURN(std::optional<TermInfo> info, inverted->get_term_info(term));
  if (!info) return std::unique_ptr<BlockPostings>();
  // Passes both the option the field was indexed with and the one the caller wants, since the two
  // can differ.
  return OpenBlockPostings(*info, inverted->postings_data(), inverted->record_option(), option);
}

// Gives out the same cached reader as inverted_index, seen through its FieldTerms interface.
Result<std::shared_ptr<const FieldTerms>> SegmentReader::field_terms(Field field) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted, inverted_index(field));
  return std::shared_ptr<const FieldTerms>(std::move(inverted));
}

Result<std::optional<FieldNormReader>> SegmentReader::fieldnorm_reader(Field field) const {
  auto section = fieldnorms_.open_read(field);
  if (!section) return std::optional<FieldNormReader>();
  ASSIGN_OR_RETURN(OwnedBytes bytes, ReadAll(*section));
  ASSIGN_OR_RETURN(FieldNormReader reader, FieldNormReader::Open(std::move(bytes), max_doc_));
  return std::optional<FieldNormReader>(std::move(reader));
}

namespace {

// Sorting by a u64-mapped column: the mapped value is order-preserving.
class ColumnSort final : public SortColumn {
 public:
  explicit ColumnSort(std::shared_ptr<const columnar::U64Column> column) : column_(std::move(column)) {}
  // A document with several values sorts by its first one; a document with none yields an empty
  // optional.
  std::optional<uint64_t> first_value(DocId doc) const override { return column_->first(doc); }
  uint8_t column_type() const override { return static_cast<uint8_t>(column_->type()); }

 private:
  std::shared_ptr<const columnar::U64Column> column_;
};

// Sorting by a string or bytes column: by term ordinal (byte order of the
// terms within the segment).
class OrdinalSort final : public SortColumn {
 public:
  OrdinalSort(std::shared_ptr<const columnar::StrColumn> column, columnar::ColumnType type)
      : column_(std::move(column)), type_(type) {}
  // Ordinals are positions in this segment's own dictionary, so they can be compared only within
  // the segment. Across segments, term() must turn them back into the terms.
  std::optional<uint64_t> first_value(DocId doc) const override { return column_->ordinals().first(doc); }
  bool is_term_ordinal() const override { return true; }
  uint8_t column_type() const override { return static_cast<uint8_t>(type_); }
  Result<std::string> term(uint64_t ordinal) const override {
    std::string out;
    ASSIGN_OR_RETURN(bool found, column_->dictionary().ord_to_term(ordinal, &out));
    if (!found) return Error::DataCorruption("term ordinal beyond the column's dictionary");
    return out;
  }

 private:
  std::shared_ptr<const columnar::StrColumn> column_;
  columnar::ColumnType type_;  // kStr or kBytes
};

}  // namespace

// Three outcomes: a sorter, a null pointer when the segment has no column for the field, or an
// error when columns exist but none has a sortable type. The first usable handle wins.
Result<std::unique_ptr<SortColumn>> SegmentReader::sort_column(std::string_view field_name) const {
  ASSIGN_OR_RETURN(auto handles, FastFieldColumns(*schema_, *fast_fields_, field_name));
  // No column: no document of this segment has a value.
  if (handles.empty()) return std::unique_ptr<SortColumn>();
  for (const auto& h : handles) {
    if (columnar::IsU64Mapped(h.type)) {
      ASSIGN_OR_RETURN(auto column, h.open_u64());
      return std::unique_ptr<SortColumn>(std::make_unique<ColumnSort>(std::move(column)));
    }
    if (columnar::IsDictionaryEncoded(h.type)) {
      ASSIGN_OR_RETURN(auto column, h.open_str());
      return std::unique_ptr<SortColumn>(std::make_unique<OrdinalSort>(std::move(column), h.type));
    }
  }
  return FastFieldNotAvailable(field_name);
}

namespace {

// Answers ranges over columns whose values are mapped to u64. Bounds arrive as u128, the width
// shared by all range columns, and must be in the same mapped form as the values.
class U64RangeColumn final : public RangeColumn {
 public:
  explicit U64RangeColumn(std::shared_ptr<const columnar::U64Column> c) : c_(std::move(c)) {}
  Kind kind() const override { return Kind::kU64Mapped; }
  uint8_t column_type() const override { return static_cast<uint8_t>(c_->type()); }
  void rows_in_range(u128 lo, u128 hi, uint32_t start, uint32_t end, std::vector<uint32_t>& out) const override {
    // A lower bound above the largest u64 can match nothing. It has to be rejected before the cast
    // below, which would cut 2^64 + 5 down to 5 and match wrong rows.
    if (lo > hi || lo > UINT64_MAX) return;
    // An upper bound too large for u64 is lowered to the maximum, which loses no rows: 5 to 2^70
    // becomes 5 to 2^64 - 1.
    const uint64_t h = hi > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(hi);
    c_->rows_in_value_range(static_cast<uint64_t>(lo), h, start, end, out);
  }
  std::optional<std::pair<u128, u128>> value_bounds() const override {
    // Without values there is no minimum or maximum to report.
    if (c_->values().num_vals() == 0) return std::nullopt;
    return std::pair<u128, u128>{c_->min_value(), c_->max_value()};
  }
  bool every_row_has_value() const override { return c_->cardinality() == columnar::Cardinality::kFull; }

 private:
  std::shared_ptr<const columnar::U64Column> c_;
};

class IpRangeColumn final : public RangeColumn {
 public:
  explicit IpRangeColumn(std::shared_ptr<const columnar::IpColumn> c) : c_(std::move(c)) {}
  Kind kind() const override { return Kind::kIpAddr; }
  uint8_t column_type() const override { return static_cast<uint8_t>(columnar::ColumnType::kIpAddr); }
  void rows_in_range(u128 lo, u128 hi, uint32_t start, uint32_t end, std::vector<uint32_t>& out) const override {
    if (lo > hi) return;
    // The bounds go through at full width, so the clamping done for u64 columns is not needed
    // here.
    c_->rows_in_value_range(lo, hi, start, end, out);
  }
  bool every_row_has_value() const override { return c_->cardinality() == columnar::Cardinality::kFull; }

 private:
  std::shared_ptr<const columnar::IpColumn> c_;
};

// Answers ranges over string and bytes columns by term ordinal. Callers first turn their keys into
// ordinals with ordinal_lower_bound, then pass those to rows_in_range.
class OrdinalRangeColumn final : public RangeColumn {
 public:
  explicit OrdinalRangeColumn(std::shared_ptr<const columnar::StrColumn> c) : c_(std::move(c)) {}
  Kind kind() const override { return Kind::kOrdinal; }
  uint8_t column_type() const override { return static_cast<uint8_t>(c_->type()); }
  void rows_in_range(u128 lo, u128 hi, uint32_t start, uint32_t end, std::vector<uint32_t>& out) const override {
    if (lo > hi || lo > UINT64_MAX) return;
    const uint64_t h = hi > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(hi);
    c_->ordinals().rows_in_value_range(static_cast<uint64_t>(lo), h, start, end, out);
  }
  std::optional<std::pair<u128, u128>> value_bounds() const override {
    const auto& ordinals = c_->ordinals();
    if (ordinals.values().num_vals() == 0) return std::nullopt;
    return std::pair<u128, u128>{ordinals.min_value(), ordinals.max_value()};
  }
  bool every_row_has_value() const override {
    return c_->ordinals().cardinality() == columnar::Cardinality::kFull;
  }
  uint64_t num_terms() const override { return c_->dictionary().num_terms(); }
  // Finds the ordinal of the first term at or after the key, or strictly after it. With terms a,
  // c, e: key c gives 1, or 2 when strict; key b gives 1 either way; key f gives 3, the number of
  // terms, which is one past the last ordinal.
  Result<uint64_t> ordinal_lower_bound(std::span<const uint8_t> key, bool strictly) const override {
    const std::string_view k(reinterpret_cast<const char*>(key.data()), key.size());
    auto b = c_->dictionary().range();
    if (strictly) {
      b.gt(k);
    } else {
      b.ge(k);
    }
    auto s = b.into_stream();
    if (s.next()) return s.ordinal();
    // The stream also stops on a read error, which must not be mistaken for a key beyond the last
    // term.
    RETURN_IF_ERROR(s.status());
    return c_->dictionary().num_terms();
  }

 private:
  std::shared_ptr<const columnar::StrColumn> c_;
};

}  // namespace

// Picks the column to filter on. The order of `types` is the order of preference, and an exact
// type match for any of them beats a converted numerical column. A null pointer means the segment
// has no column that fits.
Result<std::unique_ptr<RangeColumn>> SegmentReader::range_column(std::string_view column_name,
                                                                 std::span<const uint8_t> types) const {
  ASSIGN_OR_RETURN(auto handles, fast_fields_->columns_by_name(column_name));
  for (uint8_t t : types) {
    for (const auto& h : handles) {
      if (static_cast<uint8_t>(h.type) != t) continue;
      if (columnar::IsU64Mapped(h.type)) {
        ASSIGN_OR_RETURN(auto column, h.open_u64());
        return std::unique_ptr<RangeColumn>(std::make_unique<U64RangeColumn>(std::move(column)));
      }
      if (h.type == columnar::ColumnType::kIpAddr) {
        ASSIGN_OR_RETURN(auto column, h.open_ip());
        return std::unique_ptr<RangeColumn>(std::make_unique<IpRangeColumn>(std::move(column)));
      }
      if (columnar::IsDictionaryEncoded(h.type)) {
        ASSIGN_OR_RETURN(auto column, h.open_str());
        return std::unique_ptr<RangeColumn>(std::make_unique<OrdinalRangeColumn>(std::move(column)));
      }
    }
  }
  // A numerical type asked for may be stored as another numerical type
  // (JSON numbers): read it converted.
  for (uint8_t t : types) {
    // The code is checked against the largest known one before it is cast to the enum, so unknown
    // codes are skipped.
    if (t > columnar::kMaxColumnTypeCode || !columnar::IsNumerical(static_cast<columnar::ColumnType>(t))) continue;
    for (const auto& h : handles) {
      if (!columnar::IsNumerical(h.type)) continue;
      // Opens the stored column as the requested type, so that its mapped values line up with
      // bounds expressed in that type.
      ASSIGN_OR_RETURN(auto column, h.open_u64(static_cast<columnar::ColumnType>(t)));
      return std::unique_ptr<RangeColumn>(std::make_unique<U64RangeColumn>(std::move(column)));
    }
  }
  return std::unique_ptr<RangeColumn>();
}

}  // namespace quarnel

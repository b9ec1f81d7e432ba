/*
 * Checks a columnar file from its end inwards and hands its columns on as typed slices. The fixed
 * tail locates the directory, a dictionary whose keys combine column name and type code and whose
 * values are byte ranges. Each directory entry passes through one validating step that yields a
 * handle, and the handle picks the decoder that fits its type. Structural damage found on the way
 * comes back as an error.
 */
#include "columnar/columnar_reader.h"

#include <cstring>

namespace quarnel::columnar {

namespace {

Error Corrupt(const std::string& what) { return Error::DataCorruption("Invalid columnar: " + what); }

}  // namespace

// The layout is dictionary, ordinal column, then a 4-byte little-endian dictionary length. With
// 100 bytes and dict_len 60, the dictionary is [0, 60) and the ordinals are [60, 96).
Result<std::shared_ptr<const StrColumn>> StrColumn::Open(const OwnedBytes& bytes, uint32_t num_rows,
                                                         uint32_t version, ColumnType type) {
  if (bytes.size() < 4) return Corrupt("truncated string column");
  uint32_t dict_len = LoadU32Le(bytes.data() + bytes.size() - 4);
  if (dict_len > bytes.size() - 4) return Corrupt("bad dictionary length");
  auto col = std::make_shared<StrColumn>();
  col->type_ = type;
  ASSIGN_OR_RETURN(col->dictionary_,
                   sstable::Dictionary::Open(bytes.slice(0, dict_len), sstable::ValueKind::kEmpty));
  ASSIGN_OR_RETURN(col->ordinals_, U64Column::Open(bytes.slice(dict_len, bytes.size() - 4), num_rows,
                                                   version, ColumnType::kU64));
  // The count test comes first because a column without values may have an empty dictionary, and a
  // maximum of 0 against 0 terms would be refused.
  if (col->ordinals_->values().num_vals() > 0 &&
      col->ordinals_->max_value() >= col->dictionary_.num_terms()) {
    return Corrupt("ordinal beyond the dictionary");
  }
  return std::shared_ptr<const StrColumn>(std::move(col));
}

// A row without a value gives an empty optional, while an ordinal the dictionary does not know is
// an error, so callers can tell the two apart.
Result<std::optional<std::string>> StrColumn::first_term(uint32_t row) const {
  auto ord = ordinals_->first(row);
  if (!ord) return std::optional<std::string>();
  std::string term;
  ASSIGN_OR_RETURN(bool found, dictionary_.ord_to_term(*ord, &term));
  if (!found) return Corrupt("ordinal beyond the dictionary");
  return std::optional<std::string>(std::move(term));
}

Result<std::shared_ptr<const U64Column>> ColumnHandle::open_u64(ColumnType as) const {
  bool ok = as == type ? IsU64Mapped(type) : (IsNumerical(as) && IsNumerical(type));
  if (!ok) {
    return Error::InvalidArgument(std::string("Cannot coerce column of type `") +
                                  ColumnTypeName(type) + "` to `" + ColumnTypeName(as) + "`");
  }
  // The bytes are decoded under the stored type, since that type defines how the u64 values map;
  // conversion to `as` follows on the opened column.
  ASSIGN_OR_RETURN(auto col, U64Column::Open(bytes, num_rows, version, type));
  if (as == type) return col;
  return col->coerced_to(as);
}

Result<std::shared_ptr<const IpColumn>> ColumnHandle::open_ip() const {
  if (type != ColumnType::kIpAddr) {
    return Error::InvalidArgument(std::string("Cannot coerce column of type `") +
                                  ColumnTypeName(type) + "` to `IpAddr`");
  }
  return IpColumn::Open(bytes, num_rows, version);
}

Result<std::shared_ptr<const StrColumn>> ColumnHandle::open_str() const {
  if (!IsDictionaryEncoded(type)) {
    return Error::InvalidArgument(std::string("Cannot coerce column of type `") +
                                  ColumnTypeName(type) + "` to `Str`");
  }
  return StrColumn::Open(bytes, num_rows, version, type);
}

Result<std::shared_ptr<const ColumnarReader>> ColumnarReader::Open(OwnedBytes bytes) {
  // From the front, the tail holds directory length (8), row count (4), version (4) and magic (4),
  // hence the offsets 20, 12, 8 and 4 back from the end.
  constexpr size_t kTail = 8 + 4 + 4 + 4;
  if (bytes.size() < kTail) return Corrupt("file too short");
  const uint8_t* end = bytes.data() + bytes.size();
  if (std::memcmp(end - 4, kColumnarMagic, 4) != 0) return Corrupt("bad magic");
  uint32_t version = LoadU32Le(end - 8);
  if (version != 1 && version != 2) return Corrupt("unsupported version " + std::to_string(version));
  uint32_t num_rows = LoadU32Le(end - 12);
  uint64_t dir_len = LoadU64Le(end - 20);
  // Subtracting from the size, already known to be at least kTail, cannot wrap, whereas adding
  // kTail to a huge dir_len could.
  if (dir_len > bytes.size() - kTail) return Corrupt("bad directory length");
  size_t dir_start = bytes.size() - kTail - dir_len;
  auto reader = std::make_shared<ColumnarReader>();
  reader->num_rows_ = num_rows;
  reader->version_ = version;
  reader->data_ = bytes.slice(0, dir_start);
  ASSIGN_OR_RETURN(reader->directory_,
                   sstable::Dictionary::Open(bytes.slice(dir_start, dir_start + dir_len),
                                             sstable::ValueKind::kByteRanges));
  return std::shared_ptr<const ColumnarReader>(std::move(reader));
}

// A key is the name, a 0x00 byte and one type code byte. For a column "n" the zero is at 1 and the
// size must be 3.
Result<ColumnHandle> ColumnarReader::handle(const std::string& key, sstable::ByteRange range) const {
  size_t zero = key.find('\0');
  if (key.empty() || zero == 0) return Error::DataCorruption("Empty column name.");
  if (zero == std::string::npos || zero + 2 != key.size()) return Corrupt("bad column key");
  uint8_t code = static_cast<uint8_t>(key[zero + 1]);
  if (code > kMaxColumnTypeCode) {
    return Error::DataCorruption("Unknown column code `" + std::to_string(code) + "`");
  }
  // Ranges are relative to data_, which ends where the directory begins, so no column can reach
  // into the directory or tail.
  if (range.start > range.end || range.end > data_.size()) return Corrupt("column range out of bounds");
  return ColumnHandle{key.substr(0, zero), static_cast<ColumnType>(code),
                      data_.slice(range.start, range.end), num_rows_, version_};
}

Result<std::vector<ColumnHandle>> ColumnarReader::list_columns() const {
  std::vector<ColumnHandle> out;
  auto stream = directory_.stream();
  while (stream.next()) {
    ASSIGN_OR_RETURN(ColumnHandle h, handle(stream.key(), stream.value()));
    out.push_back(std::move(h));
  }
  // next() also returns false when reading fails, so without this check a damaged directory would
  // pass for a shorter one.
  RETURN_IF_ERROR(stream.status());
  return out;
}

Result<std::vector<ColumnHandle>> ColumnarReader::columns_by_name(std::string_view name) const {
  std::string prefix(name);
  // The separator ends the name within the prefix, so looking up "n" does not also match "name".
  prefix.push_back('\0');
  std::vector<ColumnHandle> out;
  auto stream = directory_.prefix_range(prefix).into_stream();
  while (stream.next()) {
    ASSIGN_OR_RETURN(ColumnHandle h, handle(stream.key(), stream.value()));
    out.push_back(std::move(h));
  }
  RETURN_IF_ERROR(stream.status());
  return out;
}

}  // namespace quarnel::columnar

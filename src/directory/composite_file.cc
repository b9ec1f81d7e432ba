/*
 * Packs several byte streams into one file and finds them again through a table at its end. When
 * writing, the sub-files share one counting sink, so opening the next one is what ends the
 * previous, and close() turns the recorded start offsets into the table. When reading, Open()
 * works backwards from the last four bytes to the table, checks it against the file length and
 * builds a map of byte ranges, from which lookups cut slices without parsing again.
 */
#include "directory/composite_file.h"

#include <cassert>

#include "common/io.h"
#include "common/vint.h"

namespace quarnel {

ByteWriter& CompositeWrite::for_field_with_idx(uint32_t field, uint64_t idx) {
  FileAddr addr{field, idx};
#ifndef NDEBUG
  for (const auto& el : offsets_) {
    assert(!(el.first == addr) && "assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
  }
#endif
  offsets_.emplace_back(addr, out_.written());
  return out_;
}

Status CompositeWrite::close() {
  if (closed_) return Error::Io("composite file closed twice");
  // Set before anything is written, so a close() that fails part way cannot be repeated and append
  // a second table.
  closed_ = true;
  const uint64_t table_start = out_.written();
  std::vector<uint8_t> table;
  WriteVInt(offsets_.size(), table);
  uint64_t prev = 0;
  for (const auto& [addr, offset] : offsets_) {
    WriteVInt(offset - prev, table);
    prev = offset;
    for (int i = 0; i < 4; ++i) table.push_back(static_cast<uint8_t>(addr.field >> (8 * i)));
    WriteVInt(addr.idx, table);
  }
  RETURN_IF_ERROR(out_.write(table));
  // The length is computed before its own four bytes are written, so it covers the table alone.
  RETURN_IF_ERROR(out_.write_u32_le(static_cast<uint32_t>(out_.written() - table_start)));
  return out_.inner().terminate();
}

namespace {
Error Corrupt(const std::string& what) {
  return DataCorruptionError(std::nullopt, "Composite file " + what);
}
}  // namespace

Result<CompositeFile> CompositeFile::Open(const FileSlice& body) {
  const uint64_t len = body.len();
  if (len < 4) return Corrupt("is smaller than 4 bytes (len=" + std::to_string(len) + ")");
  ASSIGN_OR_RETURN(OwnedBytes len_bytes, body.read_bytes_slice(len - 4, len));
  const uint64_t table_len = LoadU32Le(len_bytes.data());
  if (table_len > len - 4) {
    return Corrupt("table length " + std::to_string(table_len) + " exceeds the file (len=" +
                   std::to_string(len) + ")");
  }
  const uint64_t table_start = len - 4 - table_len;
  ASSIGN_OR_RETURN(OwnedBytes table, body.read_bytes_slice(table_start, len - 4));
  std::span<const uint8_t> cur = table.span();
  ASSIGN_OR_RETURN(uint64_t count, ReadVInt(cur));
  // Every entry takes at least 6 bytes.
  if (count > table_len / 6 + 1) return Corrupt("table announces too many sub-files");
  std::vector<std::pair<FileAddr, uint64_t>> entries;
  // The count check above bounds this allocation by the size of the table, whatever count the file
  // claims.
  entries.reserve(count);
  uint64_t offset = 0;
  for (uint64_t i = 0; i < count; ++i) {
    ASSIGN_OR_RETURN(uint64_t delta, ReadVInt(cur));
    // offset never exceeds table_start, so the subtraction cannot wrap, and a delta that passes
    // keeps it so. Offsets therefore never decrease, and each range below has start <= end.
    if (delta > table_start - offset) return Corrupt("sub-file offset lies beyond the table");
    offset += delta;
    if (cur.size() < 4) return Corrupt("table is truncated");
    uint32_t field = LoadU32Le(cur.data());
    cur = cur.subspan(4);
    ASSIGN_OR_RETURN(uint64_t idx, ReadVInt(cur));
    entries.push_back({FileAddr{field, idx}, offset});
  }
  CompositeFile file;
  file.data_ = body.slice_to(table_start);
  // Ends must be taken from the entries in file order, because the map is sorted by address. With
  // starts 0 and 10 and the table at 10, the ranges are [0, 10) and [10, 10).
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t end = i + 1 < entries.size() ? entries[i + 1].second : table_start;
    if (!file.files_.emplace(entries[i].first, std::make_pair(entries[i].second, end)).second) {
      return Corrupt("table lists an address twice");
    }
  }
  return file;
}

std::optional<FileSlice> CompositeFile::open_read_with_idx(uint32_t field, uint64_t idx) const {
  auto it = files_.find(FileAddr{field, idx});
  // An unknown address gives nullopt, which callers can tell from an empty sub-file, a slice of
  // length 0.
  if (it == files_.end()) return std::nullopt;
  return data_.slice(it->second.first, it->second.second);
}

std::vector<std::pair<FileAddr, uint64_t>> CompositeFile::file_sizes() const {
  std::vector<std::pair<FileAddr, uint64_t>> out;
  for (const auto& [addr, range] : files_) out.emplace_back(addr, range.second - range.first);
  return out;
}

}  // namespace quarnel

// The two sorted string tables of a columnar: the column directory (key ->
// byte range) and the dictionaries of string and bytes columns.
#include "columnar/columnar_writer.h"
#include "sstable/writer.h"

namespace quarnel::columnar {

Status WriteByteRangeTable(
    const std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>>& entries,
    ByteWriter& out) {
  sstable::SSTableWriter writer(&out, sstable::ValueKind::kByteRanges);
  for (const auto& [key, range] : entries) {
    RETURN_IF_ERROR(writer.insert(key, sstable::ByteRange{range.first, range.second}));
  }
  return writer.finish();
}

Status WriteDictionaryTable(const std::vector<std::string_view>& sorted_keys, ByteWriter& out) {
  sstable::SSTableWriter writer(&out, sstable::ValueKind::kEmpty, kDictionaryBlockLen);
  for (std::string_view key : sorted_keys) RETURN_IF_ERROR(writer.insert(key));
  return writer.finish();
}

}  // namespace quarnel::columnar

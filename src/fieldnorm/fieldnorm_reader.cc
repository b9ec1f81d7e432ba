/*
 * Serves fieldnorm ids through one lookup, ptr_[doc & mask_], for both stored sections and
 * constant readers. The constructors choose the pointer and mask, and get_field finds a section
 * and has Open check its length.
 */
#include "fieldnorm/fieldnorm_reader.h"

#include <string>

namespace quarnel {

namespace {
// Constant readers point into this table so that copies stay valid.
struct IdTable {
  uint8_t ids[256];
  constexpr IdTable() : ids() {
    for (int i = 0; i < 256; ++i) ids[i] = static_cast<uint8_t>(i);
  }
};
constexpr IdTable kIds;
}  // namespace

FieldNormReader::FieldNormReader(OwnedBytes data)
    : data_(std::move(data)),
      ptr_(data_.data()),
      mask_(0xFFFFFFFFu),
      num_docs_(static_cast<uint32_t>(data_.size())) {
  if (data_.empty()) {
    // Nothing may be read from an empty view; behave as a constant 0.
    ptr_ = &kIds.ids[0];
    mask_ = 0;
  }
}

// For id 41 the pointer is at ids[41], which holds 41; document 999 gives 999 & 0 = 0 and so reads
// 41.
FieldNormReader::FieldNormReader(uint32_t num_docs, uint8_t id)
    : ptr_(&kIds.ids[id]), mask_(0), num_docs_(num_docs) {}

Result<FieldNormReader> FieldNormReader::Open(OwnedBytes data, uint32_t max_doc) {
  if (data.size() < max_doc) {
    return Error::DataCorruption("fieldnorm section has " + std::to_string(data.size()) +
                                 " bytes for " + std::to_string(max_doc) + " documents");
  }
  FieldNormReader r(std::move(data));
  // A longer section is accepted, so the count comes from max_doc and not from the size.
  r.num_docs_ = max_doc;
  return r;
}

Result<FieldNormReader> FieldNormReaders::get_field(uint32_t field,
                                                    std::string_view field_name) const {
  std::optional<OwnedBytes> section;
  // Default-constructed readers have no lookup, and calling an empty std::function would throw.
  if (section_of_) section = section_of_(field);
  if (!section) {
    return Error::Schema("Field norm not found for field \"" + std::string(field_name) +
                         "\". Was the field set to record norm during indexing?");
  }
  return FieldNormReader::Open(std::move(*section), max_doc_);
}

}  // namespace quarnel

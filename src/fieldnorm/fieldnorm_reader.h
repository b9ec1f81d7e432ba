// Readers of the per-document fieldnorm ids of one field in one segment: a
// view over the field's section of the .fieldnorm file (one byte per
// document), or a constant reader that gives the same id to every document.
// Readers are immutable and cheap to copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/owned_bytes.h"
#include "common/result.h"
#include "fieldnorm/fieldnorm.h"

namespace quarnel {

class FieldNormReader {
 public:
  // A constant reader of id 0 for no documents.
  FieldNormReader() : FieldNormReader(0, 0) {}
  // Over a section: byte d is the id of document d. The caller guarantees
  // that only documents below data.size() are asked for (see Open).
  explicit FieldNormReader(OwnedBytes data);
  // Checks that the section holds max_doc bytes.
  static Result<FieldNormReader> Open(OwnedBytes data, uint32_t max_doc);
  // The same id for each of num_docs documents.
  static FieldNormReader Constant(uint32_t num_docs, uint8_t fieldnorm_id) {
    return FieldNormReader(num_docs, fieldnorm_id);
  }

  uint8_t fieldnorm_id(uint32_t doc) const { return ptr_[doc & mask_]; }
  uint32_t fieldnorm(uint32_t doc) const { return FieldNormFromId(fieldnorm_id(doc)); }
  uint32_t num_docs() const { return num_docs_; }
  bool is_constant() const { return mask_ == 0; }

 private:
  FieldNormReader(uint32_t num_docs, uint8_t id);

  OwnedBytes data_;
  const uint8_t* ptr_;
  uint32_t mask_;  // 0 for a constant reader: every document reads ptr_[0]
  uint32_t num_docs_;
};

// The fieldnorm readers of a segment: finds a field's section in the
// .fieldnorm composite file through `section_of`.
class FieldNormReaders {
 public:
  using SectionLookup = std::function<std::optional<OwnedBytes>(uint32_t field)>;

  FieldNormReaders() = default;
  FieldNormReaders(SectionLookup section_of, uint32_t max_doc)
      : section_of_(std::move(section_of)), max_doc_(max_doc) {}

  // The reader of `field` (named `field_name` in messages); a schema error
  // when the segment has no fieldnorms for the field.
  Result<FieldNormReader> get_field(uint32_t field, std::string_view field_name) const;

 private:
  SectionLookup section_of_;
  uint32_t max_doc_ = 0;
};

}  // namespace quarnel

// FieldNormsWriter: collects the fieldnorm id of every document for each
// field that records norms, and writes one section per such field (exactly
// max doc bytes, byte d = id of document d).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/io.h"
#include "common/result.h"

namespace quarnel {

class FieldNormsWriter {
 public:
  // `has_fieldnorms[f]` tells whether field number f records norms.
  explicit FieldNormsWriter(const std::vector<bool>& has_fieldnorms);

  // Records the length of `field` in `doc`: pads the field's ids with 0 up to
  // doc, then appends the id of `length`. Ignored for fields without norms.
  // Recording a document twice (or going backwards) is an internal error.
  Status record(uint32_t doc, uint32_t field, uint32_t length);

  // Pads every field's ids with 0 up to max_doc documents.
  void fill_up_to_max_doc(uint32_t max_doc);

  // Writes each field's ids as that field's section, in field order.
  // `open_section(field)` returns the writer of the field's section (owned by
  // the caller's composite file, which the caller closes afterwards).
  Status serialize(const std::function<Result<ByteWriter*>(uint32_t field)>& open_section) const;

  // The ids recorded so far for a field, or nullptr without norms.
  const std::vector<uint8_t>* ids(uint32_t field) const {
    return field < fields_.size() && fields_[field] ? &*fields_[field] : nullptr;
  }

  // Bytes reserved by the id buffers (counted in the indexing memory budget).
  size_t mem_usage() const;

 private:
  std::vector<std::optional<std::vector<uint8_t>>> fields_;
};

}  // namespace quarnel

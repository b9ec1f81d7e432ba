/*
 * Buffers one id vector per recording field, where the vector's size is also the next document
 * number that record() accepts. Documents arrive in increasing order per field; fill_up_to_max_doc
 * must run before serialize, which writes the buffers as they stand.
 */
#include "fieldnorm/fieldnorm_writer.h"

#include "fieldnorm/fieldnorm.h"

namespace quarnel {

FieldNormsWriter::FieldNormsWriter(const std::vector<bool>& has_fieldnorms) {
  fields_.resize(has_fieldnorms.size());
  for (size_t f = 0; f < has_fieldnorms.size(); ++f) {
    if (has_fieldnorms[f]) {
      fields_[f].emplace();
      fields_[f]->reserve(1000);
    }
  }
}

Status FieldNormsWriter::record(uint32_t doc, uint32_t field, uint32_t length) {
  if (field >= fields_.size() || !fields_[field]) return OkStatus();
  std::vector<uint8_t>& ids = *fields_[field];
  if (doc < ids.size()) return Error::Internal("Cannot register a given fieldnorm twice");
  // With one id stored and doc = 4, this adds zeros for documents 1 to 3, so the id pushed next
  // lands at index 4.
  ids.resize(doc, 0);
  ids.push_back(FieldNormToId(length));
  return OkStatus();
}

void FieldNormsWriter::fill_up_to_max_doc(uint32_t max_doc) {
  for (auto& f : fields_) {
    // The size check keeps resize from cutting off ids already recorded.
    if (f && f->size() < max_doc) f->resize(max_doc, 0);
  }
}

Status FieldNormsWriter::serialize(
    const std::function<Result<ByteWriter*>(uint32_t field)>& open_section) const {
  for (size_t f = 0; f < fields_.size(); ++f) {
    if (!fields_[f]) continue;
    ASSIGN_OR_RETURN(ByteWriter * out, open_section(static_cast<uint32_t>(f)));
    RETURN_IF_ERROR(out->write(fields_[f]->data(), fields_[f]->size()));
  }
  return OkStatus();
}

size_t FieldNormsWriter::mem_usage() const {
  size_t total = 0;
  for (const auto& f : fields_) {
    // Capacity counts reserved space, so a field with no documents yet still adds its initial
    // reservation.
    if (f) total += f->capacity();
  }
  return total;
}

}  // namespace quarnel

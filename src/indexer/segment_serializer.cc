/*
 * Opens the six component files of one segment together, hands their writers to the code that
 * produces the contents, and completes them. The handles double as state: writing the field norms
 * or the fast fields moves the handle out, so a second attempt finds null and returns an error.
 * The postings files stay open behind a single sink that serves one field at a time, while the
 * store writes through a file handle kept by the serializer. close() finishes the postings files
 * and then the store, and does nothing for those already closed.
 */
#include "indexer/segment_serializer.h"

#include <algorithm>
#include <limits>

namespace quarnel {

Result<std::unique_ptr<SegmentSerializer>> SegmentSerializer::Open(const Segment& segment) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<SegmentSerializer> s(new SegmentSerializer(segment));
  // Registered together: one rewrite of ".managed.json" for the segment
  // instead of one (and its fsync) per file.
  std::vector<std::string> files;
  for (SegmentComponent c : {SegmentComponent::kPostings, SegmentComponent::kPositions, SegmentComponent::kTerms,
                             SegmentComponent::kFieldNorms, SegmentComponent::kFastFields, SegmentComponent::kStore}) {
    files.push_back(segment.meta().relative_path(c));
  }
  // Comes before the first open_write, so when a later step fails, the files already created are
  // known to the directory as managed.
  RETURN_IF_ERROR(segment.index().directory().register_files_as_managed(files));
  ASSIGN_OR_RETURN(WritePtr idx, segment.open_write(SegmentComponent::kPostings));
  ASSIGN_OR_RETURN(WritePtr pos, segment.open_write(SegmentComponent::kPositions));
  ASSIGN_OR_RETURN(WritePtr term, segment.open_write(SegmentComponent::kTerms));
  s->postings_.postings = std::make_unique<CompositeWrite>(std::move(idx));
  s->postings_.positions = std::make_unique<CompositeWrite>(std::move(pos));
  s->postings_.terms = std::make_unique<CompositeWrite>(std::move(term));
  ASSIGN_OR_RETURN(s->fieldnorm_file_, segment.open_write(SegmentComponent::kFieldNorms));
  ASSIGN_OR_RETURN(s->fast_file_, segment.open_write(SegmentComponent::kFastFields));
  ASSIGN_OR_RETURN(s->store_file_, segment.open_write(SegmentComponent::kStore));

  const IndexSettings& settings = segment.index().settings();
  // An inline executor starts no thread: the store then compresses inline.
  const bool compressor_thread =
      settings.docstore_compress_dedicated_thread && !segment.index().executor().is_inline();
  const Compressor compressor = settings.docstore_compression == DocstoreCompression::kLz4
                                    ? Compressor::kLz4
                                    : Compressor::kNone;
  // Clamped before the cast, which would otherwise wrap: a setting of 4294967301 would become 5,
  // but here it becomes 4294967295.
  const uint32_t block_size = static_cast<uint32_t>(std::min<uint64_t>(
      settings.docstore_blocksize, std::numeric_limits<uint32_t>::max()));
  // The store writer works on the open file by reference, so store_file_ must be set first and
  // outlive store_.
  ASSIGN_OR_RETURN(s->store_,
                   StoreWriter::Create(*s->store_file_, compressor, block_size,
                                       compressor_thread, settings.docstore_level()));
  return s;
}

SegmentSerializer::~SegmentSerializer() {
  // The store's compressor thread writes into store_file_: stop it first.
  store_.reset();
}

Status SegmentSerializer::write_fieldnorms(const FieldNormsWriter& fieldnorms) {
  return write_fieldnorm_sections(
      [&fieldnorms](const SectionOpener& section) { return fieldnorms.serialize(section); });
}

Status SegmentSerializer::write_fieldnorm_sections(
    const std::function<Status(const SectionOpener& section)>& write) {
  if (fieldnorm_file_ == nullptr) return Error::Internal("field norms written twice");
  // The handle is used up even if `write` fails, so the call cannot be repeated on this
  // serializer.
  CompositeWrite composite(std::move(fieldnorm_file_));
  // The opener refers to the local composite: `write` must not keep it, or the writers it returns,
  // after returning.
  RETURN_IF_ERROR(write([&](uint32_t field) -> Result<ByteWriter*> { return &composite.for_field(field); }));
  return composite.close();
}

Result<std::vector<std::optional<FieldNormReader>>> SegmentSerializer::read_fieldnorms(
    uint32_t num_fields, uint32_t max_doc) const {
  ASSIGN_OR_RETURN(FileSlice body, segment_.open_read(SegmentComponent::kFieldNorms));
  ASSIGN_OR_RETURN(CompositeFile file, CompositeFile::Open(body));
  std::vector<std::optional<FieldNormReader>> readers(num_fields);
  for (uint32_t field = 0; field < num_fields; ++field) {
    std::optional<FileSlice> section = file.open_read(field);
    // The entry stays empty: with sections for fields 0 and 2 and num_fields 3, only readers[1]
    // has no value.
    if (!section) continue;
    ASSIGN_OR_RETURN(OwnedBytes bytes, section->read_bytes());
    ASSIGN_OR_RETURN(FieldNormReader reader, FieldNormReader::Open(std::move(bytes), max_doc));
    readers[field] = std::move(reader);
  }
  return readers;
}

Status SegmentSerializer::write_fast_fields(columnar::ColumnarWriter& columnar, uint32_t max_doc) {
  return write_fast_fields([&](ByteWriter& out) { return columnar.serialize(max_doc, out); });
}

Status SegmentSerializer::write_fast_fields(const std::function<Status(ByteWriter& out)>& write) {
  if (fast_file_ == nullptr) return Error::Internal("fast fields written twice");
  WritePtr file = std::move(fast_file_);
  // On an error the file is dropped without terminate() and stays incomplete.
  RETURN_IF_ERROR(write(*file));
  return file->terminate();
}

Status SegmentSerializer::close() {
  RETURN_IF_ERROR(postings_.close());
  if (!store_closed_) {
    // Set before the work, so the store is closed at most once; a failure is reported by the first
    // call.
    store_closed_ = true;
    RETURN_IF_ERROR(store_->close());
    RETURN_IF_ERROR(store_file_->terminate());
  }
  return OkStatus();
}

// The record option is ignored, since a field gets all three outputs whatever it records.
Result<PostingsOutputs::Field> SegmentSerializer::PostingsFiles::open_field(uint32_t field,
                                                                           RecordOption) {
  if (closed) return Error::Internal("postings field opened after close");
  // The previous field's dictionary was finished when its serializer closed.
  dictionary_ = std::make_unique<DictionarySink>(&terms->for_field(field));
  Field out;
  out.postings = &postings->for_field(field);
  // Every field has its (possibly empty) section in the positions file.
  out.positions = &positions->for_field(field);
  out.terms = dictionary_.get();
  return out;
}

Status SegmentSerializer::PostingsFiles::close() {
  if (closed) return OkStatus();
  closed = true;
  // The sink writes into a section of `terms`, so it goes before that file is closed.
  dictionary_.reset();
  RETURN_IF_ERROR(terms->close());
  RETURN_IF_ERROR(postings->close());
  return positions->close();
}

}  // namespace quarnel

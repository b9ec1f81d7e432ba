// SegmentSerializer: the output files of one segment being written, by the
// segment writer and by the merger alike, opened together and completed in
// this order:
//   .fieldnorm  write_fieldnorms(), then read_fieldnorms() reads it back;
//   .idx .pos .term  postings_outputs(): one section per field in each of the
//               three composite files, the .term section being the field's
//               term dictionary;
//   .fast       write_fast_fields();
//   .store      store(): documents are stored as they are added;
// and close() completes .idx, .pos, .term and .store. Every file ends with
// the directory's footer. A serializer dropped before close() leaves
// incomplete files behind (the managed directory collects them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "columnar/columnar_writer.h"
#include "directory/composite_file.h"
#include "fieldnorm/fieldnorm_reader.h"
#include "fieldnorm/fieldnorm_writer.h"
#include "index/segment.h"
#include "postings/serializer.h"
#include "store/store_writer.h"
#include "termdict/term_dictionary.h"

namespace quarnel {

class SegmentSerializer {
 public:
  // Opens the six component files of `segment`; the store is written with
  // the index's document-store settings.
  static Result<std::unique_ptr<SegmentSerializer>> Open(const Segment& segment);
  ~SegmentSerializer();

  StoreWriter& store() { return *store_; }

  // Writes each field's fieldnorm ids as its section and completes the file.
  Status write_fieldnorms(const FieldNormsWriter& fieldnorms);
  // The same with the sections written by `write`, which opens the section
  // of each field it writes (in increasing field order) through `section`.
  using SectionOpener = std::function<Result<ByteWriter*>(uint32_t field)>;
  Status write_fieldnorm_sections(const std::function<Status(const SectionOpener& section)>& write);
  // Reads back the file written by write_fieldnorms: entry f is the reader
  // of field f (checked to hold `max_doc` ids), or nothing when the file has
  // no section for it.
  Result<std::vector<std::optional<FieldNormReader>>> read_fieldnorms(uint32_t num_fields,
                                                                      uint32_t max_doc) const;

  // The sinks of the postings serializer. Its close() completes .idx, .pos
  // and .term.
  PostingsOutputs* postings_outputs() { return &postings_; }

  // Serializes the columnar for `max_doc` rows and completes the file.
  Status write_fast_fields(columnar::ColumnarWriter& columnar, uint32_t max_doc);
  // The same with the file's body written by `write` (a merged columnar).
  Status write_fast_fields(const std::function<Status(ByteWriter& out)>& write);

  // Completes the postings files (when the postings serializer did not) and
  // the store.
  Status close();

 private:
  // The .idx, .pos and .term composite files; the .term section of the open
  // field is fed by a term dictionary builder.
  class PostingsFiles final : public PostingsOutputs {
   public:
    Result<Field> open_field(uint32_t field, RecordOption option) override;
    Status close() override;

    std::unique_ptr<CompositeWrite> postings;
    std::unique_ptr<CompositeWrite> positions;
    std::unique_ptr<CompositeWrite> terms;
    bool closed = false;

   private:
    class DictionarySink final : public TermInfoSink {
     public:
      explicit DictionarySink(ByteWriter* out) : builder_(out) {}
      Status insert_key(std::span<const uint8_t> key) override { return builder_.insert_key(key); }
      Status add_term_info(const TermInfo& info) override { return builder_.add_term_info(info); }
      Status finish() override { return builder_.finish(); }

     private:
      TermDictionaryBuilder builder_;
    };
    std::unique_ptr<DictionarySink> dictionary_;
  };

  explicit SegmentSerializer(Segment segment) : segment_(std::move(segment)) {}

  Segment segment_;
  PostingsFiles postings_;
  WritePtr fieldnorm_file_;
  WritePtr fast_file_;
  WritePtr store_file_;
  std::unique_ptr<StoreWriter> store_;
  bool store_closed_ = false;
};

}  // namespace quarnel

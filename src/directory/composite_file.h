// Composite file: one physical file holding several sub-files, each
// addressed by (field number, index number).
//
// Body layout: the sub-files back to back, then a table, then the table's
// byte length as u32 LE. The table is VInt(count) followed, per sub-file in
// the order they were opened, by VInt(start offset - previous start offset),
// the field number as u32 LE and VInt(idx). Each sub-file ends where the
// next one starts; the last one ends at the table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/file_slice.h"
#include "directory/directory.h"

namespace quarnel {

struct FileAddr {
  uint32_t field = 0;
  uint64_t idx = 0;
  auto operator<=>(const FileAddr&) const = default;
};

class CompositeWrite {
 public:
  explicit CompositeWrite(WritePtr writer) : out_(std::move(writer)) {}

  // Starts the sub-file (field, 0) / (field, idx) at the current offset and
  // returns the sink to write it to (valid until close()). Opening the same
  // address twice is a programming error.
  ByteWriter& for_field(uint32_t field) { return for_field_with_idx(field, 0); }
  ByteWriter& for_field_with_idx(uint32_t field, uint64_t idx);

  // Writes the table and its length, then terminates the underlying writer
  // (which appends the footer for segment files).
  Status close();

 private:
  // Forwards to the file writer and counts from the start of the file.
  class Counting final : public ByteWriter {
   public:
    explicit Counting(WritePtr w) : w_(std::move(w)) {}
    Status write(const uint8_t* data, size_t len) override {
      RETURN_IF_ERROR(w_->write(data, len));
      n_ += len;
      return OkStatus();
    }
    using ByteWriter::write;
    Status flush() override { return w_->flush(); }
    uint64_t written() const override { return n_; }
    FileWriter& inner() { return *w_; }

   private:
    WritePtr w_;
    uint64_t n_ = 0;
  };

  Counting out_;
  std::vector<std::pair<FileAddr, uint64_t>> offsets_;
  bool closed_ = false;
};

class CompositeFile {
 public:
  CompositeFile() = default;
  // Decodes the table at the end of `body` (a file body without footer).
  // A table that does not fit its file is a data-corruption error.
  static Result<CompositeFile> Open(const FileSlice& body);

  std::optional<FileSlice> open_read(uint32_t field) const { return open_read_with_idx(field, 0); }
  std::optional<FileSlice> open_read_with_idx(uint32_t field, uint64_t idx) const;
  size_t num_files() const { return files_.size(); }
  // The addresses with their sub-file sizes, in address order.
  std::vector<std::pair<FileAddr, uint64_t>> file_sizes() const;

 private:
  FileSlice data_;
  std::map<FileAddr, std::pair<uint64_t, uint64_t>> files_;
};

}  // namespace quarnel

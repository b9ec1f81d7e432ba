// FileHandle and FileSlice: random access to the bytes of a file without
// copying.
//
// A FileHandle knows its length and hands out any byte range as OwnedBytes
// (for a memory-mapped file, a view into the map that keeps it alive). A
// FileSlice is a handle plus a range [start, end) of it; narrowing a slice is
// O(1) and never touches the data. Readers of segment files take a FileSlice,
// cut it into the parts of their format and read those parts as OwnedBytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel {

class FileHandle {
 public:
  virtual ~FileHandle() = default;
  virtual uint64_t len() const = 0;
  // The bytes [from, to). Precondition: from <= to <= len().
  virtual Result<OwnedBytes> read_bytes(uint64_t from, uint64_t to) const = 0;
  virtual std::string debug_string() const = 0;
};

// A FileHandle over bytes already in memory (a heap buffer or a memory map).
class OwnedBytesFileHandle final : public FileHandle {
 public:
  explicit OwnedBytesFileHandle(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  uint64_t len() const override { return bytes_.size(); }
  Result<OwnedBytes> read_bytes(uint64_t from, uint64_t to) const override;
  std::string debug_string() const override;
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  OwnedBytes bytes_;
};

class FileSlice {
 public:
  // An empty slice.
  FileSlice();
  // The whole of `handle`.
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  // A slice over in-memory bytes.
  static FileSlice FromBytes(OwnedBytes bytes);
  static FileSlice FromString(std::string_view s) { return FromBytes(OwnedBytes::FromString(s)); }

  uint64_t len() const { return end_ - start_; }
  bool empty() const { return start_ == end_; }

  // Sub-slices. A range whose end lies beyond this slice is a programming
  // error (asserted in debug builds; release builds clamp the range so that
  // no byte outside the file is ever exposed). Code that slices by numbers
  // read from a file uses try_slice, which reports the error instead.
  FileSlice slice(uint64_t from, uint64_t to) const;
  FileSlice slice_from(uint64_t from) const { return slice(from, len()); }
  FileSlice slice_to(uint64_t to) const { return slice(0, to); }
  // The last n bytes.
  FileSlice slice_from_end(uint64_t n) const;
  // [0, n) and [n, len()).
  std::pair<FileSlice, FileSlice> split(uint64_t n) const;
  // [0, len() - n) and the last n bytes.
  std::pair<FileSlice, FileSlice> split_from_end(uint64_t n) const;

  // Checked slicing: an I/O error "end of requested range exceeds the
  // fileslice length (<end> > <len>)" when the range does not fit.
  Result<FileSlice> try_slice(uint64_t from, uint64_t to) const;

  // All the bytes of the slice, or those of a sub-range of it.
  Result<OwnedBytes> read_bytes() const;
  Result<OwnedBytes> read_bytes_slice(uint64_t from, uint64_t to) const;

  // "FileSlice(<handle>, <start>..<end>)".
  std::string debug_string() const;

 private:
  FileSlice(std::shared_ptr<const FileHandle> handle, uint64_t start, uint64_t end)
      : handle_(std::move(handle)), start_(start), end_(end) {}

  std::shared_ptr<const FileHandle> handle_;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

// The text of the out-of-range error.
std::string FileSliceRangeErrorText(uint64_t end, uint64_t len);

}  // namespace quarnel

/*
 * Implements the range arithmetic of file slices. Callers give positions relative to a slice; the
 * slice stores absolute offsets into its handle, so narrowing only adds start_ and shares the
 * handle. For example, slice(1, 6) of the slice 2..8 is 3..8. Bytes are fetched only when a read
 * method passes the absolute range to the handle.
 */
#include "common/file_slice.h"

#include <algorithm>
#include <cassert>

namespace quarnel {

Result<OwnedBytes> OwnedBytesFileHandle::read_bytes(uint64_t from, uint64_t to) const {
  if (from > to || to > bytes_.size()) {
    return Error::Io(FileSliceRangeErrorText(to, bytes_.size()));
  }
  return bytes_.slice(static_cast<size_t>(from), static_cast<size_t>(to));
}

std::string OwnedBytesFileHandle::debug_string() const {
  return "OwnedBytes(len=" + std::to_string(bytes_.size()) + ")";
}

std::string FileSliceRangeErrorText(uint64_t end, uint64_t len) {
  return "end of requested range exceeds the fileslice length (" + std::to_string(end) + " > " +
         std::to_string(len) + ")";
}

// An empty slice still owns a real handle, so reads and debug_string need no null check.
FileSlice::FileSlice() : FileSlice(std::make_shared<OwnedBytesFileHandle>(OwnedBytes())) {}

// end_ must ask handle_, since the parameter has been moved from. This relies on handle_ being
// declared before end_.
FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle)
    : handle_(std::move(handle)), start_(0), end_(handle_->len()) {}

FileSlice FileSlice::FromBytes(OwnedBytes bytes) {
  return FileSlice(std::make_shared<OwnedBytesFileHandle>(std::move(bytes)));
}

FileSlice FileSlice::slice(uint64_t from, uint64_t to) const {
  assert(to <= len() && from <= to && "end of requested range exceeds the fileslice length");
  // Clamp the end first, then the start to that end: on 10 bytes, (12, 20) becomes the empty range
  // 10..10.
  to = std::min(to, len());
  from = std::min(from, to);
  return FileSlice(handle_, start_ + from, start_ + to);
}

FileSlice FileSlice::slice_from_end(uint64_t n) const {
  assert(n <= len());
  n = std::min(n, len());
  return slice(len() - n, len());
}

std::pair<FileSlice, FileSlice> FileSlice::split(uint64_t n) const {
  return {slice(0, n), slice_from(std::min(n, len()))};
}

std::pair<FileSlice, FileSlice> FileSlice::split_from_end(uint64_t n) const {
  // Clamping before the subtraction keeps len() - n from wrapping around; too large an n gives an
  // empty front part.
  n = std::min(n, len());
  return split(len() - n);
}

Result<FileSlice> FileSlice::try_slice(uint64_t from, uint64_t to) const {
  if (to > len()) return Error::Io(FileSliceRangeErrorText(to, len()));
  // A reversed range reuses the same text with its own bounds: (3, 1) reports "3 > 1".
  if (from > to) return Error::Io(FileSliceRangeErrorText(from, to));
  return FileSlice(handle_, start_ + from, start_ + to);
}

Result<OwnedBytes> FileSlice::read_bytes() const { return handle_->read_bytes(start_, end_); }

Result<OwnedBytes> FileSlice::read_bytes_slice(uint64_t from, uint64_t to) const {
  // Checked against this slice's length, not the handle's, so a read cannot reach neighbouring
  // bytes of the file.
  if (to > len() || from > to) return Error::Io(FileSliceRangeErrorText(to, len()));
  return handle_->read_bytes(start_ + from, start_ + to);
}

std::string FileSlice::debug_string() const {
  return "FileSlice(" + handle_->debug_string() + ", " + std::to_string(start_) + ".." +
         std::to_string(end_) + ")";
}

}  // namespace quarnel

/*
 * Writes, parses and checks the trailer that follows a file's body. On the write side,
 * FooterWriter passes body bytes through buf_ and Forward() into the CRC and the wrapped writer,
 * and terminate() adds the footer built from that CRC. On the read side, Footer::Extract() works
 * backwards from the end of the file, and callers then decide whether to run CheckCompatible() or
 * ValidateChecksum() on the result.
 */
#include "directory/footer.h"

#include "common/io.h"

namespace quarnel {

const Version& LibraryVersion() {
  static const Version v{0, 25, 0, kIndexFormatVersion};
  return v;
}

std::string VersionDisplay(const Version& v) {
  return "quarnel v" + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.patch) + ", index_format v" + std::to_string(v.index_format_version);
}

Json Footer::ToJson() const {
  Json ver = Json::Object();
  ver.set("major", Json(version.major));
  ver.set("minor", Json(version.minor));
  ver.set("patch", Json(version.patch));
  ver.set("index_format_version", Json(version.index_format_version));
  Json o = Json::Object();
  o.set("version", std::move(ver));
  o.set("crc", Json(crc));
  return o;
}

namespace {

// Narrowing is exact because larger values are refused first: 4294967295 passes, while 4294967296
// and -1 give the "invalid value" error.
Result<uint32_t> U32Field(const Json& obj, std::string_view key) {
  const Json* v = obj.find(key);
  if (v == nullptr) return Error::Io("Footer JSON is malformed: missing field `" + std::string(key) + "`");
  if (!v->is_u64() || v->as_u64() > UINT32_MAX) {
    return Error::Io("Footer JSON is malformed: invalid value for `" + std::string(key) + "`");
  }
  return static_cast<uint32_t>(v->as_u64());
}

}  // namespace

Result<std::pair<Footer, FileSlice>> Footer::Extract(const FileSlice& file) {
  const uint64_t len = file.len();
  if (len < 4) {
    return Error::Io("File corrupted. The file is smaller than 4 bytes (len=" + std::to_string(len) +
                     ").");
  }
  if (len < 8) {
    return Error::Io("File corrupted. The file is smaller than 8 bytes (len=" + std::to_string(len) +
                     ").");
  }
  // The last 8 bytes have a fixed layout, so they are read first to learn where the JSON starts.
  ASSIGN_OR_RETURN(OwnedBytes tail, file.read_bytes_slice(len - 8, len));
  uint32_t n = LoadU32Le(tail.data());
  uint32_t magic = LoadU32Le(tail.data() + 4);
  if (magic != kFooterMagic) {
    return Error::Io(
        "Footer magic byte mismatch. File corrupted or index was created using old an quarnel "
        "version which is not supported anymore. Please use quarnel 0.15 or above to recreate the "
        "index.");
  }
  // The cap is applied before the JSON is read, so a damaged length cannot cause a huge read.
  if (n > kFooterMaxLen) {
    return Error::Io("Footer seems invalid as it suggests a footer len of " + std::to_string(n) +
                     ". File is corrupted, or the index was created with a different & old version "
                     "of quarnel.");
  }
  const uint64_t footer_total = uint64_t{n} + 8;
  // Without this check the subtraction below would wrap around: a 10-byte file claiming a 100-byte
  // JSON needs 108 bytes.
  if (len < footer_total) {
    return Error::Io("File corrupted. The file is smaller than it's footer bytes (len=" +
                     std::to_string(footer_total) + ").");
  }
  ASSIGN_OR_RETURN(OwnedBytes json_bytes, file.read_bytes_slice(len - footer_total, len - 8));
  auto json = ParseJson(json_bytes.as_string_view());
  if (!json.ok()) return Error::Io("Footer is not valid JSON: " + JsonErrorText(json.error()));
  if (!json->is_object()) return Error::Io("Footer JSON is malformed: expected an object");
  const Json* ver = json->find("version");
  if (ver == nullptr) return Error::Io("Footer JSON is malformed: missing field `version`");
  if (!ver->is_object()) return Error::Io("Footer JSON is malformed: invalid value for `version`");
  Footer footer;
  ASSIGN_OR_RETURN(footer.version.major, U32Field(*ver, "major"));
  ASSIGN_OR_RETURN(footer.version.minor, U32Field(*ver, "minor"));
  ASSIGN_OR_RETURN(footer.version.patch, U32Field(*ver, "patch"));
  ASSIGN_OR_RETURN(footer.version.index_format_version, U32Field(*ver, "index_format_version"));
  ASSIGN_OR_RETURN(footer.crc, U32Field(*json, "crc"));
  return std::make_pair(footer, file.slice_to(len - footer_total));
}

Status Footer::CheckCompatible() const {
  const uint32_t v = version.index_format_version;
  if (v >= kOldestReadableIndexFormatVersion && v <= kIndexFormatVersion) return OkStatus();
  return Error::IncompatibleIndex(
      "Library version: " + VersionDisplay(LibraryVersion()) + ", index version: " +
      VersionDisplay(version) + ". Change quarnel to a version compatible with index format " +
      std::to_string(v) + " (e.g. " + std::to_string(version.major) + "." +
      std::to_string(version.minor) + ".x) and rebuild your project.");
}

// Body bytes reach the wrapped writer only through here, which keeps the CRC equal to that of the
// body. The footer itself goes to inner_ directly and is not hashed.
Status FooterWriter::Forward(const uint8_t* data, size_t len) {
  crc_.update(data, len);
  return inner_->write(data, len);
}

// The buffer is emptied even when forwarding fails, so the same bytes are never hashed or sent
// twice.
Status FooterWriter::Drain() {
  if (buf_.empty()) return OkStatus();
  Status s = Forward(buf_.data(), buf_.size());
  buf_.clear();
  return s;
}

Status FooterWriter::write(const uint8_t* data, size_t len) {
  if (terminated_) return Error::Io("write on a terminated file writer");
  // Counts bytes still waiting in the buffer too, so written() may run ahead of the wrapped
  // writer.
  written_ += len;
  if (buf_.size() + len <= kBufferSize) {
    buf_.insert(buf_.end(), data, data + len);
    return OkStatus();
  }
  // Buffered bytes must leave first to keep the file in order. With 10 bytes buffered, a write of
  // 16380 exceeds 16384, so the 10 are drained and the new bytes are buffered; a write of 20000 is
  // forwarded directly after the drain.
  RETURN_IF_ERROR(Drain());
  if (len >= kBufferSize) return Forward(data, len);
  buf_.insert(buf_.end(), data, data + len);
  return OkStatus();
}

Status FooterWriter::flush() {
  if (terminated_) return OkStatus();
  RETURN_IF_ERROR(Drain());
  return inner_->flush();
}

Status FooterWriter::terminate() {
  if (terminated_) return Error::Io("file writer terminated twice");
  // Set before any output, so a terminate() that fails halfway cannot be repeated and append a
  // second footer.
  terminated_ = true;
  // Must precede finalize(), or the CRC would miss the bytes still in the buffer.
  RETURN_IF_ERROR(Drain());
  std::string json = Footer::ForCrc(crc_.finalize()).ToJson().dump();
  RETURN_IF_ERROR(inner_->write(json));
  RETURN_IF_ERROR(inner_->write_u32_le(static_cast<uint32_t>(json.size())));
  RETURN_IF_ERROR(inner_->write_u32_le(kFooterMagic));
  return inner_->terminate();
}

// An unreadable footer or body yields an error, while false means that the footer parsed but the
// CRC differs. The format version is not checked here.
Result<bool> ValidateChecksum(const FileSlice& file) {
  ASSIGN_OR_RETURN(auto footer_and_body, Footer::Extract(file));
  ASSIGN_OR_RETURN(OwnedBytes body, footer_and_body.second.read_bytes());
  return Crc32(body.span()) == footer_and_body.first.crc;
}

}  // namespace quarnel

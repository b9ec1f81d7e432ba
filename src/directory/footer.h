// The footer that ends every segment component file:
//
//   body | footer JSON (n bytes) | n: u32 LE | magic 1337: u32 LE
//
// The footer JSON is {"version":{"major":M,"minor":m,"patch":p,
// "index_format_version":V},"crc":C}, compact, where C is the CRC-32 of the
// body. FooterWriter computes the CRC while the body is written and appends
// the footer on terminate(). Footer::Extract splits a file into footer and
// body; the CRC is not verified on open (ValidateChecksum does it on demand).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/crc32.h"
#include "common/file_slice.h"
#include "common/json.h"
#include "directory/directory.h"

namespace quarnel {

inline constexpr uint32_t kFooterMagic = 1337;
inline constexpr uint32_t kFooterMaxLen = 50000;
inline constexpr uint32_t kIndexFormatVersion = 7;
inline constexpr uint32_t kOldestReadableIndexFormatVersion = 4;

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;
  bool operator==(const Version&) const = default;
};

// The version this library writes: 0.25.0, index format 7.
const Version& LibraryVersion();
// "quarnel v0.25.0, index_format v7"
std::string VersionDisplay(const Version& v);

struct Footer {
  Version version;
  uint32_t crc = 0;

  // A footer of this library's version for a body with checksum `crc`.
  static Footer ForCrc(uint32_t crc) { return Footer{LibraryVersion(), crc}; }

  Json ToJson() const;

  // Splits `file` into its footer and body. Failures are I/O errors with
  // these texts: "File corrupted. The file is smaller than 4 bytes (len=..)."
  // (also "... smaller than 8 bytes ..." for 4 to 7 bytes), "Footer magic
  // byte mismatch. ...", "Footer seems invalid as it suggests a footer len
  // of N. ...", "File corrupted. The file is smaller than it's footer bytes
  // (len=..).", or "Footer is not valid JSON: ..." / "Footer JSON is
  // malformed: ..." for a footer that does not decode.
  static Result<std::pair<Footer, FileSlice>> Extract(const FileSlice& file);

  // Whether this library reads files of the footer's version: the index
  // format version must lie in [4, 7]. Otherwise an IncompatibleIndex error:
  // "Library version: .., index version: ... Change quarnel to a version
  // compatible with index format V (e.g. M.m.x) and rebuild your project."
  Status CheckCompatible() const;
};

// Appends the footer to a file: every byte written updates the CRC-32;
// terminate() writes the footer and terminates the wrapped writer. Small
// writes (single bytes, VInts) are gathered in a buffer so that the CRC and
// the wrapped writer see large pieces.
class FooterWriter final : public FileWriter {
 public:
  static constexpr size_t kBufferSize = 16 * 1024;

  explicit FooterWriter(WritePtr inner) : inner_(std::move(inner)) { buf_.reserve(kBufferSize); }

  Status write(const uint8_t* data, size_t len) override;
  using ByteWriter::write;
  Status flush() override;
  // Bytes of the body written so far.
  uint64_t written() const override { return written_; }
  Status terminate() override;

 private:
  Status Forward(const uint8_t* data, size_t len);
  Status Drain();

  WritePtr inner_;
  Crc32Hasher crc_;
  std::vector<uint8_t> buf_;
  uint64_t written_ = 0;
  bool terminated_ = false;
};

// Recomputes the CRC of the body of `file` and compares it with its footer.
Result<bool> ValidateChecksum(const FileSlice& file);

}  // namespace quarnel

// Checksums of an index's files. Opening a segment stays cheap (footers are
// parsed, bodies are not read), so the CRC-32 of each footer is verified
// where reading whole files is worth it: the small delete files when a
// segment opens, every source file before a merge writes from it, and every
// file of the current commit on request (CheckIndexIntegrity).
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "index/index.h"
#include "index/index_meta.h"

namespace quarnel {

// The files a committed segment consists of: every component but the
// temporary store, and the delete file only when the segment has deletes.
std::vector<std::string> SegmentFilesOnDisk(const SegmentMeta& meta);

// The error of a file whose body does not match its footer's checksum:
// Data corruption "Checksum mismatch in file PATH".
Error ChecksumMismatch(const std::string& path);

// Verifies each file's footer checksum; the first file that is missing,
// unreadable, without a valid footer or with a wrong checksum fails
// (ChecksumMismatch for a wrong checksum, the reading error otherwise).
Status VerifyChecksums(const ManagedDirectory& directory, const std::vector<std::string>& paths);

// Verifies every file of the index's current commit ("meta.json") while the
// meta lock keeps garbage collection away, and returns, in name order, the
// files whose checksum fails, which includes files that are missing or whose
// footer cannot be read. Fails only when "meta.json" cannot be read.
Result<std::vector<std::string>> CheckIndexIntegrity(const Index& index);

}  // namespace quarnel

/*
 * Works out which files a committed segment must have and checks their footer checksums in two
 * ways. VerifyChecksums stops at the first bad file, while CheckIndexIntegrity goes through the
 * whole commit and collects each failing path.
 */
#include "index/integrity.h"

#include <algorithm>

namespace quarnel {

std::vector<std::string> SegmentFilesOnDisk(const SegmentMeta& meta) {
  std::vector<std::string> files;
  for (SegmentComponent c : kAllSegmentComponents) {
    if (c == SegmentComponent::kTempStore) continue;
    if (c == SegmentComponent::kDelete && !meta.has_deletes()) continue;
    files.push_back(meta.relative_path(c));
  }
  return files;
}

Error ChecksumMismatch(const std::string& path) {
  return Error::DataCorruption("Checksum mismatch in file " + path);
}

Status VerifyChecksums(const ManagedDirectory& directory, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    ASSIGN_OR_RETURN(bool valid, directory.validate_checksum(path));
    if (!valid) return ChecksumMismatch(path);
  }
  return OkStatus();
}

Result<std::vector<std::string>> CheckIndexIntegrity(const Index& index) {
  // Taken before the metas are read and held until return, so listed files are not collected
  // midway. Failing to get the lock is returned as an error.
  ASSIGN_OR_RETURN(DirectoryLock lock, index.directory().acquire_lock(MetaLock()));
  ASSIGN_OR_RETURN(IndexMeta meta, index.load_metas());
  std::vector<std::string> failing;
  for (const SegmentMeta& segment : meta.segments) {
    for (const std::string& path : SegmentFilesOnDisk(segment)) {
      // A file deleted from the folder may still be readable through a map
      // the directory keeps open: it is missing all the same.
      auto exists = index.directory().exists(path);
      // A failed existence check counts as missing, so one bad file is reported without ending the
      // scan.
      auto valid = exists.ok() && *exists ? index.directory().validate_checksum(path) : Result<bool>(false);
      if (!valid.ok() || !*valid) failing.push_back(path);
    }
  }
  std::sort(failing.begin(), failing.end());
  return failing;
}

}  // namespace quarnel

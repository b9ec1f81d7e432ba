// Folder operations of the on-disk directory, written against plain POSIX
// calls that both the C library of a native build and wasi-libc provide (the
// C++ library of the WebAssembly build has no std::filesystem, and WASI has
// neither mkdtemp nor realpath). Errors come back as the errno text of the
// call that failed.
#pragma once

#include <string>

#include "common/result.h"

namespace quarnel {

// Creates `path` and its missing parents; an existing folder is fine.
Status CreateFolders(const std::string& path);

// Removes `path` and, when it is a folder, everything under it (symbolic
// links are removed, never followed). A missing path is fine.
Status RemoveTree(const std::string& path);

// Creates a new empty folder `<parent>/<prefix><6 random characters>`
// (mode 0700) and returns its path.
Result<std::string> CreateUniqueFolder(const std::string& parent, const std::string& prefix);

// The folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string TempFolder();

// `path` made absolute and free of ".", ".." and repeated slashes, with
// symbolic links resolved where the platform can (the longest existing
// prefix of the path); a key under which two spellings of one path meet.
std::string CanonicalPath(const std::string& path);

// `n` characters from [A-Za-z0-9], drawn from the system's random source.
std::string RandomAlphanumeric(size_t n);

}  // namespace quarnel

/*
 * Creates, removes and names folders with plain POSIX calls, turning errno into an I/O error.
 * CreateFolders and RemoveTree recurse, one up to the parents and the other down to the children,
 * and both accept that another process may change the tree meanwhile. CanonicalPath cleans a path
 * as text first and then resolves links on the part that exists. Unique folder names come from
 * RandomAlphanumeric.
 */
#include "directory/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/uuid.h"
#include "directory/directory_error.h"

namespace quarnel {
namespace {

Error ErrnoError(int err) { return Error::Io(ErrnoText(err)); }

// The folder that holds `path` ("" when it has none).
std::string ParentOf(const std::string& path) {
  // "/a" gives "/", "a" gives "", and "a/b/" gives "a/b", since only the text after the last slash
  // is cut.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "/a//b/./c/../d" -> "/a/b/d"; a relative path stays relative.
std::string LexicallyNormal(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // "a/../../b" becomes "../b": the first ".." removes "a", the second finds nothing to remove
      // and is kept. In "/../b" it is dropped, because the root has no parent.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (path.empty() || path[0] != '/') {
        parts.push_back(part);  // above a relative start: kept
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace

Status CreateFolders(const std::string& path) {
  if (path.empty()) return ErrnoError(ENOENT);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? OkStatus() : Status(ErrnoError(EEXIST));
  }
  std::string parent = ParentOf(path);
  if (!parent.empty() && parent != path) RETURN_IF_ERROR(CreateFolders(parent));
  // EEXIST is accepted because another process may create the folder after the stat. It also
  // covers a trailing slash: for a new "x/y/" the recursion makes "x/y", and this mkdir then finds
  // it there.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return ErrnoError(errno);
  return OkStatus();
}

Status RemoveTree(const std::string& path) {
  struct stat st;
  // lstat, not stat: a link to a folder must look like a link here, so that it is unlinked and its
  // target left alone.
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? OkStatus() : Status(ErrnoError(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoError(errno);
    return OkStatus();
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return ErrnoError(errno);
  // Names are collected first so the folder is closed before the recursion; open descriptors then
  // do not pile up with depth.
  std::vector<std::string> children;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") children.push_back(path + "/" + name);
  }
  ::closedir(dir);
  // Keeps the first error but goes on, so one stubborn child does not stop its siblings from being
  // removed.
  Status first;
  for (const std::string& child : children) {
    Status s = RemoveTree(child);
    if (first.ok() && !s.ok()) first = s;
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && first.ok()) first = ErrnoError(errno);
  return first;
}

Result<std::string> CreateUniqueFolder(const std::string& parent, const std::string& prefix) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string path = parent + "/" + prefix + RandomAlphanumeric(6);
    // mkdir checks and creates in one step, so a name taken by someone else shows up as EEXIST and
    // a new one is drawn. Other errors, such as a missing parent, end the loop at once.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    err = errno;
  }
  return ErrnoError(err);
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string CanonicalPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    std::vector<char> cwd(PATH_MAX + 1);
    if (::getcwd(cwd.data(), cwd.size()) != nullptr) absolute = std::string(cwd.data()) + "/" + path;
  }
  absolute = LexicallyNormal(absolute);
#ifndef __wasi__
  // Resolve the links of the longest existing prefix; the rest is appended
  // as written (it does not exist, so it holds no links).
  std::string head = absolute;
  std::string tail;
  // If "/r/alias" links to "/r/real", then "/r/alias/new/meta.json" fails to resolve twice, moving
  // "meta.json" and then "new" into tail. "/r/alias" then resolves, and the result is
  // "/r/real/new/meta.json".
  while (!head.empty()) {
    char resolved[PATH_MAX];
    if (::realpath(head.c_str(), resolved) != nullptr) {
      std::string out = resolved;
      if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
      return out;
    }
    if (head == "/") break;
    size_t slash = head.find_last_of('/');
    tail = head.substr(slash + 1) + (tail.empty() ? "" : "/" + tail);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
#endif
  return absolute;
}

std::string RandomAlphanumeric(size_t n) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t raw[32];
  std::string out;
  while (out.size() < n) {
    if (!FillRandomBytes(raw, sizeof raw).ok()) {
      // Without the random source, fall back on something that still varies.
      for (auto& b : raw) b = static_cast<uint8_t>(std::rand());
    }
    // A byte of 65 gives 65 % 62 = 3, so 'D'. Bytes from 248 up are skipped, so a round can yield
    // fewer than 32 characters and the outer loop draws again.
    for (uint8_t b : raw) {
      if (out.size() == n) break;
      if (b < 248) out.push_back(kChars[b % 62]);  // 248 = 4 * 62: no modulo bias
    }
  }
  return out;
}

}  // namespace quarnel

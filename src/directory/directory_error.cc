/*
 * Builds the directory layer's errors and recognises three of them again. Several errors share one
 * ErrorKind, so the predicates also look at the detail text, and the constants here tie each
 * tested text to the function that writes it. Changing a text in only one of the two places would
 * make a predicate miss its error.
 */
#include "directory/directory_error.h"

#include <cstring>

namespace quarnel {
namespace {
constexpr std::string_view kDoesNotExist = "Files does not exist: ";
constexpr std::string_view kAlreadyExists = "File already exists: '";
constexpr std::string_view kLockBusy = "LockBusy";
}  // namespace

Error FileDoesNotExistError(std::string_view path) {
  return Error::OpenRead(std::string(kDoesNotExist) + std::string(path));
}

Error OpenReadIoError(std::string_view path, std::string_view io_error) {
  // Begins with "IoError", not with the text of kDoesNotExist, so IsFileDoesNotExist stays false
  // for a file that exists but cannot be read.
  return Error::OpenRead("IoError: '" + std::string(io_error) +
                         "' happened while opening the following file for Read: " +
                         std::string(path) + ".");
}

Error FileAlreadyExistsError(std::string_view path) {
  return Error::OpenWrite(std::string(kAlreadyExists) + std::string(path) + "'");
}

Error OpenWriteIoError(std::string_view path, std::string_view io_error) {
  return Error::OpenWrite("IoError '" + std::string(io_error) + "' while opening file for write: '" +
                          std::string(path) + "'.");
}

Error DirectoryDoesNotExistError(std::string_view path) {
  return Error::OpenDirectory("Directory does not exist: '" + std::string(path) + "'.");
}

Error NotADirectoryError(std::string_view path) {
  return Error::OpenDirectory("Path exists but is not a directory: '" + std::string(path) + "'.");
}

Error FailedToCreateTempDirError(std::string_view path) {
  return Error::OpenDirectory("Failed to create a temporary directory: '" + std::string(path) +
                              "'.");
}

Error CreateDirectoryIoError(std::string_view path, std::string_view io_error) {
  return Error::OpenDirectory("IoError '" + std::string(io_error) + "' while create directory in: '" +
                              std::string(path) + "'.");
}

Error LockBusyError() { return Error::LockFailure(std::string(kLockBusy)); }

Error LockIoError(std::string_view io_error) {
  return Error::LockFailure("IoError(" + std::string(io_error) + ")");
}

Error IndexWriterLockBusyError() {
  // Has the same kind as LockBusyError but another detail, so IsLockBusy returns false for it.
  return Error::LockFailure(
      "Failed to acquire index lock. If you are using a regular directory, this means there is "
      "already an `IndexWriter` working on this `Directory`, in this process or in a different "
      "process.");
}

Error DataCorruptionError(std::optional<std::string_view> path, std::string_view comment) {
  std::string text = "Data corruption";
  if (path) text += " (in file `" + std::string(*path) + "`)";
  // Adds the final period, so `comment` should come without one: "table is truncated" with no path
  // gives "Data corruption: table is truncated."
  text += ": " + std::string(comment) + ".";
  return Error::DataCorruption(std::move(text));
}

bool IsFileDoesNotExist(const Error& e) {
  return e.kind() == ErrorKind::kOpenRead && e.detail().starts_with(kDoesNotExist);
}

bool IsFileAlreadyExists(const Error& e) {
  // AcquireLockByCreatingFile depends on this to tell a held lock from a real failure; without a
  // match it would give up with LockIoError instead of waiting.
  return e.kind() == ErrorKind::kOpenWrite && e.detail().starts_with(kAlreadyExists);
}

bool IsLockBusy(const Error& e) {
  // Compares the whole detail, whereas the two predicates above test a prefix because a path
  // follows it.
  return e.kind() == ErrorKind::kLockFailure && e.detail() == kLockBusy;
}

// Takes the error number as an argument, so a caller can save errno before other calls overwrite
// it.
std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace quarnel

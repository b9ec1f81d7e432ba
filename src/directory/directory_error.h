// The errors of the directory layer, as engine Errors with their exact
// display texts, and predicates that tell them apart (callers treat a
// missing file or a busy lock differently from other failures).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarnel {

// Read errors (kind kOpenRead).
Error FileDoesNotExistError(std::string_view path);
Error OpenReadIoError(std::string_view path, std::string_view io_error);
// Write-open errors (kind kOpenWrite).
Error FileAlreadyExistsError(std::string_view path);
Error OpenWriteIoError(std::string_view path, std::string_view io_error);
// Directory-open errors (kind kOpenDirectory).
Error DirectoryDoesNotExistError(std::string_view path);
Error NotADirectoryError(std::string_view path);
Error FailedToCreateTempDirError(std::string_view path);
Error CreateDirectoryIoError(std::string_view path, std::string_view io_error);
// Lock errors (kind kLockFailure): the lock is held elsewhere, or the lock
// file could not be opened or locked.
Error LockBusyError();
Error LockIoError(std::string_view io_error);
// What the index writer reports when the writer lock is busy.
Error IndexWriterLockBusyError();
// A data-corruption error: "Data corruption (in file `<path>`): <comment>."
// (without the file part when no path is known).
Error DataCorruptionError(std::optional<std::string_view> path, std::string_view comment);

bool IsFileDoesNotExist(const Error& e);
bool IsFileAlreadyExists(const Error& e);
bool IsLockBusy(const Error& e);

// Text of the current errno, for the I/O parts of the messages above.
std::string ErrnoText(int err);

}  // namespace quarnel

/*
 * Turns an error's kind into text in two separate ways. ErrorKindName maps the kind alone to a
 * fixed identifier, while Error::message combines the kind with the stored detail to build the
 * display text. Both switch over the enumerators without a default, so a compiler that checks enum
 * switches can point out a kind added to the enum but not here.
 */
#include "common/error.h"

namespace quarnel {

// Returns string literals, so the pointer stays valid for the whole program and the caller must
// not free it.
const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kOpenDirectory: return "OpenDirectory";
    case ErrorKind::kOpenRead: return "OpenRead";
    case ErrorKind::kOpenWrite: return "OpenWrite";
    case ErrorKind::kIndexAlreadyExists: return "IndexAlreadyExists";
    case ErrorKind::kLockFailure: return "LockFailure";
    case ErrorKind::kIo: return "Io";
    case ErrorKind::kDataCorruption: return "DataCorruption";
    case ErrorKind::kPoisoned: return "Poisoned";
    case ErrorKind::kFieldNotFound: return "FieldNotFound";
    case ErrorKind::kInvalidArgument: return "InvalidArgument";
    case ErrorKind::kErrorInThread: return "ErrorInThread";
    case ErrorKind::kIndexBuilderMissingArgument: return "IndexBuilderMissingArgument";
    case ErrorKind::kSchema: return "Schema";
    case ErrorKind::kSystem: return "System";
    case ErrorKind::kIncompatibleIndex: return "IncompatibleIndex";
    case ErrorKind::kInternal: return "Internal";
    case ErrorKind::kAggregation: return "Aggregation";
    case ErrorKind::kDeserialize: return "Deserialize";
    case ErrorKind::kQueryParser: return "QueryParser";
    case ErrorKind::kDocParsing: return "DocParsing";
  }
  // Reached only when the value matches no enumerator, for example after a cast from an arbitrary
  // integer.
  return "Unknown";
}

// Builds a new string on each call, so the result does not depend on the Error's lifetime. A kind
// with detail "x" gives, for kIo, "An IO error occurred: 'x'"; an empty detail leaves empty
// quotes.
std::string Error::message() const {
  const std::string& d = detail_;
  switch (kind_) {
    case ErrorKind::kOpenDirectory: return "Failed to open the directory: '" + d + "'";
    case ErrorKind::kOpenRead: return "Failed to open file for read: '" + d + "'";
    case ErrorKind::kOpenWrite: return "Failed to open file for write: '" + d + "'";
    // The detail is not part of this text, so anything stored there shows only through detail().
    case ErrorKind::kIndexAlreadyExists: return "Index already exists";
    case ErrorKind::kLockFailure: return "Failed to acquire Lockfile: " + d;
    case ErrorKind::kIo: return "An IO error occurred: '" + d + "'";
    case ErrorKind::kDataCorruption: return "Data corrupted: '" + d + "'";
    case ErrorKind::kPoisoned: return "A thread holding the locked panicked and poisoned the lock";
    case ErrorKind::kFieldNotFound: return "The field does not exist: '" + d + "'";
    case ErrorKind::kInvalidArgument: return "An invalid argument was passed: '" + d + "'";
    case ErrorKind::kErrorInThread: return "An error occurred in a thread: '" + d + "'";
    case ErrorKind::kIndexBuilderMissingArgument:
      return "Missing required index builder argument when open/create index: '" + d + "'";
    case ErrorKind::kSchema: return "Schema error: '" + d + "'";
    case ErrorKind::kSystem: return "System error.'" + d + "'";
    case ErrorKind::kInternal: return "Internal error: '" + d + "'";
    case ErrorKind::kDeserialize: return "Deserialize error: " + d;
    // These kinds add no prefix or quotes, so whoever creates the error must supply a complete
    // sentence.
    case ErrorKind::kIncompatibleIndex:
    case ErrorKind::kAggregation:
    case ErrorKind::kQueryParser:
    case ErrorKind::kDocParsing: return d;
  }
  // A value outside the enum still shows its detail instead of losing it.
  return d;
}

}  // namespace quarnel

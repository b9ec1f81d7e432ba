// The one error type of the engine: a kind plus a detail text. Its display
// text (message()) is exactly what callers and the JavaScript binding show.
#pragma once

#include <string>
#include <utility>

namespace quarnel {

enum class ErrorKind {
  kOpenDirectory,
  kOpenRead,
  kOpenWrite,
  kIndexAlreadyExists,
  kLockFailure,
  kIo,
  kDataCorruption,
  kPoisoned,
  kFieldNotFound,
  kInvalidArgument,
  kErrorInThread,
  kIndexBuilderMissingArgument,
  kSchema,
  kSystem,
  kIncompatibleIndex,  // detail is the whole display text
  kInternal,
  kAggregation,        // detail is the whole display text
  kDeserialize,
  kQueryParser,        // detail is the whole display text
  kDocParsing,         // detail is the whole display text (documents built from JSON)
};

// The kind's name without its "k" ("DataCorruption", "QueryParser"): a stable
// identifier for callers (the JavaScript binding's errors carry it as `kind`).
const char* ErrorKindName(ErrorKind kind);

class Error {
 public:
  Error(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static Error OpenDirectory(std::string d) { return {ErrorKind::kOpenDirectory, std::move(d)}; }
  static Error OpenRead(std::string d) { return {ErrorKind::kOpenRead, std::move(d)}; }
  static Error OpenWrite(std::string d) { return {ErrorKind::kOpenWrite, std::move(d)}; }
  static Error IndexAlreadyExists() { return {ErrorKind::kIndexAlreadyExists, {}}; }
  static Error LockFailure(std::string d) { return {ErrorKind::kLockFailure, std::move(d)}; }
  static Error Io(std::string d) { return {ErrorKind::kIo, std::move(d)}; }
  static Error DataCorruption(std::string d) { return {ErrorKind::kDataCorruption, std::move(d)}; }
  static Error Poisoned() { return {ErrorKind::kPoisoned, {}}; }
  static Error FieldNotFound(std::string d) { return {ErrorKind::kFieldNotFound, std::move(d)}; }
  static Error InvalidArgument(std::string d) { return {ErrorKind::kInvalidArgument, std::move(d)}; }
  static Error ErrorInThread(std::string d) { return {ErrorKind::kErrorInThread, std::move(d)}; }
  static Error IndexBuilderMissingArgument(std::string d) {
    return {ErrorKind::kIndexBuilderMissingArgument, std::move(d)};
  }
  static Error Schema(std::string d) { return {ErrorKind::kSchema, std::move(d)}; }
  static Error System(std::string d) { return {ErrorKind::kSystem, std::move(d)}; }
  static Error IncompatibleIndex(std::string text) {
    return {ErrorKind::kIncompatibleIndex, std::move(text)};
  }
  static Error Internal(std::string d) { return {ErrorKind::kInternal, std::move(d)}; }
  static Error Aggregation(std::string text) { return {ErrorKind::kAggregation, std::move(text)}; }
  static Error Deserialize(std::string d) { return {ErrorKind::kDeserialize, std::move(d)}; }
  static Error QueryParser(std::string text) { return {ErrorKind::kQueryParser, std::move(text)}; }
  static Error DocParsing(std::string text) { return {ErrorKind::kDocParsing, std::move(text)}; }

  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // The display text, e.g. "Data corrupted: 'bad footer'".
  std::string message() const;

  bool operator==(const Error& o) const { return kind_ == o.kind_ && detail_ == o.detail_; }

 private:
  ErrorKind kind_;
  std::string detail_;
};

}  // namespace quarnel

// Bulk ingestion of JSON Lines: one JSON object per line, each turned into a
// document of the writer's schema exactly as a single JSON document would be
// (unknown keys ignored, arrays giving one value per element, the same
// coercions and error texts), then queued under consecutive opstamps in the
// order of the lines.
//
// Parsing (simdjson where the build has it, else the engine's own JSON
// reader), conversion and the schema check run on several threads: the
// calling thread plus up to num_threads - 1 helpers, each over a contiguous
// run of lines. Nothing is queued before every line has been converted, so a
// bad line fails the whole call and none of its documents reach the writer;
// the writer stays usable. Under an inline executor (the writer index's)
// every run is converted on the calling thread, one after another.
//
// A plain function over a writer (thread-safe itself), so that any thread,
// the JavaScript one or a background one, may run it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "indexer/index_writer.h"

namespace quarnel {

// Lines end with "\n" (a "\r" before it is whitespace, like any other
// whitespace around the object); lines holding only whitespace are skipped.
// A line that is not a JSON object, or whose document the schema refuses,
// fails the call with the DocParsing error "Line N: " + the error text of a
// single document (N counts every line from 1, blank ones included); with
// several bad lines, the first one is reported. num_threads 0 means the
// writer's number of indexing threads. Returns the opstamp of the last
// document, or nothing when the text holds no document.
Result<std::optional<Opstamp>> AddJsonLines(IndexWriter& writer, std::string_view text,
                                            uint32_t num_threads = 0);

// The conversion of one line, as AddJsonLines does it (exposed for tests):
// the same result as ParseJsonDocument on that text.
class JsonLineParser {
 public:
  explicit JsonLineParser(const Schema& schema);
  ~JsonLineParser();
  JsonLineParser(const JsonLineParser&) = delete;
  JsonLineParser& operator=(const JsonLineParser&) = delete;

  Result<Document> parse(std::string_view line);

 private:
  struct State;
  const Schema& schema_;
  std::unique_ptr<State> state_;
};

}  // namespace quarnel

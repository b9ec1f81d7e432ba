#include "indexer/json_lines.h"

#if QUARNEL_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/executor.h"
#include "indexer/document_check.h"
#include "schema/document.h"

namespace quarnel {

namespace {

#if QUARNEL_HAVE_SIMDJSON
namespace dom = simdjson::dom;

// Deeper documents are left to the engine's own parser, which decides
// whether they are too deep; simdjson then never accepts what it refuses.
constexpr size_t kFastParserMaxDepth = 256;
constexpr size_t kFastParserInitialCapacity = 64 * 1024;

Json ToJson(dom::element e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      JsonArray a;
      // (The error-code accessors, not the conversions: those need exceptions.)
      const dom::array items = e.get_array().value_unsafe();
      for (dom::element x : items) a.push_back(ToJson(x));
      return Json(std::move(a));
    }
    case dom::element_type::OBJECT: {
      JsonObject o;
      const dom::object fields = e.get_object().value_unsafe();
      for (dom::key_value_pair kv : fields) o.emplace_back(std::string(kv.key), ToJson(kv.value));
      return Json(std::move(o));
    }
    case dom::element_type::INT64: return Json(e.get_int64().value_unsafe());
    case dom::element_type::UINT64: return Json(e.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: return Json(e.get_double().value_unsafe());
    case dom::element_type::STRING: return Json(e.get_string().value_unsafe());
    case dom::element_type::BOOL: return Json(e.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE: return Json(nullptr);
  }
  return Json(nullptr);
}

#endif  // QUARNEL_HAVE_SIMDJSON

// Below this many bytes per thread, helpers cost more than they save.
constexpr size_t kMinBytesPerThread = 256 * 1024;

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

#if QUARNEL_HAVE_SIMDJSON
struct JsonLineParser::State {
  dom::parser parser;
};

JsonLineParser::JsonLineParser(const Schema& schema) : schema_(schema), state_(std::make_unique<State>()) {
  // An allocation failure here only means the first parse allocates.
  simdjson::error_code ignored = state_->parser.allocate(kFastParserInitialCapacity, kFastParserMaxDepth);
  (void)ignored;
}

JsonLineParser::~JsonLineParser() = default;

Result<Document> JsonLineParser::parse(std::string_view line) {
  dom::element root;
  dom::object object;
  if (state_->parser.parse(line.data(), line.size(), /*realloc_if_needed=*/true).get(root) ||
      root.get_object().get(object)) {
    // Whatever simdjson refuses (huge numbers, deep nesting, bad text) goes
    // through the engine's parser, which gives the answer and its error text.
    return ParseJsonDocument(schema_, line);
  }
  Document doc;
  for (dom::key_value_pair kv : object) {
    auto field = schema_.find_field(kv.key);
    if (!field) continue;
    const FieldType& type = schema_.entry(*field).type;
    auto add_one = [&](dom::element v) -> Status {
      // Strings into text fields are the bulk of most documents: no detour
      // through a JSON tree.
      if (type.kind() == FieldKind::kStr && v.type() == dom::element_type::STRING) {
        return doc.add(*field, OwnedValue::Str(std::string(v.get_string().value_unsafe())));
      }
      auto converted = ValueFromJson(type, ToJson(v));
      if (!converted.ok()) {
        return Error::DocParsing("The field '" + std::string(kv.key) + "' could not be parsed: " +
                                 converted.error().detail());
      }
      return doc.add(*field, std::move(converted).value());
    };
    if (kv.value.type() == dom::element_type::ARRAY) {
      const dom::array items = kv.value.get_array().value_unsafe();
      for (dom::element e : items) RETURN_IF_ERROR(add_one(e));
    } else {
      RETURN_IF_ERROR(add_one(kv.value));
    }
  }
  return doc;
}
#else
// Without simdjson, the engine's own reader parses every line.
struct JsonLineParser::State {};
JsonLineParser::JsonLineParser(const Schema& schema) : schema_(schema), state_(std::make_unique<State>()) {}
JsonLineParser::~JsonLineParser() = default;
Result<Document> JsonLineParser::parse(std::string_view line) { return ParseJsonDocument(schema_, line); }
#endif  // QUARNEL_HAVE_SIMDJSON

namespace {

// One contiguous run of lines and what its thread made of it.
struct Chunk {
  std::string_view text;
  std::vector<Document> docs;
  size_t lines = 0;  // lines read, up to and including a bad one
  std::optional<Error> error;
};

void ConvertChunk(const Schema& schema, Chunk& chunk) {
  JsonLineParser parser(schema);
  std::string_view rest = chunk.text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++chunk.lines;
    if (IsBlank(line)) continue;
    Result<Document> doc = parser.parse(line);
    Status checked = doc.ok() ? CheckDocumentAgainstSchema(schema, *doc) : Status(doc.error());
    if (!checked.ok()) {
      chunk.error = checked.error();
      return;
    }
    chunk.docs.push_back(std::move(doc).value());
  }
}

// Cuts `text` into about `n` runs of whole lines.
std::vector<Chunk> Split(std::string_view text, size_t n) {
  std::vector<Chunk> chunks;
  size_t begin = 0;
  for (size_t i = 1; i <= n && begin < text.size(); ++i) {
    size_t end = i == n ? text.size() : std::max(begin, text.size() * i / n);
    if (end < text.size()) {
      size_t nl = text.find('\n', end);
      end = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    if (end > begin) chunks.push_back(Chunk{text.substr(begin, end - begin), {}, 0, std::nullopt});
    begin = end;
  }
  return chunks;
}

}  // namespace

Result<std::optional<Opstamp>> AddJsonLines(IndexWriter& writer, std::string_view text, uint32_t num_threads) {
  const Schema& schema = *writer.index().schema();
  size_t threads = num_threads == 0 ? writer.options().num_threads : num_threads;
  threads = std::clamp<size_t>(text.size() / kMinBytesPerThread, 1, std::max<size_t>(threads, 1));
  std::vector<Chunk> chunks = Split(text, threads);

  // Inline, each helper's run is converted on this thread as it is spawned.
  const Executor& executor = writer.index().executor();
  std::vector<Task> helpers;
  for (size_t i = 1; i < chunks.size(); ++i) {
    Chunk* c = &chunks[i];
    auto t = executor.Spawn("quarnel-jsonl-" + std::to_string(i), [&schema, c] { ConvertChunk(schema, *c); });
    if (!t.ok()) {
      // Too few threads: the calling thread converts this run itself.
      ConvertChunk(schema, *c);
      continue;
    }
    helpers.push_back(std::move(t).value());
  }
  if (!chunks.empty()) ConvertChunk(schema, chunks[0]);
  for (auto& h : helpers) h.join();

  size_t line_base = 0;
  size_t total = 0;
  for (const Chunk& c : chunks) {
    if (c.error) {
      return Error::DocParsing("Line " + std::to_string(line_base + c.lines) + ": " + c.error->message());
    }
    line_base += c.lines;
    total += c.docs.size();
  }
  std::vector<Document> docs;
  docs.reserve(total);
  for (Chunk& c : chunks) {
    for (Document& d : c.docs) docs.push_back(std::move(d));
  }
  return writer.add_documents(std::move(docs), /*checked=*/true);
}

}  // namespace quarnel

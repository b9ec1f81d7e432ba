/*
 * Checks that JSON-lines input gives the same documents and errors as converting each line on its
 * own, and that batches are added whole or not at all. The first two tests feed the same lines to
 * ParseJsonDocument, which serves as the reference, and to a reused JsonLineParser. The others go
 * through a real in-memory index: add lines or documents, commit, then read the stored numbers
 * back with a fresh reader. Since each document carries its own position in `n`, lost, duplicated
 * or reordered documents show up as a wrong sequence.
 */
#include "indexer/json_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "reader/index_reader.h"
#include "schema/document.h"
#include "test_support/assertions.h"

namespace quarnel {
namespace {

// `title` and `label` differ only in `coerce`, so the cases can put the same value, such as 12,
// through both settings.
std::shared_ptr<const Schema> MixedSchema() {
  SchemaBuilder b;
  TextOptions text;
  text.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  text.stored = true;
  (void)b.add_text_field("title", text);
  TextOptions coerced = text;
  coerced.coerce = true;
  (void)b.add_text_field("label", coerced);
  (void)b.add_u64_field("n", NumericOptions{true, false, true, true, false});
  (void)b.add_i64_field("i", NumericOptions{true, false, true, true, true});
  (void)b.add_f64_field("f", NumericOptions{false, false, true, true, false});
  (void)b.add_bool_field("b", NumericOptions{true, false, false, true, false});
  (void)b.add_date_field("d", DateOptions{true, false, false, true});
  (void)b.add_bytes_field("raw", BytesOptions{false, false, false, true});
  (void)b.add_facet_field("cat", FacetOptions{true});
  JsonObjectOptions json;
  json.stored = true;
  json.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  (void)b.add_json_field("attrs", json);
  return b.build();
}

// The fast parser must agree with the engine's own one on every line: the
// same document, or the same error text.
TEST(JsonLines, LinesConvertAsSingleJsonDocuments) {
  auto schema = MixedSchema();
  // Inside `{"attrs": {"a": ...}}` the brackets sit under two objects, so the two cases nest 302
  // and 602 levels deep. Neither outcome is spelled out; the parsers only have to agree on it.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  std::string too_deep(600, '[');
  too_deep += std::string(600, ']');
  const std::string cases[] = {
      R"({"title": "The Old Man and the Sea", "unknown": {"x": [1, 2]}})",
      R"({"title": ["a", "b"], "title": "c"})",
      R"({"label": 12, "title": "t"})",
      R"({"label": [true, null, 1.5]})",
      R"({"title": 12})",
      R"({"n": 3, "i": -4, "f": 2.5, "b": true})",
      R"({"n": -1})",
      R"({"n": 18446744073709551615})",
      R"({"n": 18446744073709551616})",
      R"({"i": 9223372036854775808})",
      R"({"i": "17"})",
      R"({"f": 1e400})",
      R"({"f": -0})",
      R"({"f": 5})",
      R"({"b": "true"})",
      R"({"d": "2024-01-02T03:04:05Z"})",
      R"({"d": "yesterday"})",
      R"({"raw": "aGVsbG8="})",
      R"({"raw": "!!"})",
      R"({"cat": "/a/b"})",
      R"({"cat": "a/b"})",
      R"({"attrs": {"k": "v", "n": [1, -2, 3.5], "o": {"deep": null}}})",
      R"({"attrs": "x"})",
      R"({"title": "é\u00e9\ud83d\ude00"})",
      R"({"title": "x\u0000y"})",
      "{\"title\": \"bad \xff utf8\"}",
      R"({"attrs": {"a": )" + deep + "}}",
      R"({"attrs": {"a": )" + too_deep + "}}",
      R"([1, 2])",
      R"("just a string")",
      R"({"title": "t",})",
      R"({"title": "t"} trailing)",
      "  {\"title\": \"spaces\"}\r",
      R"({)",
  };
  // One parser serves all the lines, so state left behind by a refused line would show up in the
  // next comparison.
  JsonLineParser parser(*schema);
  for (const std::string& line : cases) {
    Result<Document> want = ParseJsonDocument(*schema, line);
    Result<Document> got = parser.parse(line);
    // This has to stop the test: below, both results are read as values or both as errors. When
    // they disagree, the message prints the error of whichever one failed.
    ASSERT_EQ(got.ok(), want.ok()) << line << "\n" << (got.ok() ? want.error() : got.error()).message();
    if (want.ok()) {
      EXPECT_EQ(*got, *want) << line << "\n" << DocumentToNamedJson(*got, *schema).dump() << "\n"
                             << DocumentToNamedJson(*want, *schema).dump();
    } else {
      EXPECT_EQ(got.error(), want.error()) << line;
    }
  }
}

// A line whose text is not UTF-8, in a value or a key, known to the schema
// or not, is refused by both parsers as malformed JSON, and AddJsonLines
// names its line; well-formed sequences at the edges of the ranges pass.
TEST(JsonLines, LinesThatAreNotUtf8AreRefusedByBothParsers) {
  auto schema = MixedSchema();
  JsonLineParser parser(*schema);
  // In order: a byte UTF-8 never uses, a lone continuation byte, overlong forms of '/' in two and
  // three bytes, the surrogate U+D800, a value just above U+10FFFF, and a four-byte sequence cut
  // after three.
  const char* invalid[] = {"\xff", "\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                           "\xf0\x9f\x98"};
  for (const char* bytes : invalid) {
    const std::string b(bytes);
    // The bytes go into a plain value, an array element, a nested value, a nested key, an unknown
    // key and an unknown value. The last two show that skipped content is validated too.
    const std::string lines[] = {
        "{\"title\": \"x" + b + "y\"}",
        "{\"label\": [\"ok\", \"" + b + "\"]}",
        "{\"attrs\": {\"k\": \"" + b + "\"}}",
        "{\"attrs\": {\"k" + b + "\": 1}}",
        "{\"unknown" + b + "\": 1, \"title\": \"t\"}",
        "{\"unknown\": \"" + b + "\"}",
    };
    for (const std::string& line : lines) {
      Result<Document> engine = ParseJsonDocument(*schema, line);
      Result<Document> fast = parser.parse(line);
      ASSERT_FALSE(engine.ok()) << line;
      ASSERT_FALSE(fast.ok()) << line;
      EXPECT_EQ(engine.error().message(), "The provided string is not valid JSON") << line;
      EXPECT_EQ(fast.error(), engine.error()) << line;
    }
  }
  // The neighbours of the refused ranges: U+0080, U+D7FF and U+E000 on either side of the
  // surrogates, U+10000 and U+10FFFF.
  const std::string valid[] = {"\xc2\x80", "\xed\x9f\xbf", "\xee\x80\x80", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"};
  for (const std::string& b : valid) {
    const std::string line = "{\"title\": \"" + b + "\", \"attrs\": {\"" + b + "\": \"" + b + "\"}}";
    Result<Document> engine = ParseJsonDocument(*schema, line);
    Result<Document> fast = parser.parse(line);
    ASSERT_TRUE(engine.ok()) << line;
    ASSERT_TRUE(fast.ok()) << line;
    EXPECT_EQ(*fast, *engine);
  }

  IndexWriterOptions o;
  o.memory_budget_per_thread = 15'000'000;
  o.num_threads = 1;
  Index index = Index::CreateInRam(schema).value();
  auto writer = IndexWriter::Create(index, o).value();
  auto added = AddJsonLines(*writer, "{\"title\": \"a\"}\n\n{\"title\": \"b\xe0\x80\xaf\"}\n{\"title\": \"c\"}\n");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message(), "Line 3: The provided string is not valid JSON");
}

struct Fixture {
  Fixture() {
    SchemaBuilder b;
    TextOptions title;
    title.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    title.stored = true;
    title_field = *b.add_text_field("title", title);
    n_field = *b.add_u64_field("n", NumericOptions{true, false, true, true, false});
    index.emplace(Index::CreateInRam(b.build()).value());
  }

  // The memory budget is per thread, so the writer's total grows with `threads`.
  std::unique_ptr<IndexWriter> Writer(uint32_t threads) {
    IndexWriterOptions o;
    o.memory_budget_per_thread = 15'000'000;
    o.num_threads = threads;
    return IndexWriter::Create(*index, o).value();
  }

  // The stored `n` of every committed document, segment by segment.
  std::vector<uint64_t> StoredNumbers() const {
    // A new reader is opened on each call, so a manual reload policy is enough: it sees the
    // commits made before the call.
    auto reader = IndexReader::Create(*index, {ReloadPolicy::kManual}).value();
    auto s = reader->searcher();
    std::vector<uint64_t> out;
    for (uint32_t seg = 0; seg < s->num_segments(); ++seg) {
      // Runs to max_doc without asking about deletions, which fits as long as the tests using it
      // delete nothing.
      for (uint32_t d = 0; d < s->segment_readers()[seg]->max_doc(); ++d) {
        const StoredDocument doc = s->doc(seg, d).value();
        for (const StoredFieldValue& v : doc) {
          // `title` is stored as well, so the values are filtered by field.
          if (v.field == n_field) out.push_back(v.value.as_u64());
        }
      }
    }
    return out;
  }

  std::optional<Index> index;
  Field title_field = 0, n_field = 0;
};

// The range is half-open and `n` equals the line's index: Lines(0, 3) holds 0, 1 and 2, and equal
// bounds give an empty string. Each line ends with `eol`, the last included.
std::string Lines(size_t from, size_t to, const char* eol = "\n") {
  std::string text;
  for (size_t i = from; i < to; ++i) {
    text += R"({"title": "document number )" + std::to_string(i) + R"( of the test", "n": )" +
            std::to_string(i) + "}" + eol;
  }
  return text;
}

TEST(JsonLines, DocumentsKeepTheOrderOfTheirLinesAcrossThreads) {
  Fixture fx;
  auto writer = fx.Writer(1);
  const size_t kDocs = 40'000;  // over a megabyte: every helper thread gets lines
  // Half the lines end in CRLF and half in LF, with an empty and a whitespace-only line between
  // them; these must neither become documents nor use up opstamps.
  std::string text = Lines(0, kDocs / 2, "\r\n") + "\n   \n" + Lines(kDocs / 2, kDocs);
  text.pop_back();  // the last line without its newline
  // The first document takes this very value, so 40,000 documents end at `before` + 39,999.
  const Opstamp before = writer->commit_opstamp();
  ASSERT_OK_AND_ASSIGN(std::optional<Opstamp> last, AddJsonLines(*writer, text, 4));
  ASSERT_TRUE(last.has_value());
  // Opstamps follow the lines one by one after the last commit's.
  EXPECT_EQ(*last, before + kDocs - 1);
  ASSERT_OK(writer->commit());
  std::vector<uint64_t> numbers = fx.StoredNumbers();
  ASSERT_EQ(numbers.size(), kDocs);
  for (size_t i = 0; i < kDocs; ++i) ASSERT_EQ(numbers[i], i) << i;

  // Input with only blank lines succeeds, but there is no last opstamp to return.
  ASSERT_OK_AND_ASSIGN(std::optional<Opstamp> none, AddJsonLines(*writer, "\n \n", 4));
  EXPECT_FALSE(none.has_value());
}

TEST(JsonLines, ABadLineFailsTheWholeCallAndTheWriterGoesOn) {
  Fixture fx;
  auto writer = fx.Writer(2);
  struct Case { std::string bad; size_t at; std::string error; };
  const Case cases[] = {
      {"{\"title\": \"unclosed\"", 30'000, "Line 30001: The provided string is not valid JSON"},
      {R"({"n": "seven"})", 5, "Line 6: The field 'n' could not be parsed: Type error. Expected a u64, got \"seven\""},
      {"[]", 0, "Line 1: The provided string is not valid JSON"},
  };
  for (const Case& c : cases) {
    // A second bad line later on: the first one is reported.
    std::string text = Lines(0, c.at) + c.bad + "\n" + Lines(c.at, c.at + 20'000) + "{oops}\n";
    auto added = AddJsonLines(*writer, text, 4);
    ASSERT_FALSE(added.ok()) << c.error;
    EXPECT_EQ(added.error().message(), c.error);
  }
  // Nothing was committed after the failed calls, so this commit would also publish any document
  // they had queued. The exact comparison below would then fail.
  ASSERT_OK(AddJsonLines(*writer, Lines(0, 3), 4));
  ASSERT_OK(writer->commit());
  EXPECT_EQ(fx.StoredNumbers(), (std::vector<uint64_t>{0, 1, 2}));
}

TEST(JsonLines, AddDocumentsChecksEveryDocumentBeforeQueueingAny) {
  Fixture fx;
  auto writer = fx.Writer(1);
  std::vector<Document> docs(3);
  for (uint64_t i = 0; i < 3; ++i) (void)docs[i].add_u64(fx.n_field, i);
  Document wrong;
  (void)wrong.add_text(fx.n_field, "not a number");
  std::vector<Document> with_wrong = docs;
  // Index 1 is the second document, and the error counts from one: "Document 2". A valid document
  // stands before it, which must not be queued either.
  with_wrong.insert(with_wrong.begin() + 1, wrong);
  auto refused = writer->add_documents(with_wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Document 2: Expected a U64 for field n");
  ASSERT_OK_AND_ASSIGN(std::optional<Opstamp> last, writer->add_documents(docs));
  // Three documents on a new writer take opstamps 0, 1 and 2, so the refused batch of four used
  // none.
  EXPECT_EQ(last, std::optional<Opstamp>(2));
  ASSERT_OK(writer->commit());
  EXPECT_EQ(fx.StoredNumbers(), (std::vector<uint64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quarnel

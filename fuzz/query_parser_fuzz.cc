// libFuzzer target for the query parser: any byte string is parsed strictly
// and leniently against a schema with a field of every type. Neither may
// crash, hang or leak; every query built stays within the engine's depth
// limit; lenient parsing always yields a query.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "query/query_parser/query_parser.h"

namespace {

// Holds the schema, the tokenizers and the parser that every input is run against. The constructor
// gives each kind of field its options, builds the schema, and only then creates the parser from
// it.
struct Fixture {
  std::shared_ptr<const quarnel::Schema> schema;
  // Declared before the parser, so it is constructed first and destroyed last.
  quarnel::TokenizerManager tokenizers;
  std::unique_ptr<quarnel::QueryParser> parser;

  Fixture() {
    using namespace quarnel;
    SchemaBuilder b;
    TextOptions positions;
    positions.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    TextOptions freqs;
    freqs.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "en_stem"};
    NumericOptions indexed;
    indexed.indexed = true;
    DateOptions date;
    date.indexed = true;
    BytesOptions bytes;
    bytes.indexed = true;
    IpAddrOptions ip;
    ip.indexed = true;
    JsonObjectOptions json;
    // The JSON field shares the title's indexing, so positions are recorded for it too.
    json.indexing = positions.indexing;
    (void)b.add_text_field("title", positions);
    (void)b.add_text_field("body", freqs);
    (void)b.add_i64_field("year", indexed);
    (void)b.add_u64_field("size", indexed);
    (void)b.add_f64_field("score", indexed);
    (void)b.add_bool_field("flag", indexed);
    (void)b.add_date_field("when", date);
    (void)b.add_facet_field("cat", FacetOptions{});
    (void)b.add_bytes_field("raw", bytes);
    (void)b.add_ip_addr_field("ip", ip);
    (void)b.add_json_field("meta", json);
    (void)b.add_text_field("hidden", TextOptions{});
    schema = b.build();
    // Fields 0 and 1 are title and body, the first two added above. Putting another field ahead of
    // them would shift what these numbers and the boost on field 1 refer to.
    parser = std::make_unique<QueryParser>(schema, std::vector<Field>{0, 1}, tokenizers);
    parser->set_field_boost(1, 0.5f);
  }
};

// Aborts on a broken rule, which libFuzzer reports as a crash and keeps the input for. The length
// is passed to the format because the input has no terminating zero.
void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "%s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused for the whole run, as rebuilding it each time would slow
  // the fuzzing. It is not freed, but the static pointer keeps it reachable, so the leak checker
  // does not report it.
  static Fixture* fixture = new Fixture();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quarnel::ParsedQuery strict = fixture->parser->parse_query(text);
  if (strict.ok()) {
    // The null test has to come first, since the depth test on the next line dereferences the
    // query.
    Check(strict.query != nullptr, "strict parse without a query", text);
    Check(strict.query->depth() <= quarnel::kMaxQueryDepth, "strict query too deep", text);
    (void)strict.query->DebugString();
  } else {
    (void)strict.error->message();
  }
  auto [query, errors] = fixture->parser->parse_query_lenient(text);
  // There is no failure branch here: even empty or malformed text must give a query, with the
  // problems listed in errors beside it.
  Check(query != nullptr, "lenient parse without a query", text);
  Check(query->depth() <= quarnel::kMaxQueryDepth, "lenient query too deep", text);
  (void)query->DebugString();
  // Error texts are built as well, so that the formatting code is exercised along with the
  // parsing.
  for (const auto& e : errors) (void)e.DebugString();
  return 0;
}

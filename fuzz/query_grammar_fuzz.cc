// libFuzzer target for the query grammar: any byte string goes through the
// strict and the lenient grammar. Neither may crash, hang or leak; a strict
// tree printed back in query syntax must parse strictly to the same tree
// whenever the printer reports its spelling as exact; the lenient errors
// must lie inside the text, and a text the strict grammar refuses must give
// at least one lenient error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "query_grammar/query_grammar.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\ninput: %.*s\n%s\n", what, static_cast<int>(input.size()), input.data(),
               detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = quarnel::ParseQueryStrict(text);
  if (auto& ast = strict) {
    bool exact = false;
    const std::string printed = quarnel::PrintQuery(*ast, &exact);
    if (exact) {
      auto again = quarnel::ParseQueryStrict(printed);
      if (!again) Fail("printed query does not parse", text, printed);
      if (!(*again == *ast)) Fail("printed query parses to another tree", text, printed + "\n" + quarnel::PrintQuery(*again));
    }
  }
  auto [ast, errors] = quarnel::ParseQueryLenient(text);
  if (!strict && errors.empty()) Fail("strict parsing fails, lenient parsing records no error", text, "");
  const quarnel::GrammarOptions regex{/*regex_literals=*/true};
  if (!quarnel::ParseQueryStrict(text, regex) && quarnel::ParseQueryLenient(text, regex).second.empty()) {
    Fail("strict parsing fails, lenient parsing records no error (regex literals)", text, "");
  }
  for (const auto& e : errors) {
    if (e.position > size) Fail("lenient error outside the text", text, e.message);
  }
  (void)quarnel::PrintQuery(ast);
  return 0;
}

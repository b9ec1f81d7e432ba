/*
 * Turns fuzzy and regex queries into automaton weights over one field's terms. For a fuzzy query,
 * the term is validated and split into fixed leading bytes and the text the automaton matches; a
 * regex is compiled once, then wrapped in a term automaton for each weight. Highlighting builds
 * the same kind of weight and lists the terms it matches instead of scoring documents.
 */
#include "query/fuzzy_query.h"

#include "automaton/levenshtein.h"
#include "query/automaton_weight.h"

namespace quarnel {
namespace {

// Feeds the bytes through a decoder whose state carries over from byte to byte. Input that ends
// inside a multi-byte character is rejected too, by the final Pending check; empty input is never
// fed and keeps the initial state.
bool ValidUtf8(std::span<const uint8_t> bytes) {
  uint64_t st = 0;
  for (uint8_t b : bytes) {
    bool complete = false;
    uint32_t cp = 0;
    st = automaton::Utf8Step::Feed(st, b, &complete, &cp);
    if (st == automaton::Utf8Step::kInvalid) return false;
  }
  return !automaton::Utf8Step::Pending(st);
}

// Visits the text terms `weight` matches, as terms of `field`.
Status VisitTextTerms(const AutomatonWeight& weight, const SearcherView& searcher, Field field,
                      TermVisitor visitor) {
  // One Term serves every key: its value is cut to zero bytes and refilled each time, so the
  // visitor sees a term whose content changes with the next key.
  Term term = Term::FromFieldText(field, "");
  return weight.visit_terms(searcher, kMaxHighlightTerms, [&](std::span<const uint8_t> key) {
    term.truncate_value_bytes(0);
    term.append_bytes(key);
    visitor(term, false);
  });
}

}  // namespace

Result<std::unique_ptr<Weight>> FuzzyTermQuery::weight(const EnableScoring&) const {
  ASSIGN_OR_RETURN(std::unique_ptr<AutomatonWeight> w, automaton_weight());
  return std::unique_ptr<Weight>(std::move(w));
}

Status FuzzyTermQuery::highlight_terms(const SearcherView& searcher, TermVisitor visitor) const {
  // Snippets highlight text; a JSON leaf's terms are not plain text terms.
  if (term_.type_code() != static_cast<uint8_t>(ValueType::kStr)) return OkStatus();
  ASSIGN_OR_RETURN(std::unique_ptr<AutomatonWeight> w, automaton_weight());
  return VisitTextTerms(*w, searcher, term_.field(), visitor);
}

// Shared by weight() and highlight_terms(), so both apply the same checks. The distance is checked
// before the builder is fetched for it.
Result<std::unique_ptr<AutomatonWeight>> FuzzyTermQuery::automaton_weight() const {
  if (distance_ > automaton::LevenshteinBuilder::kMaxDistance) {
    return Error::InvalidArgument("Levenshtein distance of " + std::to_string(distance_) +
                                  " is not allowed. Choose a value less than 3");
  }
  const auto& builder = automaton::LevenshteinBuilder::Get(distance_, transposition_cost_one_);
  std::vector<uint8_t> prefix;
  std::string_view word;
  if (term_.type_code() == static_cast<uint8_t>(ValueType::kJson)) {
    std::optional<JsonTermLeaf> leaf = term_.json_leaf();
    if (!leaf || leaf->type != ValueType::kStr) {
      // '?' stands in the message for a term whose JSON leaf could not be obtained.
      const char code = leaf ? static_cast<char>(leaf->type) : '?';
      return Error::InvalidArgument(
          std::string("The fuzzy term query requires a string path type for a json term. Found ") + code);
    }
    if (!ValidUtf8(leaf->value)) {
      return Error::InvalidArgument("Failed to convert json term value bytes to utf8 string.");
    }
    // The path, its end byte and the leaf's type code come first in every
    // candidate term; the automaton runs on the text after them.
    const auto value = term_.value_bytes();
    // Everything before the leaf text is the prefix: a value of 12 bytes with a 5-byte text leaves
    // 7 prefix bytes. For a plain string term the prefix stays empty.
    prefix.assign(value.begin(), value.end() - static_cast<std::ptrdiff_t>(leaf->value.size()));
    word = std::string_view(reinterpret_cast<const char*>(leaf->value.data()), leaf->value.size());
  } else if (term_.type_code() == static_cast<uint8_t>(ValueType::kStr)) {
    word = term_.value_bytes_str();
  } else {
    return Error::InvalidArgument("The fuzzy term query requires a string term.");
  }
  // The member prefix_ is a flag for the automaton builder; the local prefix holds the leading
  // JSON bytes and goes to the weight.
  auto automaton = std::make_shared<LevenshteinTermAutomaton>(builder.Build(word, prefix_));
  return std::make_unique<AutomatonWeight>(term_.field(), std::move(automaton), std::move(prefix));
}

std::string FuzzyTermQuery::DebugString() const {
  return "FuzzyTermQuery { term: " + term_.DebugString() + ", distance: " + std::to_string(distance_) +
         ", transposition_cost_one: " + (transposition_cost_one_ ? "true" : "false") +
         ", prefix: " + (prefix_ ? "true" : "false") + " }";
}

// A pattern that does not compile is reported here as an invalid argument, so a query object
// exists only with a compiled regex.
Result<std::unique_ptr<RegexQuery>> RegexQuery::FromPattern(std::string_view pattern, Field field) {
  auto regex = automaton::Regex::Compile(pattern);
  if (!regex.ok()) return Error::InvalidArgument("RegexQueryError: " + regex.error().detail());
  return std::make_unique<RegexQuery>(std::move(*regex), field);
}

Result<std::unique_ptr<Weight>> RegexQuery::weight(const EnableScoring&) const {
  return std::unique_ptr<Weight>(
      std::make_unique<AutomatonWeight>(field_, std::make_shared<RegexTermAutomaton>(regex_)));
}

Status RegexQuery::highlight_terms(const SearcherView& searcher, TermVisitor visitor) const {
  const AutomatonWeight weight(field_, std::make_shared<RegexTermAutomaton>(regex_));
  return VisitTextTerms(weight, searcher, field_, visitor);
}

std::string RegexQuery::DebugString() const {
  return "RegexQuery { field: " + std::to_string(field_) + ", pattern: \"" + regex_->pattern() + "\" }";
}

}  // namespace quarnel

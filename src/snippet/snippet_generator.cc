/*
 * Builds snippet generators and runs them over text. Creation computes the term weights, then
 * finds the field's analyzer; the first failure is returned. Each snippet call tokenizes the text,
 * collects the scoring fragments and picks the best. The document and value variants first join
 * the field's strings in a shared buffer, so their ranges refer to the fragment cut from that
 * joined text.
 */
#include "snippet/snippet_generator.h"

#include <optional>

#include "reader/searcher.h"

namespace quarnel {

Result<TextAnalyzer> AnalyzerForField(const Schema& schema, Field field,
                                      const TokenizerManager& tokenizers) {
  // Checked before schema.entry(), which is then asked only for fields the schema has.
  if (field >= schema.num_fields()) {
    return Error::FieldNotFound("field number " + std::to_string(field));
  }
  const FieldEntry& entry = schema.entry(field);
  const TextFieldIndexing* indexing = nullptr;
  switch (entry.type.kind()) {
    case FieldKind::kStr:
      if (entry.type.text().indexing) indexing = &*entry.type.text().indexing;
      break;
    case FieldKind::kJsonObject:
      if (entry.type.json().indexing) indexing = &*entry.type.json().indexing;
      break;
    default:
      return Error::Schema("\"" + entry.name + "\" is not a text field.");
  }
  // The field has a suitable kind but was declared without indexing options, so no tokenizer name
  // exists to look up.
  if (indexing == nullptr) {
    return Error::InvalidArgument("No indexing options set for field \"" + entry.name + "\"");
  }
  std::optional<TextAnalyzer> analyzer = tokenizers.get(indexing->tokenizer);
  if (!analyzer) {
    return Error::InvalidArgument("No tokenizer \"" + indexing->tokenizer + "\" found for field \"" +
                                  entry.name + "\"");
  }
  return std::move(*analyzer);
}

Result<SnippetGenerator> SnippetGenerator::Create(const SearcherView& searcher, const Query& query,
                                                  Field field, const TokenizerManager& tokenizers) {
  ASSIGN_OR_RETURN(TermWeights weights, ComputeTermWeights(searcher, query, field));
  ASSIGN_OR_RETURN(TextAnalyzer analyzer, AnalyzerForField(searcher.schema(), field, tokenizers));
  return SnippetGenerator(std::move(weights), std::move(analyzer), field);
}

Result<SnippetGenerator> SnippetGenerator::Create(const Searcher& searcher, const Query& query,
                                                  Field field) {
  // The fourth argument selects the overload above, which does the work.
  return Create(searcher, query, field, searcher.index().tokenizers());
}

Snippet SnippetGenerator::snippet(std::string_view text) {
  // Without a weighted term nothing can score: skip the analysis.
  if (weights_.empty()) return Snippet();
  // The stream comes from the generator's own analyzer and is read to its end before this call
  // returns; the snippet copies its fragment out of the text.
  TokenStream& tokens = analyzer_.token_stream(text);
  const std::vector<FragmentCandidate> candidates =
      SearchFragments(text, tokens, weights_, max_num_chars_, scratch_);
  return SelectBestFragment(text, candidates);
}

namespace {

void AppendJoined(std::string& out, bool& any, const OwnedValue& value) {
  const std::string* s = value.str_if();
  if (s == nullptr) return;
  // Tests the flag and not out.empty(), so an empty first string still counts: "" and "x" join to
  // " x".
  if (any) out.push_back(' ');
  out.append(*s);
  any = true;
}

}  // namespace

Snippet SnippetGenerator::snippet_from_doc(const Document& doc) {
  joined_.clear();
  bool any = false;
  for (const FieldValue& fv : doc.field_values()) {
    if (fv.field == field_) AppendJoined(joined_, any, fv.value);
  }
  return snippet(joined_);
}

Snippet SnippetGenerator::snippet_from_doc(const StoredDocument& doc) {
  joined_.clear();
  bool any = false;
  for (const StoredFieldValue& fv : doc) {
    if (fv.field == field_) AppendJoined(joined_, any, fv.value);
  }
  return snippet(joined_);
}

// Does no field check: the caller passes values of this generator's field only.
Snippet SnippetGenerator::snippet_from_values(std::span<const OwnedValue> values) {
  joined_.clear();
  bool any = false;
  for (const OwnedValue& v : values) AppendJoined(joined_, any, v);
  return snippet(joined_);
}

}  // namespace quarnel

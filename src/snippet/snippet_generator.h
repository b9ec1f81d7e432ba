// SnippetGenerator: picks from the text of one field the passage that best
// matches a query and marks the query's terms in it (see fragments.h for the
// cutting and the choice, snippet.h for the result).
//
// Create() weighs the query's terms of the field by their rarity over the
// searcher (term_weights.h) and takes a private copy of the analyzer the
// field is indexed with; max_num_chars starts at 150 bytes. A generator is
// not thread-safe (its analyzer and buffers serve one text at a time); it
// does not refer to the searcher or the query after Create().
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "query/query.h"
#include "query/segment_view.h"
#include "schema/document.h"
#include "schema/schema.h"
#include "schema/value.h"
#include "snippet/fragments.h"
#include "snippet/snippet.h"
#include "snippet/term_weights.h"
#include "store/doc_codec.h"
#include "tokenizer/text_analyzer.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {

class Searcher;

class SnippetGenerator {
 public:
  static constexpr size_t kDefaultMaxNumChars = 150;

  // Fails when the field is not an indexed text or JSON field (schema or
  // invalid-argument error), when its analyzer is not registered in
  // `tokenizers`, or when a document frequency cannot be read.
  static Result<SnippetGenerator> Create(const SearcherView& searcher, const Query& query,
                                         Field field, const TokenizerManager& tokenizers);
  // With the analyzers of the searcher's index.
  static Result<SnippetGenerator> Create(const Searcher& searcher, const Query& query, Field field);

  SnippetGenerator(TermWeights weights, TextAnalyzer analyzer, Field field)
      : weights_(std::move(weights)), analyzer_(std::move(analyzer)), field_(field) {}

  Field field() const { return field_; }
  const TermWeights& term_weights() const { return weights_; }
  size_t max_num_chars() const { return max_num_chars_; }
  void set_max_num_chars(size_t n) { max_num_chars_ = n; }

  // The snippet of `text`.
  Snippet snippet(std::string_view text);
  // The snippet of the string values of the field, joined with one space
  // (values of other kinds are skipped); the empty snippet when there are
  // none.
  Snippet snippet_from_doc(const Document& doc);
  Snippet snippet_from_doc(const StoredDocument& doc);
  // The same over the values of the field alone.
  Snippet snippet_from_values(std::span<const OwnedValue> values);

 private:
  TermWeights weights_;
  TextAnalyzer analyzer_;
  Field field_;
  size_t max_num_chars_ = kDefaultMaxNumChars;
  FragmentScratch scratch_;
  std::string joined_;  // reused buffer of the joined field text
};

// The analyzer `field` is indexed with, copied from `tokenizers`.
Result<TextAnalyzer> AnalyzerForField(const Schema& schema, Field field,
                                      const TokenizerManager& tokenizers);

}  // namespace quarnel

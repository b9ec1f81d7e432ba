// QueryParser: query text to an engine query for one schema. It runs the
// query grammar (strict or lenient), resolves field names (default fields
// for literals without one, JSON paths after a JSON field's name), converts
// each literal by its field's type (text through the field's analyzer),
// applies occurs, boosts and fuzzy settings, and builds term, phrase,
// fuzzy, range, term-set, boolean, boost and all-documents queries.
//
// Strict parsing returns the query or the first error (in depth-first,
// left-to-right order of the tree). Lenient parsing always returns a query,
// with the grammar's errors first and then the conversion errors; leaves
// that failed are left out of the query.
//
// A literal without a field expands into one clause per default field; the
// number of leaves after that expansion is capped at kMaxQueryClauses (past
// it: an UnsupportedQuery error, and no further leaf is added).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "query/query.h"
#include "query/query_parser/logical_ast.h"
#include "query/query_parser/query_parser_error.h"
#include "query_grammar/query_grammar.h"
#include "query_grammar/user_input_ast.h"
#include "schema/schema.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {

inline constexpr size_t kMaxQueryClauses = 10'000;

struct FuzzySetting {
  bool prefix = false;
  uint8_t distance = 1;
  bool transposition_cost_one = true;
};

// The query, or the error that stopped strict parsing.
struct ParsedQuery {
  std::unique_ptr<Query> query;
  std::optional<QueryParserError> error;
  bool ok() const { return !error.has_value(); }
};

class QueryParser {
 public:
  // `tokenizers` is the index's analyzer registry; it must outlive the parser.
  QueryParser(std::shared_ptr<const Schema> schema, std::vector<Field> default_fields,
              const TokenizerManager& tokenizers);

  // Clause members without an explicit occur get Must instead of Should.
  void set_conjunction_by_default() { conjunction_by_default_ = true; }
  void set_field_boost(Field field, float boost) { boosts_[field] = boost; }
  void set_field_fuzzy(Field field, FuzzySetting setting) { fuzzy_[field] = setting; }
  // The common Lucene-style reading of three forms the default syntax reads
  // otherwise: a single word with "*" is a prefix query (default: the
  // phrase-prefix error), a word with "~N" (N from 0 to 2; above is an
  // error) a fuzzy term query at distance N (default: the word alone), and
  // "/pattern/" a regular-expression query on a text field (default: a word).
  void set_lucene_syntax() { lucene_syntax_ = true; }

  ParsedQuery parse_query(std::string_view text) const;
  std::pair<std::unique_ptr<Query>, std::vector<QueryParserError>> parse_query_lenient(
      std::string_view text) const;

  // The typed tree of a grammar tree; errors are appended to `errors`.
  // Nothing when the tree converts to nothing (every leaf vanished).
  std::optional<LogicalAst> build_logical_ast(const UserInputAst& ast,
                                              std::vector<QueryParserError>& errors) const;
  std::unique_ptr<Query> to_query(const LogicalAst& ast) const;

 private:
  friend class LogicalAstBuilder;

  GrammarOptions grammar_options() const;

  std::shared_ptr<const Schema> schema_;
  std::vector<Field> default_fields_;
  const TokenizerManager& tokenizers_;
  bool conjunction_by_default_ = false;
  bool lucene_syntax_ = false;
  std::map<Field, float> boosts_;
  std::map<Field, FuzzySetting> fuzzy_;
};

}  // namespace quarnel

// QueryParserError: the seventeen ways the query parser can refuse a query
// text, each with the data of its kind. message() is the display text that
// parse_query reports (and the JavaScript error classes show); DebugString()
// is the rendering parse_query_lenient hands out, e.g.
// FieldDoesNotExist("title") or UnknownTokenizer { tokenizer: "x", field: "t" }.
#pragma once

#include <string>
#include <string_view>

#include "common/base64.h"
#include "schema/text_parse.h"

namespace quarnel {

class QueryParserError {
 public:
  // In display order; the JavaScript class of each is its name + "Error"
  // (SyntaxError and the three *FormatError kinds keep their names).
  enum class Kind {
    kSyntaxError,
    kUnsupportedQuery,
    kFieldDoesNotExist,
    kExpectedInt,
    kExpectedBase64,
    kExpectedFloat,
    kExpectedBool,
    kAllButQueryForbidden,
    kNoDefaultFieldDeclared,
    kFieldNotIndexed,
    kFieldDoesNotHavePositionsIndexed,
    kPhrasePrefixRequiresAtLeastTwoTerms,
    kUnknownTokenizer,
    kRangeMustNotHavePhrase,
    kDateFormatError,
    kFacetFormatError,
    kIpFormatError,
  };

  static QueryParserError Syntax(std::string message) { return {Kind::kSyntaxError, std::move(message)}; }
  static QueryParserError Unsupported(std::string message) {
    return {Kind::kUnsupportedQuery, std::move(message)};
  }
  static QueryParserError FieldDoesNotExist(std::string field) {
    return {Kind::kFieldDoesNotExist, std::move(field)};
  }
  static QueryParserError ExpectedInt(IntParseError e);
  static QueryParserError ExpectedBase64(Base64Error e);
  static QueryParserError ExpectedFloat(std::string detail) { return {Kind::kExpectedFloat, std::move(detail)}; }
  static QueryParserError ExpectedBool(std::string detail) { return {Kind::kExpectedBool, std::move(detail)}; }
  static QueryParserError AllButQueryForbidden() { return {Kind::kAllButQueryForbidden, {}}; }
  static QueryParserError NoDefaultFieldDeclared() { return {Kind::kNoDefaultFieldDeclared, {}}; }
  static QueryParserError FieldNotIndexed(std::string field) { return {Kind::kFieldNotIndexed, std::move(field)}; }
  static QueryParserError FieldDoesNotHavePositionsIndexed(std::string field) {
    return {Kind::kFieldDoesNotHavePositionsIndexed, std::move(field)};
  }
  static QueryParserError PhrasePrefixRequiresAtLeastTwoTerms(std::string phrase, std::string tokenizer);
  static QueryParserError UnknownTokenizer(std::string tokenizer, std::string field);
  static QueryParserError RangeMustNotHavePhrase() { return {Kind::kRangeMustNotHavePhrase, {}}; }
  static QueryParserError DateFormat(std::string detail) { return {Kind::kDateFormatError, std::move(detail)}; }
  static QueryParserError FacetFormat(std::string detail) { return {Kind::kFacetFormatError, std::move(detail)}; }
  static QueryParserError IpFormat(std::string detail) { return {Kind::kIpFormatError, std::move(detail)}; }

  Kind kind() const { return kind_; }
  // The message (syntax, unsupported), the field name (field kinds), the
  // phrase (phrase prefix) or the nested parse error's text.
  const std::string& text() const { return text_; }
  // The tokenizer name (phrase prefix, unknown tokenizer).
  const std::string& tokenizer() const { return tokenizer_; }
  // The field name of every kind that names one.
  const std::string& field() const;
  IntParseError::Kind int_error() const { return int_kind_; }
  Base64Error::Kind base64_error() const { return base64_kind_; }

  // The kind's name: "SyntaxError", "UnsupportedQuery", "FieldDoesNotExist", ...
  static const char* KindName(Kind kind);

  std::string message() const;
  std::string DebugString() const;

  bool operator==(const QueryParserError& o) const {
    return kind_ == o.kind_ && text_ == o.text_ && tokenizer_ == o.tokenizer_;
  }

 private:
  QueryParserError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::string tokenizer_;
  IntParseError::Kind int_kind_ = IntParseError::Kind::kEmpty;
  Base64Error::Kind base64_kind_ = Base64Error::Kind::kInvalidByte;
};

// A text in double quotes with JSON-like escapes: "a\"b".
std::string QuotedDebug(std::string_view text);

}  // namespace quarnel

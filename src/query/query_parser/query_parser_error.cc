/*
 * Fills in the errors that carry more than one text and renders errors in two forms: message()
 * gives a sentence, DebugString() gives the kind's name with its data in quotes. What text_ holds
 * depends on the kind, so the factories and both renderers must agree on it. A factory first
 * builds the error from kind and text, then sets the extra member, and nothing here changes it
 * afterwards. A new kind needs a case in KindName() and message(), while DebugString() handles it
 * by default if it has just one text.
 */
#include "query/query_parser/query_parser_error.h"

#include <cstdio>

namespace quarnel {

// The nested error is flattened into text_, and its kind is kept beside it, so a caller can tell
// an overflow from a bad digit through int_error() without matching on the wording.
QueryParserError QueryParserError::ExpectedInt(IntParseError e) {
  QueryParserError err(Kind::kExpectedInt, e.message());
  err.int_kind_ = e.kind;
  return err;
}

QueryParserError QueryParserError::ExpectedBase64(Base64Error e) {
  QueryParserError err(Kind::kExpectedBase64, e.message());
  err.base64_kind_ = e.kind;
  return err;
}

// The phrase goes into text_ and the tokenizer's name into tokenizer_; message() and DebugString()
// read them back from there.
QueryParserError QueryParserError::PhrasePrefixRequiresAtLeastTwoTerms(std::string phrase,
                                                                       std::string tokenizer) {
  QueryParserError err(Kind::kPhrasePrefixRequiresAtLeastTwoTerms, std::move(phrase));
  err.tokenizer_ = std::move(tokenizer);
  return err;
}

// The arguments come tokenizer first, but it is the field that lands in text_, which is what lets
// field() work for this kind too.
QueryParserError QueryParserError::UnknownTokenizer(std::string tokenizer, std::string field) {
  QueryParserError err(Kind::kUnknownTokenizer, std::move(field));
  err.tokenizer_ = std::move(tokenizer);
  return err;
}

// The kind is not checked: for a phrase prefix error this returns the phrase, so callers look at
// kind() first.
const std::string& QueryParserError::field() const { return text_; }

const char* QueryParserError::KindName(Kind kind) {
  switch (kind) {
    case Kind::kSyntaxError: return "SyntaxError";
    case Kind::kUnsupportedQuery: return "UnsupportedQuery";
    case Kind::kFieldDoesNotExist: return "FieldDoesNotExist";
    case Kind::kExpectedInt: return "ExpectedInt";
    case Kind::kExpectedBase64: return "ExpectedBase64";
    case Kind::kExpectedFloat: return "ExpectedFloat";
    case Kind::kExpectedBool: return "ExpectedBool";
    case Kind::kAllButQueryForbidden: return "AllButQueryForbidden";
    case Kind::kNoDefaultFieldDeclared: return "NoDefaultFieldDeclared";
    case Kind::kFieldNotIndexed: return "FieldNotIndexed";
    case Kind::kFieldDoesNotHavePositionsIndexed: return "FieldDoesNotHavePositionsIndexed";
    case Kind::kPhrasePrefixRequiresAtLeastTwoTerms: return "PhrasePrefixRequiresAtLeastTwoTerms";
    case Kind::kUnknownTokenizer: return "UnknownTokenizer";
    case Kind::kRangeMustNotHavePhrase: return "RangeMustNotHavePhrase";
    case Kind::kDateFormatError: return "DateFormatError";
    case Kind::kFacetFormatError: return "FacetFormatError";
    case Kind::kIpFormatError: return "IpFormatError";
  }
  // Reached only for a value outside the enum. The switch has no default label, so compilers can
  // warn when a new kind lacks a case.
  return "SyntaxError";
}

// The texts are inserted as they are, without escapes; DebugString() is the form that quotes them.
std::string QueryParserError::message() const {
  switch (kind_) {
    case Kind::kSyntaxError: return "Syntax Error: " + text_;
    case Kind::kUnsupportedQuery: return "Unsupported query: " + text_;
    case Kind::kFieldDoesNotExist: return "Field does not exist: '" + text_ + "'";
    case Kind::kExpectedInt: return "Expected a valid integer: '" + text_ + "'";
    case Kind::kExpectedBase64: return "Expected base64: '" + text_ + "'";
    case Kind::kExpectedFloat: return "Expected a float value: '" + text_ + "'";
    case Kind::kExpectedBool: return "Expected a bool value: '" + text_ + "'";
    case Kind::kAllButQueryForbidden: return "Invalid query: Only excluding terms given";
    case Kind::kNoDefaultFieldDeclared: return "No default field declared and no field specified in query";
    case Kind::kFieldNotIndexed: return "The field '" + text_ + "' is not declared as indexed";
    case Kind::kFieldDoesNotHavePositionsIndexed:
      return "The field '" + text_ + "' does not have positions indexed";
    case Kind::kPhrasePrefixRequiresAtLeastTwoTerms:
      return "The phrase '" + text_ + "' does not produce at least two terms using the tokenizer '" +
             tokenizer_ + "'";
    case Kind::kUnknownTokenizer:
      return "The tokenizer '" + tokenizer_ + "' for the field '" + text_ + "' is unknown";
    case Kind::kRangeMustNotHavePhrase: return "A range query cannot have a phrase as one of the bounds";
    case Kind::kDateFormatError: return "The date field has an invalid format: " + text_;
    case Kind::kFacetFormatError: return "The facet field is malformed: " + text_;
    case Kind::kIpFormatError: return "The ip field is malformed: " + text_;
  }
  return text_;
}

std::string QuotedDebug(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass the
  // test for c < 0x20 and be escaped. As it stands, UTF-8 text goes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string QueryParserError::DebugString() const {
  const std::string name = KindName(kind_);
  switch (kind_) {
    case Kind::kAllButQueryForbidden:
    case Kind::kNoDefaultFieldDeclared:
    case Kind::kRangeMustNotHavePhrase:
      return name;
    case Kind::kPhrasePrefixRequiresAtLeastTwoTerms:
      return name + " { phrase: " + QuotedDebug(text_) + ", tokenizer: " + QuotedDebug(tokenizer_) + " }";
    case Kind::kUnknownTokenizer:
      return name + " { tokenizer: " + QuotedDebug(tokenizer_) + ", field: " + QuotedDebug(text_) + " }";
    // The kinds left here have one text as their data, so they share the tuple-like form.
    default:
      return name + "(" + QuotedDebug(text_) + ")";
  }
}

}  // namespace quarnel

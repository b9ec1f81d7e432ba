// Query class: static constructors of engine queries, the score explanation
// of one document and the debug text.
#include "query.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "explanation.h"
#include "lib.h"
#include "query/all_query.h"
#include "query/shared_query.h"
#include "query/boolean_query/boolean_query.h"
#include "query/fuzzy_query.h"
#include "query/more_like_this.h"
#include "query/phrase_query/phrase_prefix_query.h"
#include "query/phrase_query/phrase_query.h"
#include "query/range_query.h"
#include "query/term_set_query.h"
#include "query/term_query.h"
#include "schema.h"
#include "multi_searcher.h"
#include "searcher.h"
#include "term_conversion.h"

namespace quarnel::js {

// Builds engine queries from JavaScript arguments and wraps them as Query objects. The static
// constructors convert and check their arguments, then hand the engine query to NewQuery, which
// stores it as a shared constant tree. Constructors that take other queries refer to those trees
// through Child instead of copying them, and finish in NewCombinedQuery, which limits the depth.
// Most field values become terms through ConvertTerm, by the field's schema type; fuzzy text and
// regex patterns take their own routes. A failed step returns its error at once, so the order of
// the checks decides which error a caller sees.
const ClassInfo kQueryClass = MakeClassInfo("Query");

// Ownership goes from unique to shared and const here. Parents, page requests and running searches
// may hold the same tree, so it must not change after this point.
JsResult<napi_value> NewQuery(napi_env env, std::unique_ptr<Query> query) {
  return NewInstance(env, std::make_unique<QueryPayload>(QueryPayload{std::shared_ptr<const Query>(std::move(query))}));
}

namespace {

// A child of a combining constructor: the argument's tree, shared.
std::unique_ptr<Query> Child(const QueryPayload& payload) {
  // The parent holds its own reference, so it stays valid after the child's JavaScript object is
  // collected, and one query may sit under several parents or twice under the same one.
  return std::make_unique<SharedQuery>(payload.query);
}

// Wraps a combined query, refusing trees deeper than the engine accepts.
JsResult<napi_value> NewCombinedQuery(napi_env env, std::unique_ptr<Query> query) {
  // Checked at each combining step, so a tree built up level by level is refused at the first step
  // past the limit and never reaches a search. Leaf constructors call NewQuery directly.
  if (query->depth() > kMaxQueryDepth) {
    return JsError::InvalidArg("Query nesting exceeds the maximum depth of " + std::to_string(kMaxQueryDepth));
  }
  return NewQuery(env, std::move(query));
}

JsResult<napi_value> AllQueryFn(napi_env env, CallArgs&) {
  return NewQuery(env, std::make_unique<AllQuery>());
}

JsResult<napi_value> TermQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(std::string field, ToString(env, args[1]));
  std::string index_option = "position";
  if (!args.absent(3)) {
    JS_ASSIGN(index_option, ToString(env, args[3]));
  }
  // Converted before the index option is examined, so a bad value is reported ahead of a bad
  // option.
  JS_ASSIGN(Term term, ConvertTerm(env, *schema->schema, field, args[2]));
  RecordOption option;
  // The match is exact and case-sensitive: "Freq" is refused.
  if (index_option == "position") option = RecordOption::kWithFreqsAndPositions;
  else if (index_option == "freq") option = RecordOption::kWithFreqs;
  else if (index_option == "basic") option = RecordOption::kBasic;
  else return JsError::InvalidArg("Invalid index option, valid choices are: 'basic', 'freq' and 'position'");
  return NewQuery(env, std::make_unique<TermQuery>(std::move(term), option));
}

JsResult<Field> LookupField(const Schema& schema, const std::string& name) {
  auto field = schema.find_field(name);
  if (!field) return JsError::InvalidArg("Field '" + name + "' is not defined in the schema.");
  return *field;
}

JsResult<napi_value> TermSetQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(std::string field, ToString(env, args[1]));
  // Looked up only for its error. With an empty value list the loop below converts nothing, and an
  // unknown field name would otherwise go unnoticed.
  JS_ASSIGN(Field f, LookupField(*schema->schema, field));
  (void)f;
  // Holes are refused as they come (the term conversion refuses undefined
  // too), so a huge sparse array fails at once instead of being walked.
  JS_ASSIGN(uint32_t len, ArrayLength(env, args[2]));
  // Grows as values arrive; the array's claimed length is not used to reserve memory.
  std::vector<Term> terms;
  for (uint32_t i = 0; i < len; ++i) {
    JS_ASSIGN(napi_value value, ArrayElementNoHole(env, args[2], i, "fieldValues"));
    JS_ASSIGN(Term term, ConvertTerm(env, *schema->schema, field, value));
    terms.push_back(std::move(term));
  }
  return NewQuery(env, std::make_unique<TermSetQuery>(terms));
}

JsResult<napi_value> FuzzyTermQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(std::string field, ToString(env, args[1]));
  JS_ASSIGN(std::string text, ToString(env, args[2]));
  // Defaults when the optional arguments are absent: distance 1, a transposition counted as one
  // edit, and whole-term rather than prefix matching.
  uint8_t distance = 1;
  if (!args.absent(3)) {
    JS_ASSIGN(distance, ToUint8(env, args[3]));
  }
  bool transposition_cost_one = true;
  if (!args.absent(4)) {
    JS_ASSIGN(transposition_cost_one, ToBool(env, args[4]));
  }
  bool prefix = false;
  if (!args.absent(5)) {
    JS_ASSIGN(prefix, ToBool(env, args[5]));
  }
  JS_ASSIGN(Field f, LookupField(*schema->schema, field));
  // The text is never converted by the field's type: a text field gets the
  // text term, a JSON field a string leaf at its root path, and any other
  // field a bare term of its own type, which the engine refuses with "The
  // fuzzy term query requires a string term.".
  const FieldEntry& entry = schema->schema->entry(f);
  // Starts as the bare term of the field's own type, and is replaced below for text and JSON
  // fields. For other kinds it stays as it is, so that the weight built further down reports the
  // error.
  Term term(f, static_cast<ValueType>(entry.type.value_type_code()));
  if (entry.type.kind() == FieldKind::kStr) {
    term = Term::FromFieldText(f, text);
  } else if (entry.type.kind() == FieldKind::kJsonObject) {
    // The empty path is the root of the JSON field; the text is then appended as the string value
    // at that path.
    ENGINE_ASSIGN(term, Term::FromJsonPathBytes(f, ""));
    term.append_json_str(text);
  }
  auto query = std::make_unique<FuzzyTermQuery>(std::move(term), distance, transposition_cost_one, prefix);
  // Building the weight checks the distance and the term and costs only the
  // automaton (microseconds): errors surface here rather than at search.
  ENGINE_ASSIGN(auto weight, query->weight(EnableScoring::Disabled(*schema->schema)));
  (void)weight;
  return NewQuery(env, std::move(query));
}

JsResult<napi_value> RegexQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(std::string field, ToString(env, args[1]));
  JS_ASSIGN(std::string pattern, ToString(env, args[2]));
  JS_ASSIGN(Field f, LookupField(*schema->schema, field));
  // A pattern the engine cannot accept fails here, when the query is made, and not at the first
  // search.
  ENGINE_ASSIGN(std::unique_ptr<RegexQuery> query, RegexQuery::FromPattern(pattern, f));
  return NewQuery(env, std::move(query));
}

// Used in the type mismatch message of RangeQueryFn. The switch has no default, which lets a
// compiler warn when a new kind lacks a name; the final return covers values outside the
// enumeration.
const char* FieldKindName(FieldKind k) {
  switch (k) {
    case FieldKind::kStr: return "Str";
    case FieldKind::kU64: return "U64";
    case FieldKind::kI64: return "I64";
    case FieldKind::kF64: return "F64";
    case FieldKind::kBool: return "Bool";
    case FieldKind::kDate: return "Date";
    case FieldKind::kFacet: return "Facet";
    case FieldKind::kBytes: return "Bytes";
    case FieldKind::kJsonObject: return "Json";
    case FieldKind::kIpAddr: return "IpAddr";
  }
  return "Unknown";
}

JsResult<napi_value> RangeQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(std::string field, ToString(env, args[1]));
  // The accepted number is cast straight to FieldKind, so the JavaScript FieldType values and the
  // engine's enumeration must keep the same numbering.
  JS_ASSIGN(int32_t type_number, ToEnum(env, args[2], "FieldType", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto kind = static_cast<FieldKind>(type_number);
  // Unsupported kinds are refused before the field is looked up, so they give this error even for
  // an unknown field. The kinds that pass are U64, I64, F64, Date and IpAddr.
  switch (kind) {
    case FieldKind::kStr: return JsError::InvalidArg("Text fields are not supported for range queries.");
    case FieldKind::kBool: return JsError::InvalidArg("Boolean fields are not supported for range queries.");
    case FieldKind::kFacet: return JsError::InvalidArg("Facet fields are not supported for range queries.");
    case FieldKind::kBytes: return JsError::InvalidArg("Bytes fields are not supported for range queries.");
    case FieldKind::kJsonObject: return JsError::InvalidArg("Json fields are not supported for range queries.");
    default: break;
  }
  JS_ASSIGN(Field f, LookupField(*schema->schema, field));
  const FieldKind actual = schema->schema->entry(f).type.kind();
  // The caller's type must agree with the schema: passing I64 for a U64 field called `n` gives
  // "field 'n' is type U64, but got I64".
  if (actual != kind) {
    return JsError::InvalidArg("Field type mismatch: field '" + field + "' is type " + FieldKindName(actual) +
                               ", but got " + FieldKindName(kind));
  }
  // An absent bound (undefined or null) leaves that end open.
  TermBound bounds[2];
  // Round 0 is the lower end, with its value in args[3] and its inclusive flag in args[5]; round 1
  // is the upper end, with args[4] and args[6]. An absent flag means inclusive.
  for (int i = 0; i < 2; ++i) {
    if (args.absent(3 + i)) continue;
    JS_ASSIGN(Term t, ConvertTerm(env, *schema->schema, field, args[3 + i]));
    bool inclusive = true;
    if (!args.absent(5 + i)) {
      JS_ASSIGN(inclusive, ToBool(env, args[5 + i]));
    }
    bounds[i] = inclusive ? TermBound::Included(std::move(t)) : TermBound::Excluded(std::move(t));
    // Replaces the bound just set, whose term has already lost the fraction. ConvertTerm still has
    // to run first: it refuses values that are no date, and its bound is the fallback below.
    if (kind == FieldKind::kDate) {
      // A date term is whole seconds; a bound keeps its fraction of a second
      // (a number counts seconds, a Date is its instant).
      JS_ASSIGN(std::optional<double> millis, DateMillis(env, args[3 + i]));
      double seconds = 0;
      if (millis) {
        // A Date 1500 ms after the epoch gives 1.5 seconds, the same as passing the number 1.5.
        seconds = *millis / 1000.0;
      } else {
        napi_value number;
        // JavaScript's own Number conversion, so a numeric string is read as seconds and other
        // text becomes NaN.
        if (napi_coerce_to_number(env, args[3 + i], &number) != napi_ok) {
          return JsError::FromStatus(napi_number_expected, "Failed to coerce a value to a number");
        }
        JS_ASSIGN(seconds, ToDouble(env, number));
      }
      // NaN means the value has no reading as a number of seconds; the bound made from
      // ConvertTerm's term is then kept. The third argument tells the lower end from the upper.
      if (!std::isnan(seconds)) bounds[i] = DateBoundFromSeconds(f, seconds, i == 0, inclusive);
    }
  }
  // One open end is allowed, two are not: without any bound there is nothing to restrict.
  if (!bounds[0].bounded() && !bounds[1].bounded()) {
    return JsError::InvalidArg("At least one bound must be set");
  }
  return NewQuery(env, std::make_unique<RangeQuery>(f, std::move(bounds[0]), std::move(bounds[1])));
}

}  // namespace

// The test follows the narrowing to float, so it also catches numbers that are finite only as
// doubles: 1e39 exceeds the float maximum of about 3.4e38, becomes infinite and is refused, as are
// NaN and the infinities. `what` names the argument in the message.
JsResult<float> ToBoost(napi_env env, napi_value v, const std::string& what) {
  JS_ASSIGN(double x, ToDouble(env, v));
  const float boost = static_cast<float>(x);
  if (!std::isfinite(boost)) {
    return JsError::InvalidArg("`" + what + "` must be a finite number within the 32-bit float range, got " +
                               RenderValue(env, v));
  }
  return boost;
}

namespace {

// A number truncated to an unsigned 64-bit integer, saturating (negative
// values and NaN give 0).
uint64_t SaturatingU64(double x) {
  // Written as a negation so that NaN, for which every comparison is false, ends here too. With `x
  // <= 0` it would reach the cast, whose result is undefined for NaN.
  if (!(x > 0)) return 0;
  // As a double this literal rounds up to 2^64, the first value that does not fit, so the cast
  // below stays in range. For example 2.9 gives 2 and 1e20 gives UINT64_MAX.
  if (x >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

JsResult<napi_value> MoreLikeThisQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(DocAddress address, ToDocAddress(env, args[0]));
  MoreLikeThisSettings s;
  // Defaults for arguments left out. The maximum document frequency, the word lengths and the stop
  // words are not set here and keep the initial values of MoreLikeThisSettings.
  s.min_doc_frequency = 5;
  s.min_term_frequency = 2;
  s.max_query_terms = 25;
  s.boost_factor = 1.0f;
  if (!args.absent(1)) {
    JS_ASSIGN(double v, ToDouble(env, args[1]));
    s.min_doc_frequency = SaturatingU64(v);
  }
  if (!args.absent(2)) {
    JS_ASSIGN(double v, ToDouble(env, args[2]));
    s.max_doc_frequency = SaturatingU64(v);
  }
  // Pairs args[3] to args[6] with their settings. The order must match both kNames and the
  // JavaScript signature: i = 2 reads args[5], stores min_word_length and reports errors as
  // `minWordLength`.
  std::optional<uint32_t>* u32s[] = {&s.min_term_frequency, &s.max_query_terms, &s.min_word_length,
                                     &s.max_word_length};
  static const char* const kNames[] = {"minTermFrequency", "maxQueryTerms", "minWordLength", "maxWordLength"};
  for (size_t i = 0; i < 4; ++i) {
    if (args.absent(3 + i)) continue;
    JS_ASSIGN(uint32_t v, ToCount(env, args[3 + i], kNames[i]));
    *u32s[i] = v;
  }
  if (!args.absent(7)) {
    JS_ASSIGN(s.boost_factor, ToBoost(env, args[7], "boostFactor"));
  }
  if (!args.absent(8)) {
    JS_ASSIGN(s.stop_words, ConvertArray<std::string>(env, args[8], [&](napi_value w) { return ToString(env, w); }));
  }
  // Only the address is stored; no searcher is available here to look the document up.
  return NewQuery(env, std::make_unique<MoreLikeThisQuery>(address, std::move(s)));
}

// The field lookup, then word i converted to a term at offset i.
JsResult<PhraseTerms> PhraseWords(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(std::string field, ToString(env, args[1]));
  // Only existence matters here, as ConvertTerm finds the field by name again. Checking first puts
  // an unknown field ahead of errors in the words.
  if (!schema->schema->find_field(field)) {
    return JsError::InvalidArg("Field '" + field + "' is not defined in the schema.");
  }
  // Words are coerced to terms, so holes are refused, and nothing is sized
  // by the array's length before its words are read.
  JS_ASSIGN(uint32_t len, ArrayLength(env, args[2]));
  if (len == 0) return JsError::InvalidArg("words must not be empty.");
  PhraseTerms terms;
  for (uint32_t i = 0; i < len; ++i) {
    JS_ASSIGN(napi_value word, ArrayElementNoHole(env, args[2], i, "words"));
    JS_ASSIGN(Term term, ConvertTerm(env, *schema->schema, field, word));
    // The array index is the term's offset in the phrase, so ["big", "red", "dog"] gives offsets
    // 0, 1 and 2. The words must therefore be read in order and none skipped.
    terms.emplace_back(i, std::move(term));
  }
  return terms;
}

JsResult<napi_value> PhraseQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(PhraseTerms terms, PhraseWords(env, args));
  // With no slop given, 0 is passed to the engine.
  uint32_t slop = 0;
  if (!args.absent(3)) {
    JS_ASSIGN(slop, ToUint32(env, args[3]));
  }
  ENGINE_ASSIGN(PhraseQuery query, PhraseQuery::Create(std::move(terms), slop));
  return NewQuery(env, std::make_unique<PhraseQuery>(std::move(query)));
}

JsResult<napi_value> PhrasePrefixQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(PhraseTerms terms, PhraseWords(env, args));
  uint32_t max_expansions = kDefaultMaxExpansions;
  if (!args.absent(3)) {
    JS_ASSIGN(max_expansions, ToUint32(env, args[3]));
  }
  ENGINE_ASSIGN(PhrasePrefixQuery query, PhrasePrefixQuery::Create(std::move(terms)));
  // Set in a separate step because Create takes only the terms.
  query.set_max_expansions(max_expansions);
  return NewQuery(env, std::make_unique<PhrasePrefixQuery>(std::move(query)));
}

// Each item must be an object with `occur` and `query`. The query is checked before the occur
// number, so an item with both wrong reports the query.
JsResult<napi_value> BooleanQueryFn(napi_env env, CallArgs& args) {
  auto clause = [&](napi_value item) -> JsResult<BooleanQuery::Clause> {
    JS_ASSIGN(std::optional<napi_value> occur_value, GetDefinedProperty(env, item, "occur"));
    if (!occur_value) return JsError::InvalidArg("Missing 'occur' field in subquery");
    JS_ASSIGN(std::optional<napi_value> query_value, GetDefinedProperty(env, item, "query"));
    if (!query_value) return JsError::InvalidArg("Missing 'query' field in subquery");
    JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, *query_value));
    JS_ASSIGN(uint32_t occur_number, ToUint32(env, *occur_value));
    // The uint32 conversion reads NaN and 2^32 as 0 (Must): only the exact
    // numbers count.
    JS_ASSIGN(double exact, ToDouble(env, *occur_value));
    // 3 is simply a number outside the valid range, which sends the value to the default case. For
    // example 1.5 converts to 1, differs from the exact 1.5 and is refused instead of being read
    // as Should.
    if (exact != static_cast<double>(occur_number)) occur_number = 3;
    Occur occur;
    switch (occur_number) {
      case 0: occur = Occur::kMust; break;
      case 1: occur = Occur::kShould; break;
      case 2: occur = Occur::kMustNot; break;
      default:
        return JsError::InvalidArg("Invalid occur value, must be 0 (Must), 1 (Should), or 2 (MustNot)");
    }
    return BooleanQuery::Clause(occur, Child(*query));
  };
  JS_ASSIGN(std::vector<BooleanQuery::Clause> clauses,
            ConvertArray<BooleanQuery::Clause>(env, args[0], clause));
  return NewCombinedQuery(env, std::make_unique<BooleanQuery>(std::move(clauses)));
}

JsResult<napi_value> DisjunctionMaxQueryFn(napi_env env, CallArgs& args) {
  auto disjunct = [&](napi_value item) -> JsResult<std::unique_ptr<Query>> {
    JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, item));
    return Child(*query);
  };
  JS_ASSIGN(std::vector<std::unique_ptr<Query>> disjuncts,
            ConvertArray<std::unique_ptr<Query>>(env, args[0], disjunct));
  // An absent tie breaker is passed on as 0.
  double tie_breaker = 0.0;
  if (!args.absent(1)) {
    JS_ASSIGN(tie_breaker, ToDouble(env, args[1]));
  }
  return NewCombinedQuery(env, std::make_unique<DisjunctionMaxQuery>(std::move(disjuncts),
                                                                     static_cast<float>(tie_breaker)));
}

JsResult<napi_value> BoostQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  JS_ASSIGN(float boost, ToBoost(env, args[1], "boost"));
  return NewCombinedQuery(env, std::make_unique<BoostQuery>(Child(*query), boost));
}

JsResult<napi_value> ConstScoreQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  JS_ASSIGN(double score, ToDouble(env, args[1]));
  return NewCombinedQuery(env, std::make_unique<ConstScoreQuery>(Child(*query), static_cast<float>(score)));
}

JsResult<napi_value> Explain(napi_env env, QueryPayload& self, CallArgs& args) {
  // Tried first because it answers nullptr for other values instead of failing. Whatever is not a
  // MultiSearcher goes on to the plain conversion below, which then reports the error for a wrong
  // argument.
  if (MultiSearcherPayload* multi = AsMultiSearcher(env, args[0])) {
    JS_ASSIGN(MultiDocAddress address, ToMultiDocAddress(env, args[1]));
    // The engine explains by a single DocAddress, so the three-part address is first mapped to the
    // combined numbering of all the searchers. An address that cannot be mapped returns its error
    // here.
    ENGINE_ASSIGN(DocAddress global, multi->searcher->to_global(address));
    ENGINE_ASSIGN(Explanation explanation, self.query->explain(*multi->searcher, global));
    return NewExplanation(env, std::move(explanation));
  }
  JS_ASSIGN(SearcherPayload * searcher, ToPayload<SearcherPayload>(env, args[0]));
  JS_ASSIGN(DocAddress address, ToDocAddress(env, args[1]));
  ENGINE_ASSIGN(Explanation explanation, self.query->explain(*searcher->searcher, address));
  return NewExplanation(env, std::move(explanation));
}

JsResult<napi_value> ToStringMethod(napi_env env, QueryPayload& self, CallArgs&) {
  return MakeString(env, "Query(" + self.query->DebugString() + ")");
}

// The number in each callback is one more than the highest argument index its function reads:
// rangeQuery reads up to args[6] and has 7, moreLikeThisQuery up to args[8] and has 9. A function
// that gains an argument needs its number raised as well.
ClassDef MakeQueryClass() {
  using P = QueryPayload;
  return {&kQueryClass,
          nullptr,
          {
              {"explain", MemberDef::kMethod, InstanceCallback<P, Explain, 2>},
              {"toString", MemberDef::kMethod, InstanceCallback<P, ToStringMethod, 0>},
              {"allQuery", MemberDef::kStatic, StaticCallback<AllQueryFn, 0>},
              {"booleanQuery", MemberDef::kStatic, StaticCallback<BooleanQueryFn, 1>},
              {"boostQuery", MemberDef::kStatic, StaticCallback<BoostQueryFn, 2>},
              {"constScoreQuery", MemberDef::kStatic, StaticCallback<ConstScoreQueryFn, 2>},
              {"disjunctionMaxQuery", MemberDef::kStatic, StaticCallback<DisjunctionMaxQueryFn, 2>},
              {"fuzzyTermQuery", MemberDef::kStatic, StaticCallback<FuzzyTermQueryFn, 6>},
              {"moreLikeThisQuery", MemberDef::kStatic, StaticCallback<MoreLikeThisQueryFn, 9>},
              {"phraseQuery", MemberDef::kStatic, StaticCallback<PhraseQueryFn, 4>},
              {"phrasePrefixQuery", MemberDef::kStatic, StaticCallback<PhrasePrefixQueryFn, 4>},
              {"rangeQuery", MemberDef::kStatic, StaticCallback<RangeQueryFn, 7>},
              {"regexQuery", MemberDef::kStatic, StaticCallback<RegexQueryFn, 3>},
              {"termQuery", MemberDef::kStatic, StaticCallback<TermQueryFn, 4>},
              {"termSetQuery", MemberDef::kStatic, StaticCallback<TermSetQueryFn, 3>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeQueryClass);

}  // namespace
}  // namespace quarnel::js

// Query class: static constructors of engine queries, the score explanation
// of one document and the debug text.
#include "query.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "explanation.h"
#include "index.h"
#include "lib.h"
#include "query/all_query.h"
#include "query/boolean_query/boolean_query.h"
#include "query/phrase_query/phrase_prefix_query.h"
#include "query/phrase_query/phrase_query.h"
#include "query/term_query.h"
#include "schema.h"
#include "searcher.h"

namespace quarnel::js {

// Gives JavaScript the Query class, whose static functions turn script values into engine queries
// and whose instances can explain a document's score or print themselves. A static function
// converts its arguments, stops at the first conversion that fails, builds the engine query and
// hands it to NewQuery, which stores it in a QueryPayload. The combining functions read existing
// Query objects and pass on what box_clone() returns, so the argument objects keep their own
// payloads. A wrapped query is const, so its settings must be made before NewQuery. MakeQueryClass
// ties the functions to their script names.
const ClassInfo kQueryClass = MakeClassInfo("Query");

JsResult<napi_value> NewQuery(napi_env env, std::unique_ptr<Query> query) {
  return NewInstance(env, std::make_unique<QueryPayload>(QueryPayload{std::shared_ptr<const Query>(std::move(query))}));
}

namespace {

JsResult<napi_value> AllQueryFn(napi_env env, CallArgs&) {
  return NewQuery(env, std::make_unique<AllQuery>());
}

JsResult<napi_value> TermQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(std::string field, ToString(env, args[1]));
  // With the fourth argument absent, "position" stays and the chain below maps it to
  // kWithFreqsAndPositions.
  std::string index_option = "position";
  if (!args.absent(3)) {
    JS_ASSIGN(index_option, ToString(env, args[3]));
  }
  JS_ASSIGN(Term term, ConvertTerm(env, *schema->schema, field, args[2]));
  // Every path that reaches the return sets this: the match is exact, so "Freq" ends in the error
  // branch. The check runs after ConvertTerm, so a bad field or value is reported ahead of a bad
  // option.
  RecordOption option;
  if (index_option == "position") option = RecordOption::kWithFreqsAndPositions;
  else if (index_option == "freq") option = RecordOption::kWithFreqs;
  else if (index_option == "basic") option = RecordOption::kBasic;
  else return JsError::InvalidArg("Invalid index option, valid choices are: 'basic', 'freq' and 'position'");
  return NewQuery(env, std::make_unique<TermQuery>(std::move(term), option));
}

// The field lookup, then word i converted to a term at offset i.
JsResult<PhraseTerms> PhraseWords(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(std::string field, ToString(env, args[1]));
  // Checked before the words are looked at, so an unknown field is reported even when the word
  // list is empty.
  if (!schema->schema->find_field(field)) {
    return JsError::InvalidArg("Field '" + field + "' is not defined in the schema.");
  }
  // Words are coerced to terms, so holes are refused, and nothing is sized
  // by the array's length before its words are read.
  JS_ASSIGN(uint32_t len, ArrayLength(env, args[2]));
  if (len == 0) return JsError::InvalidArg("words must not be empty.");
  PhraseTerms terms;
  // The words "big", "red", "car" give the pairs (0, big), (1, red), (2, car), so offsets have no
  // gaps. A word that fails to convert ends the call, and no partial phrase is returned.
  for (uint32_t i = 0; i < len; ++i) {
    JS_ASSIGN(napi_value word, ArrayElementNoHole(env, args[2], i, "words"));
    JS_ASSIGN(Term term, ConvertTerm(env, *schema->schema, field, word));
    terms.emplace_back(i, std::move(term));
  }
  return terms;
}

JsResult<napi_value> PhraseQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(PhraseTerms terms, PhraseWords(env, args));
  // The slop is 0 when the fourth argument is absent. It is converted after the words, so errors
  // in the words come first.
  uint32_t slop = 0;
  if (!args.absent(3)) {
    JS_ASSIGN(slop, ToUint32(env, args[3]));
  }
  // Create can refuse the terms, which ends the call with an error. It yields the query by value,
  // hence the move to the heap below.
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
  // Has to happen here, while the query is still a mutable local; after NewQuery it is reachable
  // only as const.
  query.set_max_expansions(max_expansions);
  return NewQuery(env, std::make_unique<PhrasePrefixQuery>(std::move(query)));
}

// A missing or undefined property reads as absent.
JsResult<std::optional<napi_value>> Property(napi_env env, napi_value object, const char* key) {
  napi_value v;
  napi_status s = napi_get_named_property(env, object, key, &v);
  if (s != napi_ok) return JsError::FromStatus(s, std::string("Failed to read the property `") + key + "`");
  napi_valuetype t;
  napi_typeof(env, v, &t);
  // Only undefined counts as absent. A null value is passed on, and the caller's conversion
  // decides what becomes of it.
  if (t == napi_undefined) return std::optional<napi_value>();
  return std::optional<napi_value>(v);
}

JsResult<napi_value> BooleanQueryFn(napi_env env, CallArgs& args) {
  auto clause = [&](napi_value item) -> JsResult<BooleanQuery::Clause> {
    // The order of these reads fixes which error wins: an item with neither property is reported
    // as missing 'occur'.
    JS_ASSIGN(std::optional<napi_value> occur_value, Property(env, item, "occur"));
    if (!occur_value) return JsError::InvalidArg("Missing 'occur' field in subquery");
    JS_ASSIGN(std::optional<napi_value> query_value, Property(env, item, "query"));
    if (!query_value) return JsError::InvalidArg("Missing 'query' field in subquery");
    JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, *query_value));
    JS_ASSIGN(uint32_t occur_number, ToUint32(env, *occur_value));
    // The uint32 conversion reads NaN and 2^32 as 0 (Must): only the exact
    // numbers count.
    JS_ASSIGN(double exact, ToDouble(env, *occur_value));
    // For 1.5 the integer is 1 but the exact value differs, so it becomes 3, which has no case and
    // falls to the error. NaN differs from every number, itself included, and is refused the same
    // way.
    if (exact != static_cast<double>(occur_number)) occur_number = 3;
    Occur occur;
    switch (occur_number) {
      case 0: occur = Occur::kMust; break;
      case 1: occur = Occur::kShould; break;
      case 2: occur = Occur::kMustNot; break;
      default:
        return JsError::InvalidArg("Invalid occur value, must be 0 (Must), 1 (Should), or 2 (MustNot)");
    }
    // A clause needs a query of its own to hold, while the payload's tree is const and shared, so
    // the clone is handed over.
    return BooleanQuery::Clause(occur, query->query->box_clone());
  };
  JS_ASSIGN(std::vector<BooleanQuery::Clause> clauses,
            ConvertArray<BooleanQuery::Clause>(env, args[0], clause));
  return NewQuery(env, std::make_unique<BooleanQuery>(std::move(clauses)));
}

JsResult<napi_value> DisjunctionMaxQueryFn(napi_env env, CallArgs& args) {
  auto disjunct = [&](napi_value item) -> JsResult<std::unique_ptr<Query>> {
    JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, item));
    return query->query->box_clone();
  };
  JS_ASSIGN(std::vector<std::unique_ptr<Query>> disjuncts,
            ConvertArray<std::unique_ptr<Query>>(env, args[0], disjunct));
  // Zero applies when the second argument is absent. The value is read as a double and narrowed to
  // float only when the query is built.
  double tie_breaker = 0.0;
  if (!args.absent(1)) {
    JS_ASSIGN(tie_breaker, ToDouble(env, args[1]));
  }
  return NewQuery(env, std::make_unique<DisjunctionMaxQuery>(std::move(disjuncts),
                                                             static_cast<float>(tie_breaker)));
}

JsResult<napi_value> BoostQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  // There is no default here, unlike the tie breaker above: the second argument goes straight to
  // the conversion.
  JS_ASSIGN(double boost, ToDouble(env, args[1]));
  return NewQuery(env, std::make_unique<BoostQuery>(query->query->box_clone(), static_cast<float>(boost)));
}

JsResult<napi_value> ConstScoreQueryFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  JS_ASSIGN(double score, ToDouble(env, args[1]));
  return NewQuery(env, std::make_unique<ConstScoreQuery>(query->query->box_clone(), static_cast<float>(score)));
}

// Constructors whose engine queries this build does not have yet: present
// so that the class has its full member list, failing when called.
JsResult<napi_value> TermLevelQueryUnavailable(napi_env, CallArgs&) {
  // Fails without reading its arguments, so even wrong ones give this same message.
  return JsError::Generic("This query is not available in this build");
}

JsResult<napi_value> Explain(napi_env env, QueryPayload& self, CallArgs& args) {
  JS_ASSIGN(SearcherPayload * searcher, ToPayload<SearcherPayload>(env, args[0]));
  JS_ASSIGN(DocAddress address, ToDocAddress(env, args[1]));
  // An engine failure ends the call here, so NewExplanation only ever receives a finished
  // explanation.
  ENGINE_ASSIGN(Explanation explanation, self.query->explain(*searcher->searcher, address));
  return NewExplanation(env, std::move(explanation));
}

JsResult<napi_value> ToStringMethod(napi_env env, QueryPayload& self, CallArgs&) {
  return MakeString(env, "Query(" + self.query->DebugString() + ")");
}

ClassDef MakeQueryClass() {
  using P = QueryPayload;
  // The null second entry means there is no constructor callback; instances come from NewQuery.
  // For the working functions the last template number equals the arguments they read: termQuery
  // reads args[0] to args[3] and is given 4. Change both together.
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
              {"fuzzyTermQuery", MemberDef::kStatic, StaticCallback<TermLevelQueryUnavailable, 6>},
              {"moreLikeThisQuery", MemberDef::kStatic, StaticCallback<TermLevelQueryUnavailable, 9>},
              {"phraseQuery", MemberDef::kStatic, StaticCallback<PhraseQueryFn, 4>},
              {"phrasePrefixQuery", MemberDef::kStatic, StaticCallback<PhrasePrefixQueryFn, 4>},
              {"rangeQuery", MemberDef::kStatic, StaticCallback<TermLevelQueryUnavailable, 7>},
              {"regexQuery", MemberDef::kStatic, StaticCallback<TermLevelQueryUnavailable, 3>},
              {"termQuery", MemberDef::kStatic, StaticCallback<TermQueryFn, 4>},
              {"termSetQuery", MemberDef::kStatic, StaticCallback<TermLevelQueryUnavailable, 3>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeQueryClass);

}  // namespace
}  // namespace quarnel::js

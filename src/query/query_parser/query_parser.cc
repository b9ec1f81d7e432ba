/*
 * Turns query text into an engine query in three steps: the grammar parser gives a UserInputAst,
 * LogicalAstBuilder resolves it against the schema into a LogicalAst, and to_query maps that tree
 * node by node onto query objects. The builder reports a problem by adding to a shared error list
 * and returning nothing for that part, so the walk goes on and the rest of the tree survives.
 * parse_query then refuses the whole text if the list holds anything, while parse_query_lenient
 * returns whatever was built together with the list. Leaf count, cap flag and analyzer cache
 * belong to one builder and so to one walk.
 */
#include "query/query_parser/query_parser.h"

#include <cmath>
#include <map>
#include <string>

#include "common/base64.h"
#include "query/all_query.h"
#include "query/boolean_query/boolean_query.h"
#include "query/fuzzy_query.h"
#include "query/phrase_query/phrase_prefix_query.h"
#include "query/phrase_query/phrase_query.h"
#include "query/range_query.h"
#include "query/term_query.h"
#include "query/term_set_query.h"
#include "query_grammar/query_grammar.h"
#include "schema/datetime.h"
#include "schema/facet.h"
#include "schema/ip_addr.h"
#include "schema/text_parse.h"

namespace quarnel {

namespace {

// Boost factors this close to 1 leave the tree without a boost node.
constexpr float kBoostEpsilon = 0x1p-23f;

// The comparison is strict. 1 + 2^-23, the next float above 1, differs by exactly kBoostEpsilon
// and keeps its boost node, while 1 - 2^-24, the next float below 1, counts as neutral.
bool IsNeutralBoost(float f) { return std::abs(f - 1.0f) < kBoostEpsilon; }

}  // namespace

// One walk over a grammar tree, collecting errors as it goes.
class LogicalAstBuilder {
 public:
  // Keeps references to the parser, its schema and the caller's error list, so all three must
  // outlive the builder. build_logical_ast uses it as a temporary within one statement.
  LogicalAstBuilder(const QueryParser& parser, std::vector<QueryParserError>& errors)
      : p_(parser), schema_(*parser.schema_), errors_(errors) {}

  // Returns nothing when no part of the tree could be converted or when the text held nothing to
  // search for; the error list tells the two apart. A result may come together with errors, and
  // the caller decides whether it still counts.
  std::optional<LogicalAst> Build(const UserInputAst& ast) {
    std::optional<LogicalAst> result = Convert(ast);
    if (result && OnlyExclusions(*result)) {
      // "-a" alone has nothing to subtract from. The error makes parse_query refuse it; the
      // match-all member added below lets parse_query_lenient still run it as "everything except
      // a".
      errors_.push_back(QueryParserError::AllButQueryForbidden());
      // The new member has to go into the clause under any boosts: a boost node holds exactly one
      // child and no occurs, so adding to it would break that layout. OnlyExclusions has just
      // shown that the chain ends in a non-empty clause.
      LogicalAst* clause = &*result;
      while (clause->kind() == LogicalAst::Kind::kBoost) clause = &clause->children()[0];
      LogicalLiteral all;
      all.kind = LogicalLiteral::Kind::kAll;
      clause->add_member(Occur::kShould, LogicalAst::Leaf(std::move(all)));
    }
    return result;
  }

 private:
  // Looks through boosts, so a boosted "(-a -b)" counts as well as a plain one. The test covers
  // the top clause's own members and does not descend into them.
  static bool OnlyExclusions(const LogicalAst& ast) {
    const LogicalAst* a = &ast;
    while (a->kind() == LogicalAst::Kind::kBoost) a = &a->children()[0];
    // An empty clause must answer false here, since the loop below would find no counterexample
    // and report true.
    if (a->kind() != LogicalAst::Kind::kClause || a->children().empty()) return false;
    for (Occur o : a->occurs()) {
      if (o != Occur::kMustNot) return false;
    }
    return true;
  }

  Occur DefaultOccur() const { return p_.conjunction_by_default_ ? Occur::kMust : Occur::kShould; }

  // Recursive step for one grammar node. Nothing returned means the node contributes nothing,
  // either because it failed and was reported or because it was empty, and the parent leaves it
  // out.
  std::optional<LogicalAst> Convert(const UserInputAst& ast) {
    switch (ast.kind()) {
      case UserInputAst::Kind::kBoost: {
        std::optional<LogicalAst> inner = Convert(ast.boosted());
        if (!inner) return std::nullopt;
        const float factor = static_cast<float>(ast.boost());
        // The neutral test runs on the float value, after narrowing, because that is the value the
        // boost node would store.
        if (IsNeutralBoost(factor)) return inner;
        return LogicalAst::Boost(std::move(*inner), factor);
      }
      case UserInputAst::Kind::kClause: {
        LogicalAst clause;
        for (size_t i = 0; i < ast.children().size(); ++i) {
          std::optional<LogicalAst> child = Convert(ast.children()[i]);
          // A dropped child does not sink its siblings: if "a" converts and "b" gives no tokens,
          // the clause is just "a".
          if (!child) continue;
          // occurs and children of the grammar clause run in parallel, so both are read with the
          // same index. An unset occur takes the parser's default: "a b" becomes two required
          // members when conjunction_by_default_ is set, otherwise two optional ones.
          const Occur occur = ast.occurs()[i].value_or(DefaultOccur());
          // A child that is itself excluded must not be lifted: in "a NOT (NOT b)" moving the
          // inner member up would turn it into a plain exclusion of b, which means something else.
          if (occur != Occur::kMustNot && OnlyExclusions(*child) && child->kind() == LogicalAst::Kind::kClause) {
            // "a AND NOT b", "a OR NOT b", "a OR -b": a required or optional
            // clause of exclusions alone would match nothing; its exclusions
            // belong to this clause (so "a OR NOT b" reads as "a -b").
            for (LogicalAst& excluded : child->children()) clause.add_member(Occur::kMustNot, std::move(excluded));
            // The child's members have been moved out by now, so the emptied clause must not be
            // added as well.
            continue;
          }
          clause.add_member(occur, std::move(*child));
        }
        // Giving back nothing rather than an empty clause lets the removal carry upward through
        // nested clauses and boosts.
        if (clause.children().empty()) return std::nullopt;
        return clause;
      }
      case UserInputAst::Kind::kLeaf:
        return ConvertLeaf(ast.leaf());
    }
    return std::nullopt;
  }

  void Fail(QueryParserError e) { errors_.push_back(std::move(e)); }

  // Counts a leaf against the clause cap; false once the cap is passed.
  bool TakeLeaf() {
    // The cap counts leaves, not words typed: one word without a field name costs a leaf for each
    // default field it converts for, so with three such fields it uses three. A JSON field can
    // cost two, one for the typed value and one for the text.
    if (leaves_ >= kMaxQueryClauses) {
      if (!cap_reported_) {
        Fail(QueryParserError::Unsupported("The query has more than " + std::to_string(kMaxQueryClauses) +
                                           " clauses after expansion over the default fields"));
        // Keeps the message to one per walk, and also makes ConvertLeaf return at once for all
        // later leaves, so they cost no parsing or analysis.
        cap_reported_ = true;
      }
      return false;
    }
    ++leaves_;
    return true;
  }

  // Leaves made during the walk pass through here to be counted. The match-all that Build adds
  // afterwards calls LogicalAst::Leaf directly, so it can't be refused when the cap is already
  // used up.
  std::optional<LogicalAst> Leaf(LogicalLiteral literal) {
    if (!TakeLeaf()) return std::nullopt;
    return LogicalAst::Leaf(std::move(literal));
  }

  std::optional<LogicalAst> TermLeaf(Term term) {
    LogicalLiteral l;
    l.kind = LogicalLiteral::Kind::kTerm;
    l.term = std::move(term);
    return Leaf(std::move(l));
  }

  // A field and the JSON path after its name.
  struct Resolved {
    Field field;
    // Empty when the name is just a field. Resolve does not check that the field can take a path,
    // so callers must refuse a non-empty path on a field that is not JSON.
    std::string path;
  };

  std::optional<Resolved> Resolve(const std::string& name) {
    auto r = schema_.resolve_field_path(name);
    if (!r) {
      Fail(QueryParserError::FieldDoesNotExist(name));
      return std::nullopt;
    }
    return Resolved{r->first, std::move(r->second)};
  }

  std::optional<LogicalAst> ConvertLeaf(const UserInputLeaf& leaf) {
    if (cap_reported_) return std::nullopt;  // past the clause cap nothing more is added
    switch (leaf.kind) {
      case UserInputLeaf::Kind::kAll: {
        LogicalLiteral all;
        all.kind = LogicalLiteral::Kind::kAll;
        return Leaf(std::move(all));
      }
      case UserInputLeaf::Kind::kExists:
        Fail(QueryParserError::Unsupported("Field existence queries are not supported by the query parser: " +
                                           QuotedDebug(*leaf.field_name)));
        return std::nullopt;
      case UserInputLeaf::Kind::kLiteral:
        return ConvertLiteral(leaf.literal);
      case UserInputLeaf::Kind::kRange:
        return ConvertRange(leaf);
      case UserInputLeaf::Kind::kSet:
        return ConvertSet(leaf);
    }
    return std::nullopt;
  }

  // With a field name the literal is converted for that field alone; without one it is tried on
  // each default field and the results are joined.
  std::optional<LogicalAst> ConvertLiteral(const UserInputLiteral& lit) {
    if (lit.field_name) {
      auto r = Resolve(*lit.field_name);
      if (!r) return std::nullopt;
      if (!r->path.empty() && schema_.entry(r->field).type.kind() != FieldKind::kJsonObject) {
        Fail(QueryParserError::FieldDoesNotExist(schema_.name(r->field) + "." + r->path));
        return std::nullopt;
      }
      return ForField(r->field, r->path, lit);
    }
    if (p_.default_fields_.empty()) {
      Fail(QueryParserError::NoDefaultFieldDeclared());
      return std::nullopt;
    }
    std::vector<LogicalAst> per_field;
    for (Field f : p_.default_fields_) {
      // A field that can't take the text adds its error but doesn't stop the others. For "abc"
      // over a text field and a u64 field, the u64 field reports a bad integer and the text field
      // still gives a leaf, which parse_query_lenient can use.
      if (auto a = ForField(f, "", lit)) per_field.push_back(std::move(*a));
    }
    if (per_field.empty()) return std::nullopt;
    if (per_field.size() == 1) return std::move(per_field[0]);
    LogicalAst clause;
    // Optional whatever the default conjunction: a match in one of the fields is enough, even when
    // separate words are all required.
    for (LogicalAst& a : per_field) clause.add_member(Occur::kShould, std::move(a));
    return clause;
  }

  // The literal converted for one field, wrapped in the field's boost.
  std::optional<LogicalAst> ForField(Field field, const std::string& path, const UserInputLiteral& lit) {
    std::optional<LogicalAst> a = ValueForField(field, path, lit);
    if (!a) return std::nullopt;
    // The field's boost sits inside any boost written in the query, since Convert wraps the latter
    // around this result. An entry for the JSON field covers both the typed and the text form at
    // once.
    auto b = p_.boosts_.find(field);
    if (b != p_.boosts_.end() && !IsNeutralBoost(b->second)) return LogicalAst::Boost(std::move(*a), b->second);
    return a;
  }

  // A single term of the field's type from a literal text (non-text types).
  std::optional<Term> TypedTerm(Field field, std::string_view text) {
    const FieldType& type = schema_.entry(field).type;
    switch (type.kind()) {
      case FieldKind::kU64: {
        IntParseError e{};
        auto v = ParseU64Text(text, &e);
        if (!v) break;
        return Term::FromFieldU64(field, *v);
      }
      case FieldKind::kI64: {
        IntParseError e{};
        auto v = ParseI64Text(text, &e);
        if (!v) break;
        return Term::FromFieldI64(field, *v);
      }
      case FieldKind::kF64:
        if (auto v = ParseF64Text(text)) return Term::FromFieldF64(field, *v);
        break;
      case FieldKind::kBool:
        if (auto v = ParseBoolText(text)) return Term::FromFieldBool(field, *v);
        break;
      case FieldKind::kDate:
        // An exact match uses the date cut to the field's precision: with a precision of seconds,
        // a time ending in :05.7 looks for the term of :05. Range bounds take another path,
        // BoundTerm, which keeps the fraction.
        if (auto v = ParseRfc3339(text)) return Term::FromFieldDate(field, v->truncate(type.date().precision));
        break;
      case FieldKind::kFacet:
        if (auto v = Facet::Parse(text)) return Term::FromFacet(field, *v);
        break;
      case FieldKind::kBytes: {
        std::vector<uint8_t> bytes;
        if (Base64Decode(text, bytes)) return Term::FromFieldBytes(field, bytes);
        break;
      }
      case FieldKind::kIpAddr:
        if (auto v = ParseIpAddr(text)) return Term::FromFieldIpAddr(field, *v);
        break;
      // Callers send text and JSON fields through an analyzer instead, so these two cases only
      // complete the switch.
      case FieldKind::kStr:
      case FieldKind::kJsonObject:
        break;
    }
    // Each failed parse above breaks out of the switch to reach this one report, so a new case
    // must either return a term or break.
    Fail(TypeError(type, text));
    return std::nullopt;
  }

  // The error of a text that does not parse as the field's type.
  static QueryParserError TypeError(const FieldType& type, std::string_view text) {
    // Parses the text again to learn the reason. Call it only with text that has already failed
    // for this type: on valid text the detail would stay at its initial value and the error would
    // say nothing useful.
    switch (type.kind()) {
      case FieldKind::kU64: {
        IntParseError e{};
        ParseU64Text(text, &e);
        return QueryParserError::ExpectedInt(e);
      }
      case FieldKind::kI64: {
        IntParseError e{};
        ParseI64Text(text, &e);
        return QueryParserError::ExpectedInt(e);
      }
      case FieldKind::kF64: return QueryParserError::ExpectedFloat(kInvalidFloatLiteral);
      case FieldKind::kBool: return QueryParserError::ExpectedBool(kInvalidBoolLiteral);
      case FieldKind::kDate: {
        std::string detail;
        ParseRfc3339(text, &detail);
        return QueryParserError::DateFormat(detail);
      }
      case FieldKind::kFacet: {
        FacetParseError e;
        Facet::Parse(text, &e);
        return QueryParserError::FacetFormat(e.message());
      }
      case FieldKind::kBytes: {
        std::vector<uint8_t> bytes;
        Base64Error e{};
        Base64Decode(text, bytes, &e);
        return QueryParserError::ExpectedBase64(e);
      }
      case FieldKind::kIpAddr: return QueryParserError::IpFormat(kInvalidIpSyntax);
      case FieldKind::kStr:
      case FieldKind::kJsonObject: break;
    }
    return QueryParserError::Unsupported("Unsupported field type");
  }

  // The field's analyzer, or an error (not indexed, unknown tokenizer).
  // Each analyzer is fetched (copied) from the registry once per walk.
  TextAnalyzer* Analyzer(Field field, const TextFieldIndexing** indexing) {
    // The out parameter is set before the checks, so it may be null when the method returns null.
    // Callers read it only after they have seen a non-null analyzer.
    const FieldEntry& entry = schema_.entry(field);
    *indexing = entry.type.text_indexing();
    if (*indexing == nullptr) {
      Fail(QueryParserError::FieldNotIndexed(entry.name));
      return nullptr;
    }
    const std::string& name = (*indexing)->tokenizer;
    auto cached = analyzers_.find(name);
    if (cached == analyzers_.end()) {
      auto analyzer = p_.tokenizers_.get(name);
      if (!analyzer) {
        Fail(QueryParserError::UnknownTokenizer(name, entry.name));
        return nullptr;
      }
      // The cache is keyed by tokenizer name, so fields with the same tokenizer share one
      // analyzer. Entries of a std::map do not move when others are inserted, which keeps pointers
      // handed out earlier valid; a hash table with open addressing or a vector would not.
      cached = analyzers_.emplace(name, std::move(*analyzer)).first;
    }
    return &cached->second;
  }

  // Text tokens as terms: each token's text appended to a copy of `base`.
  static std::vector<std::pair<size_t, Term>> Tokens(TextAnalyzer& analyzer, std::string_view text,
                                                     const Term& base, bool json) {
    // `base` already carries the field and, for JSON, the path, so appending the token completes
    // the term. Positions are kept as the analyzer gives them, gaps included, because a phrase
    // relies on the distances between its terms.
    std::vector<std::pair<size_t, Term>> out;
    TokenStream& stream = analyzer.token_stream(text);
    while (stream.advance()) {
      const Token& t = stream.token();
      Term term = base;
      const std::string_view token_text(t.text.data(), t.text.size());
      if (json) term.append_json_str(token_text);
      else term.append_bytes(token_text);
      out.emplace_back(t.position, std::move(term));
    }
    return out;
  }

  // The tokens of a text literal as a term, a phrase or nothing.
  std::optional<LogicalAst> TextLeaf(Field field, std::vector<std::pair<size_t, Term>> tokens,
                                     const UserInputLiteral& lit, const TextFieldIndexing& indexing) {
    const std::string& name = schema_.name(field);
    // This test must come before the general prefix check further down, which would refuse "word*"
    // for having fewer than two terms. Quoted text and words that the analyzer splits into several
    // tokens skip it.
    if (p_.lucene_syntax_ && lit.delimiter == Delimiter::kNone && tokens.size() == 1 &&
        (lit.prefix || lit.slop > 0)) {
      // One word: "word*" is a prefix, "word~N" a fuzzy term.
      if (!lit.prefix && lit.slop > 2) {
        Fail(QueryParserError::Unsupported("The fuzzy distance of '" + lit.text + "~" + std::to_string(lit.slop) +
                                           "' is not allowed: choose 0, 1 or 2"));
        return std::nullopt;
      }
      LogicalLiteral fuzzy;
      fuzzy.kind = LogicalLiteral::Kind::kFuzzy;
      fuzzy.term = std::move(tokens[0].second);
      // With a prefix the distance is forced to 0 and any slop is ignored. Otherwise slop has been
      // limited to 0..2 above, so the narrowing cast can't lose anything.
      fuzzy.distance = lit.prefix ? 0 : static_cast<uint8_t>(lit.slop);
      fuzzy.term_prefix = lit.prefix;
      return Leaf(std::move(fuzzy));
    }
    // The token count decides, not the quotes: an unquoted word that the analyzer cuts in two, as
    // many do with "wi-fi", also becomes a phrase and needs positions in the index.
    if (tokens.size() >= 2) {
      if (!HasPositions(indexing.record)) {
        Fail(QueryParserError::FieldDoesNotHavePositionsIndexed(name));
        return std::nullopt;
      }
      LogicalLiteral phrase;
      phrase.kind = LogicalLiteral::Kind::kPhrase;
      phrase.phrase = std::move(tokens);
      phrase.slop = lit.slop;
      phrase.prefix = lit.prefix;
      return Leaf(std::move(phrase));
    }
    if (lit.prefix) {
      Fail(QueryParserError::PhrasePrefixRequiresAtLeastTwoTerms(lit.text, indexing.tokenizer));
      return std::nullopt;
    }
    // Text without tokens, such as punctuation alone under many tokenizers, is not an error. It
    // simply adds nothing to the query.
    if (tokens.empty()) return std::nullopt;
    return TermLeaf(std::move(tokens[0].second));
  }

  // "/pattern/": a regular-expression query over a text field's terms.
  std::optional<LogicalAst> RegexLeaf(Field field, const std::string& path, const UserInputLiteral& lit) {
    const FieldEntry& entry = schema_.entry(field);
    if (entry.type.kind() != FieldKind::kStr || !path.empty()) {
      Fail(QueryParserError::Unsupported("Regular expression queries need a text field: " +
                                         QuotedDebug(path.empty() ? entry.name : entry.name + "." + path)));
      return std::nullopt;
    }
    auto compiled = automaton::Regex::Compile(lit.text);
    if (!compiled.ok()) {
      Fail(QueryParserError::Unsupported("RegexQueryError: " + compiled.error().detail()));
      return std::nullopt;
    }
    LogicalLiteral regex;
    regex.kind = LogicalLiteral::Kind::kRegex;
    regex.field = field;
    regex.regex = std::move(*compiled);
    return Leaf(std::move(regex));
  }

  std::optional<LogicalAst> ValueForField(Field field, const std::string& path, const UserInputLiteral& lit) {
    const FieldEntry& entry = schema_.entry(field);
    if (!entry.type.is_indexed()) {
      Fail(QueryParserError::FieldNotIndexed(entry.name));
      return std::nullopt;
    }
    // Comes before the switch on the type, so that "/12/" on a numeric field is reported as a
    // misplaced regular expression and not as a bad integer.
    if (lit.delimiter == Delimiter::kSlashes) return RegexLeaf(field, path, lit);
    switch (entry.type.kind()) {
      case FieldKind::kStr: {
        const TextFieldIndexing* indexing = nullptr;
        auto analyzer = Analyzer(field, &indexing);
        if (!analyzer) return std::nullopt;
        return TextLeaf(field, Tokens(*analyzer, lit.text, Term::FromFieldText(field, ""), false), lit,
                        *indexing);
      }
      case FieldKind::kJsonObject: {
        const TextFieldIndexing* indexing = nullptr;
        auto analyzer = Analyzer(field, &indexing);
        if (!analyzer) return std::nullopt;
        auto base = Term::FromFieldJsonPath(field, path, entry.type.json().expand_dots_enabled);
        if (!base.ok()) {
          Fail(QueryParserError::Unsupported(base.error().message()));
          return std::nullopt;
        }
        // A text that reads as a date, a number or a boolean may have been
        // indexed as that value: match either form.
        std::optional<LogicalAst> typed;
        // A copy, because the call below writes into its argument and *base is needed unchanged
        // for the text tokens.
        Term typed_term = *base;
        // A prefix is matched as text only. Without one, "true" gives both the boolean term and
        // the text term "true", joined below as alternatives.
        if (!lit.prefix && AppendJsonTypedLeafFromText(typed_term, lit.text, true)) {
          typed = TermLeaf(std::move(typed_term));
        }
        std::optional<LogicalAst> text =
            TextLeaf(field, Tokens(*analyzer, lit.text, *base, true), lit, *indexing);
        if (typed && text) {
          LogicalAst either;
          either.add_member(Occur::kShould, std::move(*typed));
          either.add_member(Occur::kShould, std::move(*text));
          return either;
        }
        // At most one form is left here. If neither is, the result is empty, and any failure has
        // already been reported by TextLeaf or Leaf.
        return typed ? std::move(typed) : std::move(text);
      }
      default: {
        auto term = TypedTerm(field, lit.text);
        if (!term) return std::nullopt;
        return TermLeaf(std::move(*term));
      }
    }
  }

  // A range bound as a term of the field's type; text bounds must give
  // exactly one token. Dates stay exact (not truncated to the field's
  // precision nor to seconds), so that a bound with a fraction of a second
  // neither admits nor drops the whole second it lies in.
  std::optional<Term> BoundTerm(Field field, const std::string& path, const std::string& text) {
    const FieldEntry& entry = schema_.entry(field);
    if (entry.type.kind() == FieldKind::kDate) {
      if (auto v = ParseRfc3339(text)) return Term::FromFieldDateInstant(field, *v);
      Fail(TypeError(entry.type, text));
      return std::nullopt;
    }
    if (entry.type.kind() != FieldKind::kStr && entry.type.kind() != FieldKind::kJsonObject) {
      return TypedTerm(field, text);
    }
    const TextFieldIndexing* indexing = nullptr;
    auto analyzer = Analyzer(field, &indexing);
    if (!analyzer) return std::nullopt;
    Term base = Term::FromFieldText(field, "");
    const bool json = entry.type.kind() == FieldKind::kJsonObject;
    if (json) {
      auto b = Term::FromFieldJsonPath(field, path, entry.type.json().expand_dots_enabled);
      if (!b.ok()) {
        Fail(QueryParserError::Unsupported(b.error().message()));
        return std::nullopt;
      }
      base = std::move(*b);
      Term typed = base;
      // A range end is a single term, so unlike a literal it can't stand for both forms: the typed
      // reading wins and text is the fallback. "[5 TO 10]" on a JSON path therefore gets numeric
      // bounds.
      if (AppendJsonTypedLeafFromText(typed, text, /*truncate_date=*/false)) return typed;
    }
    auto tokens = Tokens(*analyzer, text, base, json);
    if (tokens.size() != 1) {
      Fail(QueryParserError::Unsupported("Range query boundary cannot have multiple tokens: " +
                                         QuotedDebug(text) + " [" + indexing->tokenizer + "]."));
      return std::nullopt;
    }
    return std::move(tokens[0].second);
  }

  std::optional<LogicalAst> ConvertRange(const UserInputLeaf& leaf) {
    if (!leaf.field_name) {
      Fail(QueryParserError::Unsupported("Range query need to target a specific field."));
      return std::nullopt;
    }
    auto r = Resolve(*leaf.field_name);
    if (!r) return std::nullopt;
    const FieldEntry& entry = schema_.entry(r->field);
    if (!r->path.empty() && entry.type.kind() != FieldKind::kJsonObject) {
      Fail(QueryParserError::Unsupported("Json path is not supported for field " + QuotedDebug(entry.name)));
      return std::nullopt;
    }
    if (!entry.type.is_indexed()) {
      Fail(QueryParserError::FieldNotIndexed(entry.name));
      return std::nullopt;
    }
    LogicalLiteral range;
    range.kind = LogicalLiteral::Kind::kRange;
    range.field = r->field;
    range.field_kind = entry.type.kind();
    // Separates an end that failed from one left open, since both leave the optional bound empty.
    // Without it "[abc TO 5]" on a u64 field would pass as "[* TO 5]" and match too much.
    bool failed = false;
    auto bound = [&](const UserInputBound& b, std::optional<LogicalBound>& out) {
      if (b.kind == UserInputBound::Kind::kUnbounded) return;
      auto term = BoundTerm(r->field, r->path, b.text);
      if (!term) {
        failed = true;
        return;
      }
      out = LogicalBound{std::move(*term), b.kind == UserInputBound::Kind::kInclusive};
    };
    bound(leaf.lower, range.lower);
    // The upper end is converted even if the lower one failed, so that one pass reports the errors
    // of both.
    bound(leaf.upper, range.upper);
    if (failed) return std::nullopt;
    // Two unbounded ends ("[* TO *]") make a range query all the same: it
    // fails when it runs ("At least one bound must be set"), as the range
    // query built from constructors does.
    return Leaf(std::move(range));
  }

  std::optional<LogicalAst> ConvertSet(const UserInputLeaf& leaf) {
    if (!leaf.field_name) {
      Fail(QueryParserError::Unsupported("Set query need to target a specific field."));
      return std::nullopt;
    }
    auto r = Resolve(*leaf.field_name);
    if (!r) return std::nullopt;
    const FieldEntry& entry = schema_.entry(r->field);
    if (!r->path.empty() && entry.type.kind() != FieldKind::kJsonObject) {
      Fail(QueryParserError::FieldDoesNotExist(entry.name + "." + r->path));
      return std::nullopt;
    }
    if (!entry.type.is_indexed()) {
      Fail(QueryParserError::FieldNotIndexed(entry.name));
      return std::nullopt;
    }
    LogicalLiteral set;
    set.kind = LogicalLiteral::Kind::kSet;
    bool failed = false;
    // However many elements it has, the whole set counts as one leaf against the clause cap. A bad
    // value only sets `failed`, so the errors of later elements are collected too.
    for (const std::string& element : leaf.elements) {
      if (entry.type.kind() == FieldKind::kStr || entry.type.kind() == FieldKind::kJsonObject) {
        const TextFieldIndexing* indexing = nullptr;
        auto analyzer = Analyzer(r->field, &indexing);
        if (!analyzer) return std::nullopt;
        const bool json = entry.type.kind() == FieldKind::kJsonObject;
        Term base = Term::FromFieldText(r->field, "");
        if (json) {
          auto b = Term::FromFieldJsonPath(r->field, r->path, entry.type.json().expand_dots_enabled);
          if (!b.ok()) {
            Fail(QueryParserError::Unsupported(b.error().message()));
            return std::nullopt;
          }
          base = std::move(*b);
          Term typed = base;
          // As with a literal, a JSON element may stand for a value and for text, so both terms go
          // into the set: "12" adds the number and the token.
          if (AppendJsonTypedLeafFromText(typed, element, true)) set.set.push_back(std::move(typed));
        }
        // Every token becomes a member of its own and its position is dropped. An element "new
        // york" split in two thus matches documents with either word, not the phrase.
        for (auto& [pos, term] : Tokens(*analyzer, element, base, json)) set.set.push_back(std::move(term));
      } else if (auto term = TypedTerm(r->field, element)) {
        set.set.push_back(std::move(*term));
      } else {
        failed = true;
      }
    }
    if (failed) return std::nullopt;
    return Leaf(std::move(set));
  }

  const QueryParser& p_;
  const Schema& schema_;
  std::vector<QueryParserError>& errors_;
  // Leaves accepted so far in this walk; TakeLeaf alone changes it, and it never exceeds
  // kMaxQueryClauses.
  size_t leaves_ = 0;
  bool cap_reported_ = false;
  std::map<std::string, TextAnalyzer, std::less<>> analyzers_;
};

QueryParser::QueryParser(std::shared_ptr<const Schema> schema, std::vector<Field> default_fields,
                         const TokenizerManager& tokenizers)
    : schema_(std::move(schema)), default_fields_(std::move(default_fields)), tokenizers_(tokenizers) {}

// New errors are appended and earlier entries stay, which parse_query_lenient relies on to keep
// grammar errors first. Each call starts with a fresh builder, so the cap applies to each query
// separately.
std::optional<LogicalAst> QueryParser::build_logical_ast(const UserInputAst& ast,
                                                         std::vector<QueryParserError>& errors) const {
  return LogicalAstBuilder(*this, errors).Build(ast);
}

// Recurses over the tree and never returns null: what can't be expressed becomes an EmptyQuery. It
// reports no errors, so anything the user should hear about must be caught while the tree is
// built.
std::unique_ptr<Query> QueryParser::to_query(const LogicalAst& ast) const {
  switch (ast.kind()) {
    case LogicalAst::Kind::kClause: {
      std::vector<BooleanQuery::Clause> clauses;
      clauses.reserve(ast.children().size());
      for (size_t i = 0; i < ast.children().size(); ++i) {
        clauses.emplace_back(ast.occurs()[i], to_query(ast.children()[i]));
      }
      return std::make_unique<BooleanQuery>(std::move(clauses));
    }
    case LogicalAst::Kind::kBoost:
      return std::make_unique<BoostQuery>(to_query(ast.children()[0]), ast.boost());
    case LogicalAst::Kind::kLeaf:
      break;
  }
  const LogicalLiteral& leaf = ast.leaf();
  switch (leaf.kind) {
    case LogicalLiteral::Kind::kTerm: {
      // A field's fuzzy setting applies to single-term leaves only; terms inside phrases, sets and
      // ranges stay exact. An explicit "word~1" has its own leaf kind and uses the distance from
      // the query text instead.
      auto fuzzy = fuzzy_.find(leaf.term.field());
      if (fuzzy != fuzzy_.end()) {
        const FuzzySetting& f = fuzzy->second;
        return std::make_unique<FuzzyTermQuery>(leaf.term, f.distance, f.transposition_cost_one, f.prefix);
      }
      return std::make_unique<TermQuery>(leaf.term, RecordOption::kWithFreqs);
    }
    case LogicalLiteral::Kind::kAll:
      return std::make_unique<AllQuery>();
    case LogicalLiteral::Kind::kFuzzy:
      // The fixed `true` makes swapping two neighbouring letters cost one edit, so "hte~1" reaches
      // "the", which would otherwise need distance 2.
      return std::make_unique<FuzzyTermQuery>(leaf.term, leaf.distance, true, leaf.term_prefix);
    case LogicalLiteral::Kind::kRegex:
      return std::make_unique<RegexQuery>(leaf.regex, leaf.field);
    case LogicalLiteral::Kind::kRange: {
      auto bound = [](const std::optional<LogicalBound>& b) {
        if (!b) return TermBound::Unbounded();
        return b->inclusive ? TermBound::Included(b->term) : TermBound::Excluded(b->term);
      };
      return std::make_unique<RangeQuery>(leaf.field, bound(leaf.lower), bound(leaf.upper));
    }
    case LogicalLiteral::Kind::kSet:
      return std::make_unique<TermSetQuery>(leaf.set);
    case LogicalLiteral::Kind::kPhrase: {
      PhraseTerms terms;
      terms.reserve(leaf.phrase.size());
      for (const auto& [position, term] : leaf.phrase) terms.emplace_back(static_cast<uint32_t>(position), term);
      // Both constructors only refuse fewer than two terms or terms of
      // several fields, which a phrase leaf never has.
      if (leaf.prefix) {
        auto q = PhrasePrefixQuery::Create(std::move(terms));
        if (q.ok()) return std::make_unique<PhrasePrefixQuery>(std::move(q).value());
      } else {
        auto q = PhraseQuery::Create(std::move(terms), leaf.slop);
        if (q.ok()) return std::make_unique<PhraseQuery>(std::move(q).value());
      }
      break;
    }
  }
  // Reached when a phrase constructor refuses its terms, or for a leaf kind not handled above.
  return std::make_unique<EmptyQuery>();
}

GrammarOptions QueryParser::grammar_options() const {
  GrammarOptions options;
  options.regex_literals = lucene_syntax_;
  return options;
}

// Yields either a query or an error, never both: on failure the query is null and only the first
// error in walk order is returned. Text that is valid but leaves nothing to search for gives an
// EmptyQuery without an error.
ParsedQuery QueryParser::parse_query(std::string_view text) const {
  std::optional<UserInputAst> ast = ParseQueryStrict(text, grammar_options());
  if (!ast) return {nullptr, QueryParserError::Syntax(std::string(text))};
  std::vector<QueryParserError> errors;
  std::optional<LogicalAst> logical = build_logical_ast(*ast, errors);
  if (!errors.empty()) return {nullptr, std::move(errors[0])};
  if (!logical) return {std::make_unique<EmptyQuery>(), std::nullopt};
  return {to_query(*logical), std::nullopt};
}

// Always returns a usable query, an EmptyQuery at worst, with all the errors found. Grammar errors
// come first, each with its position, followed by those from the schema walk.
std::pair<std::unique_ptr<Query>, std::vector<QueryParserError>> QueryParser::parse_query_lenient(
    std::string_view text) const {
  auto [ast, grammar_errors] = ParseQueryLenient(text, grammar_options());
  std::vector<QueryParserError> errors;
  for (const LenientError& e : grammar_errors) {
    errors.push_back(QueryParserError::Syntax(e.message + " at position " + std::to_string(e.position)));
  }
  std::optional<LogicalAst> logical = build_logical_ast(ast, errors);
  if (!logical) return {std::make_unique<EmptyQuery>(), std::move(errors)};
  return {to_query(*logical), std::move(errors)};
}

}  // namespace quarnel

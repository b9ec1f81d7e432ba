// The grammar rules, one set for both modes. Rules behave as ordered
// choices: an alternative that fails gives its input back, and the first
// alternative that succeeds is kept (no later retry of an earlier choice).
//
// Every problem a rule meets goes to the error sink. Strict parsing has no
// use for a problem: the rule fails, and the choice above it goes on with
// its next alternative (or fails in turn). Lenient parsing records the
// problem and the rule recovers: it keeps what it read, or skips what it
// could not, and goes on. The few places where the two read differently are
// marked where they are.
#include "query_grammar/query_grammar.h"

#include <cmath>
#include <initializer_list>

#include "query_grammar/grammar_chars.h"
#include "query_grammar/query_combine.h"
#include "query_grammar/query_lexer.h"

namespace quarnel {
namespace {

using grammar::BoolOp;
using grammar::CodePoint;
using grammar::DelimitedRead;
using grammar::Element;
using grammar::IsRelaxedStop;
using grammar::IsReservedWord;
using grammar::IsWordEnd;
using grammar::QueryLexer;
using grammar::WordContext;
using grammar::WordRead;

// Where the rules report problems. Strict: nothing is kept and every report
// tells the rule to fail. Lenient: each report is recorded (byte offset,
// message) and tells the rule to recover.
class ErrorSink {
 public:
  explicit ErrorSink(bool lenient) : lenient_(lenient) {}

  bool lenient() const { return lenient_; }

  // Returns true when the rule goes on past the problem. The message is
  // the concatenation of `parts` (only built when it is kept).
  bool Report(size_t pos, std::initializer_list<std::string_view> parts) {
    if (!lenient_) return false;
    std::string message;
    for (std::string_view part : parts) message += part;
    errors_.push_back({pos, std::move(message)});
    return true;
  }
  bool Report(size_t pos, std::string_view message) { return Report(pos, {message}); }

  size_t size() const { return errors_.size(); }
  std::vector<LenientError> take() { return std::move(errors_); }

 private:
  bool lenient_;
  std::vector<LenientError> errors_;
};

// Boosts multiply 32-bit float scores: a factor that is not finite as a
// 32-bit float would make scores infinite or NaN.
bool IsUsableBoost(double factor) { return std::isfinite(static_cast<float>(factor)); }

// Applies a boost factor, unless it is 1 to within 2^-52.
UserInputAst ApplyBoost(UserInputAst tree, double factor) {
  if (std::abs(factor - 1.0) > 0x1p-52) return UserInputAst::Boost(std::move(tree), factor);
  return tree;
}

UserInputBound MakeBound(const std::optional<std::string>& text, bool inclusive) {
  if (!text) return UserInputBound::Unbounded();
  return inclusive ? UserInputBound::Inclusive(*text) : UserInputBound::Exclusive(*text);
}

class Parser {
 public:
  Parser(std::string_view s, ErrorSink& sink, GrammarOptions options)
      : in_(s), sink_(sink), options_(options) {}

  // query: sp*, optional ast, sp*, end of text. Nothing when strict parsing
  // fails.
  std::optional<UserInputAst> Query() {
    std::optional<UserInputAst> ast = Ast();
    in_.SkipSp();
    if (!ast) return std::nullopt;
    if (!in_.AtEnd() && !sink_.Report(in_.pos(), "unparsed end of query")) return std::nullopt;
    return grammar::Rewrite(std::move(*ast));
  }

 private:
  bool lenient() const { return sink_.lenient(); }

  // Gives up the current rule: a strict rule gives its input back (from
  // `save`); a lenient one has reported why and stays where it is.
  std::nullopt_t GiveUp(size_t save) {
    if (!lenient()) in_.set_pos(save);
    return std::nullopt;
  }

  // "special character X should be escaped"; false when the rule fails.
  bool ReportMisplaced(size_t pos) {
    const std::string_view c = in_.text().substr(pos, grammar::DecodeAt(in_.text(), pos).length);
    return sink_.Report(pos, {"special character ", c, " should be escaped"});
  }
  // A reserved word read as a term or a set element; false when the rule
  // fails.
  bool ReportKeyword(size_t pos, std::string_view keyword) {
    return sink_.Report(pos, {"parsed keyword ", keyword, " as term. It should be quoted"});
  }
  // An unterminated quoted text or pattern; false when the rule fails.
  bool ReportUnclosed(const DelimitedRead& read, char delimiter) {
    if (read.closed) return true;
    const char d[1] = {delimiter};
    return sink_.Report(in_.pos(), {"missing delimiter ", delimiter == '/' ? "" : "\\", std::string_view(d, 1)});
  }

  // Nesting guard: false when one more level would pass the limit. Strict
  // parsing then fails as a whole; lenient parsing reports it once and stops
  // reading.
  bool Enter() {
    if (depth_ >= kMaxQueryNesting) {
      if (!too_deep_) fatal_ = !sink_.Report(in_.pos(), "query is nested too deeply");
      too_deep_ = true;
      in_.skip_to_end();
      return false;
    }
    ++depth_;
    return true;
  }
  void Leave() { --depth_; }

  bool AtRegex() const { return options_.regex_literals && in_.PeekIs('/'); }

  // ast: element, then any number of: sp+, optional operator, element.
  // Ends at the end of the text or at ")". Nothing once strict parsing has
  // failed as a whole; no elements give the empty clause.
  std::optional<UserInputAst> Ast() {
    std::vector<Element> elements;
    in_.SkipSp();
    bool separated = true;  // by spaces from the last element (or first)
    while (!in_.AtEnd() && !in_.PeekIs(')') && !fatal_) {
      const size_t start = in_.pos();
      const size_t errors_before = sink_.size();
      if (!separated) {
        // Elements are separated by spaces. Lenient: what is glued to the
        // last one is skipped up to the next space (one error, however long
        // a run).
        if (!sink_.Report(start, "missing space")) break;
        in_.SkipToSeparator();
        separated = in_.SkipSp() > 0;
        continue;
      }
      Element e;
      // Strict: no operator before the first element ("AND :x" is the
      // field AND); lenient: one is read and reported below.
      if (!elements.empty() || lenient()) {
        if (in_.EatStr("AND ")) e.op = BoolOp::kAnd;
        else if (in_.EatStr("OR ")) e.op = BoolOp::kOr;
      }
      // Strict: the element follows its operator directly (only a range or
      // a set reads spaces before itself).
      const size_t after_operator = in_.pos();
      if (e.op && lenient() && in_.SkipSp() > 0) {
        sink_.Report(after_operator, "unexpected space after boolean operator");
      }
      if (in_.Eat('-')) e.occur = Occur::kMustNot;
      else if (in_.Eat('+')) e.occur = Occur::kMust;
      std::optional<UserInputAst> leaf = BoostedLeaf();
      if (!leaf && !lenient()) {
        in_.set_pos(start);  // the elements end before this one
        break;
      }
      separated = in_.SkipSp() > 0;
      if (in_.pos() == start) {
        // Lenient: characters no element can start with; skip them up to
        // the next space, with the error that says why.
        if (sink_.size() == errors_before) sink_.Report(start, "expected word");
        in_.SkipToSeparator();
        separated = in_.SkipSp() > 0;
        continue;
      }
      if (!leaf) continue;  // lenient: dropped, its errors recorded
      if (elements.empty() && e.op) {
        sink_.Report(0, "Found unexpected boolean operator before term");
        e.op.reset();
      }
      e.tree = std::move(*leaf);
      elements.push_back(std::move(e));
    }
    if (fatal_) return std::nullopt;
    return grammar::Combine(std::move(elements));
  }

  // boosted leaf: leaf, then optional "^" number.
  std::optional<UserInputAst> BoostedLeaf() {
    std::optional<UserInputAst> leaf = Leaf();
    if (!leaf) return std::nullopt;
    const size_t save = in_.pos();
    if (in_.Eat('^')) {
      std::optional<double> factor = in_.Number();
      if (!factor) {
        // Strict: the "^" is left unread; lenient: it is dropped.
        if (!sink_.Report(save, "expected boost value")) in_.set_pos(save);
      } else if (!IsUsableBoost(*factor)) {
        if (!sink_.Report(save, "boost value out of range")) {
          fatal_ = true;
          return std::nullopt;
        }
      } else {
        return ApplyBoost(std::move(*leaf), *factor);
      }
    }
    return leaf;
  }

  // leaf: "(" ast ")"; or "*"; or "NOT" sp+ leaf; or literal (which holds
  // the field group).
  std::optional<UserInputAst> Leaf() {
    const size_t save = in_.pos();
    if (in_.Eat('(')) {
      std::optional<UserInputAst> ast = Parenthesised();
      if (!ast) return GiveUp(save);
      return ast;
    }
    if (in_.Eat('*')) return UserInputAst::Leaf(UserInputLeaf::All());
    if (in_.AtNot()) {
      in_.set_pos(save + 3);
      in_.SkipSp();
      if (!Enter()) return std::nullopt;
      std::optional<UserInputAst> inner = Leaf();
      Leave();
      if (inner) return UserInputAst::Negation(std::move(*inner));
      // Lenient: the inner leaf has reported why it failed; reading the
      // text again as a literal would report it twice.
      if (fatal_ || lenient()) return std::nullopt;
      in_.set_pos(save);  // strict: "NOT" may still start a literal ("NOT :x")
    }
    return Literal();
  }

  // After "(": sp* ast sp* ")", with the nesting guard.
  std::optional<UserInputAst> Parenthesised() {
    if (!Enter()) return std::nullopt;
    const size_t errors_before = sink_.size();
    std::optional<UserInputAst> ast = Ast();
    if (ast && ast->is_empty_clause() && sink_.size() == errors_before && !too_deep_ &&
        !sink_.Report(in_.pos(), "expected word")) {
      ast.reset();
    }
    in_.SkipSp();
    Leave();
    if (!ast) return std::nullopt;
    if (!in_.Eat(')') && !too_deep_ && !sink_.Report(in_.pos(), "expected ')'")) return std::nullopt;
    return ast;
  }

  // literal: optional field name, then one of: field group "(" ast ")",
  // exists, range, set, term.
  std::optional<UserInputAst> Literal() {
    const size_t save = in_.pos();
    // A regular expression is never a field name ("/a:b/").
    const bool regex = AtRegex();
    std::optional<std::string> field = regex ? std::nullopt : in_.FieldName();
    if (field) {
      if (in_.Eat('(')) return FieldGroup(save, *field);
      if (in_.Exists()) return UserInputAst::Leaf(UserInputLeaf::Exists(std::move(*field)));
    }
    // Strict: spaces may stand before a range; lenient: a range starts
    // right here.
    const size_t before_range = in_.pos();
    if (!lenient()) in_.SkipSp();
    if (in_.PeekIs('[') || in_.PeekIs('{') || in_.PeekIs('<') || in_.PeekIs('>')) {
      if (std::optional<UserInputLeaf> range = Range(field)) return UserInputAst::Leaf(std::move(*range));
      if (lenient()) return std::nullopt;
    }
    in_.set_pos(before_range);
    if (std::optional<UserInputLeaf> set = Set(field)) return UserInputAst::Leaf(std::move(*set));
    std::optional<UserInputLeaf> term = TermLeaf(std::move(field));
    if (term) return UserInputAst::Leaf(std::move(*term));
    if (regex && !lenient()) {
      // Strict: a "/" whose expression never closes may still start the
      // field name of a group ("/title:(x y)").
      in_.set_pos(save);
      field = in_.FieldName();
      if (field && in_.Eat('(')) return FieldGroup(save, *field);
    }
    return GiveUp(save);
  }

  // field name "(" ast ")", the "(" read: the ast with the field given to
  // every leaf that has none.
  std::optional<UserInputAst> FieldGroup(size_t save, const std::string& field) {
    std::optional<UserInputAst> ast = Parenthesised();
    if (!ast) return GiveUp(save);
    ast->set_default_field(field);
    return ast;
  }

  // term: a regular expression, or text then optional "*" or "~" digits.
  std::optional<UserInputLeaf> TermLeaf(std::optional<std::string> field) {
    const size_t start = in_.pos();
    UserInputLiteral lit;
    if (AtRegex()) {
      lit.delimiter = Delimiter::kSlashes;
      DelimitedRead pattern = in_.Slashed();
      if (!ReportUnclosed(pattern, '/')) return std::nullopt;
      lit.text = std::move(pattern.text);
      lit.field_name = std::move(field);
      return UserInputLeaf::Literal(std::move(lit));
    }
    WordRead word;
    if (in_.PeekIs('"') || in_.PeekIs('\'')) {
      const char quote = in_.Peek().value == '"' ? '"' : '\'';
      lit.delimiter = quote == '"' ? Delimiter::kDoubleQuotes : Delimiter::kSingleQuotes;
      DelimitedRead quoted = in_.Quoted();
      if (!ReportUnclosed(quoted, quote)) return std::nullopt;
      lit.text = std::move(quoted.text);
    } else {
      std::optional<WordRead> read = in_.Word(WordContext::kTerm, lenient());
      if (!read) {
        sink_.Report(in_.pos(), "expected word");
        return std::nullopt;
      }
      word = std::move(*read);
      lit.text = word.text;
    }
    in_.Suffix(lit);
    if (word.colon && !sink_.Report(start, "parsed possible invalid field as term")) return std::nullopt;
    if (word.misplaced != std::string_view::npos && !ReportMisplaced(word.misplaced)) return std::nullopt;
    if (lit.delimiter == Delimiter::kNone && IsReservedWord(lit.text) && !ReportKeyword(start, lit.text)) {
      return std::nullopt;
    }
    lit.field_name = std::move(field);
    return UserInputLeaf::Literal(std::move(lit));
  }

  // bound value: a negative number, a relaxed word (up to a word end or a
  // relaxed-word stop), or "*" (unbounded: nullopt inside). Lenient reading
  // goes on past relaxed-word stops other than "]" and "}", and past what
  // follows a negative number, and reports them.
  std::optional<std::optional<std::string>> Bound() {
    const size_t start = in_.pos();
    size_t misplaced = std::string_view::npos;
    while (!in_.AtEnd()) {
      CodePoint cp = in_.Peek();
      if (IsWordEnd(cp.value) || cp.value == ']' || cp.value == '}') break;
      if (IsRelaxedStop(cp.value)) {
        if (!lenient()) break;
        if (misplaced == std::string_view::npos) misplaced = in_.pos();
      }
      in_.set_pos(in_.pos() + cp.length);
    }
    if (in_.pos() == start) return std::nullopt;
    if (misplaced != std::string_view::npos) {
      ReportMisplaced(misplaced);
    } else if (in_.text()[start] == '-') {
      // A bound that starts with "-" and a number is that number alone:
      // whatever follows it needs a space first.
      const size_t end = in_.pos();
      in_.set_pos(start + 1);
      const bool number = in_.Number().has_value();
      if (!number || in_.pos() == end || sink_.Report(in_.pos(), "missing space")) in_.set_pos(end);
    }
    std::string_view text = in_.text().substr(start, in_.pos() - start);
    if (text == "*") return std::optional<std::string>();
    return std::optional<std::string>(std::string(text));
  }

  // range: ">=", "<=", "<" or ">", sp*, bound value; or "[" or "{", sp*,
  // bound value, sp+, "TO", sp+, bound value, sp*, "]" or "}". At one of
  // those characters.
  std::optional<UserInputLeaf> Range(const std::optional<std::string>& field) {
    const size_t save = in_.pos();
    struct Comparison {
      const char* op;
      bool lower;  // the value is the lower bound
      bool inclusive;
    };
    static constexpr Comparison kComparisons[] = {
        {">=", true, true}, {"<=", false, true}, {"<", false, false}, {">", true, false}};
    for (const Comparison& c : kComparisons) {
      if (!in_.EatStr(c.op)) continue;
      in_.SkipSp();
      auto bound = Bound();
      if (!bound) {
        sink_.Report(in_.pos(), "expected word");
        return GiveUp(save);
      }
      UserInputBound b = MakeBound(*bound, c.inclusive);
      return c.lower ? UserInputLeaf::Range(field, b, UserInputBound::Unbounded())
                     : UserInputLeaf::Range(field, UserInputBound::Unbounded(), b);
    }
    const bool lower_inclusive = in_.text()[in_.pos()] == '[';
    in_.set_pos(in_.pos() + 1);
    in_.SkipSp();
    auto lower = Bound();
    if (!lower) {
      if (!sink_.Report(in_.pos(), "expected word")) return GiveUp(save);
      lower.emplace();
    }
    if (in_.SkipSp() == 0 && !sink_.Report(in_.pos(), "missing space")) return GiveUp(save);
    if (!in_.EatStr("TO")) {
      if (!sink_.Report(in_.pos(), "missing keyword TO")) return GiveUp(save);
    } else if (in_.SkipSp() == 0 && !sink_.Report(in_.pos(), "missing space")) {
      return GiveUp(save);
    }
    auto upper = Bound();
    if (!upper) {
      if (!sink_.Report(in_.pos(), "expected word")) return GiveUp(save);
      upper.emplace();
    }
    in_.SkipSp();
    bool upper_inclusive = true;
    if (in_.Eat(']')) upper_inclusive = true;
    else if (in_.Eat('}')) upper_inclusive = false;
    else if (!sink_.Report(in_.pos(), "missing range delimiter")) return GiveUp(save);
    return UserInputLeaf::Range(field, MakeBound(*lower, lower_inclusive), MakeBound(*upper, upper_inclusive));
  }

  // set: sp*, "IN", sp+, "[", sp*, terms separated by sp+, "]". Not a set
  // (nothing read) unless "IN" sp* "[" is there.
  std::optional<UserInputLeaf> Set(const std::optional<std::string>& field) {
    const size_t save = in_.pos();
    in_.SkipSp();
    if (!in_.EatStr("IN")) {
      in_.set_pos(save);
      return std::nullopt;
    }
    const size_t after_keyword = in_.pos();
    const bool spaced = in_.SkipSp() > 0;
    if (!in_.PeekIs('[') || (!spaced && !sink_.Report(after_keyword, "missing space"))) {
      in_.set_pos(save);
      return std::nullopt;
    }
    in_.Eat('[');
    std::vector<std::string> elements;
    bool separated = true;
    while (true) {
      separated |= in_.SkipSp() > 0;
      if (in_.AtEnd()) {
        if (!sink_.Report(in_.pos(), "missing ]")) return GiveUp(save);
        break;
      }
      if (in_.Eat(']')) break;
      if (!separated) {
        // Lenient: what is glued to the last element is skipped up to the
        // next space or "]".
        if (!sink_.Report(in_.pos(), "missing space")) return GiveUp(save);
        in_.SkipToSeparator(']');
        continue;
      }
      const size_t start = in_.pos();
      separated = false;
      std::string text;
      if (in_.PeekIs('"') || in_.PeekIs('\'')) {
        const char quote = in_.text()[start];
        DelimitedRead quoted = in_.Quoted();
        if (!ReportUnclosed(quoted, quote)) return GiveUp(save);
        text = std::move(quoted.text);
      } else {
        std::optional<WordRead> word = in_.Word(WordContext::kSetElement, lenient());
        if (!word) {
          // Lenient: characters no element can start with; skip them.
          if (!sink_.Report(in_.pos(), "expected word")) return GiveUp(save);
          in_.SkipToSeparator(']');
          continue;
        }
        if (word->misplaced != std::string_view::npos && !ReportMisplaced(word->misplaced)) return GiveUp(save);
        if (IsReservedWord(word->text) && !ReportKeyword(start, word->text)) return GiveUp(save);
        text = std::move(word->text);
      }
      elements.push_back(std::move(text));
    }
    return UserInputLeaf::Set(field, std::move(elements));
  }

  QueryLexer in_;
  ErrorSink& sink_;
  GrammarOptions options_;
  int depth_ = 0;
  bool too_deep_ = false;
  bool fatal_ = false;  // strict: the whole parse fails
};

}  // namespace

std::optional<UserInputAst> ParseQueryStrict(std::string_view text, GrammarOptions options) {
  ErrorSink sink(/*lenient=*/false);
  return Parser(text, sink, options).Query();
}

std::pair<UserInputAst, std::vector<LenientError>> ParseQueryLenient(std::string_view text,
                                                                     GrammarOptions options) {
  ErrorSink sink(/*lenient=*/true);
  std::optional<UserInputAst> ast = Parser(text, sink, options).Query();
  return {std::move(*ast), sink.take()};
}

}  // namespace quarnel

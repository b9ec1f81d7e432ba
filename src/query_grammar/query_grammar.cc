// A hand-written parser over the query text. Strict rules behave as ordered
// choices: an alternative that fails gives its input back, and the first
// alternative that succeeds is kept (no later retry of an earlier choice).
// The lenient rules follow the same shapes but record an error and go on
// where the strict ones would fail.
#include "query_grammar/query_grammar.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/parse_double.h"
#include "query_grammar/grammar_chars.h"

namespace quarnel {
namespace {

using grammar::CodePoint;
using grammar::DecodeAt;
using grammar::IsMustEscape;
using grammar::IsRelaxedStop;
using grammar::IsReservedWord;
using grammar::IsSeparator;
using grammar::IsSpecial;
using grammar::IsWordEnd;

enum class BoolOp { kAnd, kOr };

struct Element {
  std::optional<BoolOp> op;
  std::optional<Occur> occur;
  UserInputAst tree;
};

// Assigns the elements to clauses by the operators around each, so that AND
// binds tighter than OR, then flattens the clauses into one tree. Clauses
// are first gathered as (occur, element or negated element) references, so
// that a long flat query moves each tree once.
UserInputAst Combine(std::vector<Element> elements) {
  struct Member {
    std::optional<Occur> occur;
    size_t element;
    bool negate;  // the member is (Should, [(MustNot, tree)])
  };
  std::vector<std::vector<Member>> clauses;
  auto start = [&](Member m) { clauses.push_back({m}); };
  auto append = [&](Member m) {
    if (clauses.empty()) start(m);
    else clauses.back().push_back(m);
  };
  const size_t n = elements.size();
  for (size_t i = 0; i < n; ++i) {
    const Element& e = elements[i];
    const std::optional<BoolOp> before = i == 0 ? std::nullopt : e.op;
    const bool last = i + 1 == n;
    const std::optional<BoolOp> after = last ? std::nullopt : elements[i + 1].op;
    const bool must_not = e.occur == Occur::kMustNot;
    if (before == BoolOp::kAnd) {
      append({e.occur.value_or(Occur::kMust), i, false});
    } else if (before == BoolOp::kOr) {
      if (must_not && after != BoolOp::kAnd) {
        start({Occur::kShould, i, true});
      } else {
        start({e.occur.value_or(after == BoolOp::kAnd ? Occur::kMust : Occur::kShould), i, false});
      }
    } else if (last) {
      start({e.occur, i, false});
    } else {
      std::optional<Occur> def;
      if (after == BoolOp::kAnd) def = Occur::kMust;
      if (after == BoolOp::kOr) def = Occur::kShould;
      if (must_not && after == BoolOp::kOr) {
        start({Occur::kShould, i, true});
      } else {
        start({e.occur ? e.occur : def, i, false});
      }
    }
  }
  auto tree = [&](const Member& m) {
    UserInputAst t = std::move(elements[m.element].tree);
    return m.negate ? UserInputAst::Negation(std::move(t)) : t;
  };
  auto clause_tree = [&](const std::vector<Member>& members) {
    UserInputAst c;
    c.occurs().reserve(members.size());
    c.children().reserve(members.size());
    for (const Member& m : members) c.add_member(m.occur, tree(m));
    return c;
  };
  if (clauses.size() == 1) {
    const std::vector<Member>& only = clauses[0];
    if (only.size() == 1 && only[0].occur != Occur::kMustNot) return tree(only[0]);
    return clause_tree(only);
  }
  UserInputAst result;
  result.occurs().reserve(clauses.size());
  result.children().reserve(clauses.size());
  for (const std::vector<Member>& c : clauses) {
    if (c.size() == 1) {
      result.add_member(c[0].occur, tree(c[0]));
    } else {
      result.add_member(Occur::kShould, clause_tree(c));
    }
  }
  return result;
}

// One level: members without occur whose tree is a one-member clause are
// replaced by that member.
UserInputAst Rewrite(UserInputAst ast) {
  if (ast.kind() != UserInputAst::Kind::kClause) return ast;
  for (size_t i = 0; i < ast.children().size(); ++i) {
    UserInputAst& child = ast.children()[i];
    if (!ast.occurs()[i] && child.kind() == UserInputAst::Kind::kClause && child.children().size() == 1) {
      std::optional<Occur> inner_occur = child.occurs()[0];
      UserInputAst inner = std::move(child.children()[0]);
      ast.occurs()[i] = inner_occur;
      ast.children()[i] = std::move(inner);
    }
  }
  return ast;
}

// Boosts multiply 32-bit float scores: a factor that is not finite as a
// 32-bit float would make scores infinite or NaN.
bool IsUsableBoost(double factor) { return std::isfinite(static_cast<float>(factor)); }

// Applies a boost factor, unless it is 1 to within 2^-52.
UserInputAst ApplyBoost(UserInputAst tree, double factor) {
  if (std::abs(factor - 1.0) > 0x1p-52) return UserInputAst::Boost(std::move(tree), factor);
  return tree;
}

// Escapes of a word: "\" before whitespace, a must-escape character or "-"
// gives that character; before anything else both stay.
std::string Unescape(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      CodePoint cp = DecodeAt(raw, i + 1);
      if (!(IsWordEnd(cp.value) || IsMustEscape(cp.value) || cp.value == '-')) out += '\\';
      out.append(raw.substr(i + 1, cp.length));
      i += 1 + cp.length;
    } else {
      out += raw[i++];
    }
  }
  return out;
}

// Where a word stops.
enum class WordContext {
  kStrictTerm,  // strict word; a trailing "*" or "~digits" is left to the term
  kStrictSet,   // strict word inside a set (no suffix)
  kTop,         // lenient word in the ast: stops at ")" and "^"
  kSet,         // lenient word in a set: stops at "]"
  kBound,       // lenient range bound: stops at "]" and "}"
};

class Parser {
 public:
  Parser(std::string_view s, bool lenient, GrammarOptions options)
      : s_(s), lenient_(lenient), options_(options) {}

  std::optional<UserInputAst> Strict() {
    SkipSp();
    UserInputAst ast;
    if (auto a = AstStrict()) ast = std::move(*a);
    SkipSp();
    if (fatal_ || !AtEnd()) return std::nullopt;
    return Rewrite(std::move(ast));
  }

  std::pair<UserInputAst, std::vector<LenientError>> Lenient() {
    UserInputAst ast = AstLenient();
    SkipSp();
    if (!AtEnd()) Error(pos_, "unparsed end of query");
    return {Rewrite(std::move(ast)), std::move(errors_)};
  }

 private:
  // ------------------------------------------------------------ primitives

  bool AtEnd() const { return pos_ >= s_.size(); }
  bool PeekIs(char c) const { return !AtEnd() && s_[pos_] == c; }
  CodePoint Peek() const { return DecodeAt(s_, pos_); }
  bool Eat(char c) {
    if (!PeekIs(c)) return false;
    ++pos_;
    return true;
  }
  bool EatStr(std::string_view t) {
    if (s_.substr(pos_).substr(0, t.size()) != t) return false;
    pos_ += t.size();
    return true;
  }
  size_t SkipSp() {
    const size_t start = pos_;
    while (!AtEnd() && IsSeparator(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ - start;
  }
  void Error(size_t pos, std::string message) { errors_.push_back({pos, std::move(message)}); }
  // The strict grammar refuses these; the lenient one reads them as they
  // stand and says so.
  void KeywordError(size_t pos, std::string_view keyword) {
    Error(pos, "parsed keyword " + std::string(keyword) + " as term. It should be quoted");
  }
  void SpecialCharacterError(size_t pos) {
    Error(pos, "special character " + std::string(s_.substr(pos, Peek(pos).length)) + " should be escaped");
  }
  CodePoint Peek(size_t pos) const { return DecodeAt(s_, pos); }
  // Moves to the next separator space, ")" or the end (`also_stop`: one more
  // character that ends the skip).
  void SkipToSeparator(char also_stop = ')') {
    while (!AtEnd() && !IsSeparator(static_cast<unsigned char>(s_[pos_])) && s_[pos_] != also_stop) ++pos_;
  }

  // Nesting guard: false when one more level would pass the limit. Strict
  // parsing then fails as a whole; lenient parsing reports it once and stops
  // reading.
  bool Enter() {
    if (depth_ >= kMaxQueryNesting) {
      if (lenient_) {
        if (!too_deep_) Error(pos_, "query is nested too deeply");
        pos_ = s_.size();
      }
      too_deep_ = true;
      fatal_ = !lenient_;
      return false;
    }
    ++depth_;
    return true;
  }
  void Leave() { --depth_; }

  // digits+ ("." digits+)?; +inf when it overflows a double.
  std::optional<double> Number() {
    const size_t start = pos_;
    while (!AtEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == start) return std::nullopt;
    const size_t int_end = pos_;
    if (PeekIs('.')) {
      const size_t dot = pos_++;
      const size_t frac_start = pos_;
      while (!AtEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == frac_start) pos_ = dot;
    }
    double v = 0;
    auto r = ParseDouble(s_.data() + start, s_.data() + pos_, v, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) {
      bool nonzero_int = false;
      for (size_t i = start; i < int_end; ++i) nonzero_int |= s_[i] != '0';
      return nonzero_int ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return v;
  }

  // ------------------------------------------------------------ shared rules

  // Field name: see the grammar. Gives the name with its escapes removed.
  std::optional<std::string> FieldName() {
    const size_t save = pos_;
    // A name run that was not followed by ":" fails from any later start
    // inside it too: skip the rescan (keeps long unspaced texts linear).
    if (pos_ >= failed_run_begin_ && pos_ < failed_run_end_) return std::nullopt;
    std::string name;
    bool first = true;
    while (!AtEnd()) {
      CodePoint cp = Peek();
      if (cp.value == '\\' && pos_ + 1 < s_.size()) {
        CodePoint next = DecodeAt(s_, pos_ + 1);
        if (IsSpecial(next.value)) {
          name.append(s_.substr(pos_ + 1, next.length));
          pos_ += 1 + next.length;
          first = false;
          continue;
        }
      }
      if (first) {
        if (IsSpecial(cp.value) || cp.value == '-') break;
      } else if (cp.value != '\\' && IsSpecial(cp.value)) {
        break;
      }
      name.append(s_.substr(pos_, cp.length));
      pos_ += cp.length;
      first = false;
    }
    if (first) {
      pos_ = save;
      return std::nullopt;
    }
    const size_t run_end = pos_;
    SkipSp();
    if (!Eat(':')) {
      failed_run_begin_ = save;
      failed_run_end_ = run_end;
      pos_ = save;
      return std::nullopt;
    }
    SkipSp();
    return name;
  }

  // "*" right after a field name, followed by the end, a word end or a
  // must-escape character.
  bool Exists() {
    if (!PeekIs('*')) return false;
    if (pos_ + 1 < s_.size()) {
      CodePoint next = DecodeAt(s_, pos_ + 1);
      if (!IsWordEnd(next.value) && !IsMustEscape(next.value)) return false;
    }
    ++pos_;
    return true;
  }

  // A word in the given context, with its escapes removed; `colon` tells
  // whether it holds an unescaped ":" after its first character or starts
  // with one. For lenient words, `special` is the offset of the first
  // character a strict word could not hold there (a leading "-", or one of
  // the characters that must be escaped, ":" aside at the top level), or
  // npos.
  std::optional<std::string> Word(WordContext ctx, bool* colon = nullptr, size_t* special = nullptr) {
    const size_t start = pos_;
    const bool strict = ctx == WordContext::kStrictTerm || ctx == WordContext::kStrictSet;
    struct Unit {
      size_t pos;
      bool escaped;
    };
    std::vector<Unit> units;
    size_t p = pos_;
    bool has_colon = false;
    size_t first_special = std::string_view::npos;
    while (p < s_.size()) {
      CodePoint cp = DecodeAt(s_, p);
      const bool first = units.empty();
      if (cp.value == '\\' && p + 1 < s_.size()) {
        CodePoint next = DecodeAt(s_, p + 1);
        units.push_back({p, true});
        p += 1 + next.length;
        continue;
      }
      if (IsWordEnd(cp.value)) break;
      if (strict) {
        if (IsMustEscape(cp.value)) break;
        if (first && cp.value == '-') break;
      } else {
        if (cp.value == ')' && ctx == WordContext::kTop) break;
        if (cp.value == ']' && (ctx == WordContext::kSet || ctx == WordContext::kBound)) break;
        if (cp.value == '}' && ctx == WordContext::kBound) break;
        if (ctx == WordContext::kTop || ctx == WordContext::kSet) {
          if (first && (cp.value == '(' || cp.value == '[' || cp.value == ']' || cp.value == '{' ||
                        cp.value == '}' || cp.value == '"' || cp.value == '\'' || cp.value == '`')) {
            break;
          }
          if (cp.value == '^' && ctx == WordContext::kTop) break;
        }
        if (cp.value == '\\') break;  // a lone backslash at the very end
        if (cp.value == ':') has_colon = true;
        const bool misplaced = (first && cp.value == '-') ||
                               (IsMustEscape(cp.value) && !(cp.value == ':' && ctx == WordContext::kTop));
        if (misplaced && first_special == std::string_view::npos) first_special = p;
      }
      units.push_back({p, false});
      p += cp.length;
    }
    if (units.empty()) return std::nullopt;
    size_t end = p;
    if (ctx == WordContext::kStrictTerm || ctx == WordContext::kTop) {
      // A trailing "*" or "~digits" belongs to the term, not to the word.
      const Unit& last = units.back();
      if (units.size() > 1 && !last.escaped && s_[last.pos] == '*') {
        end = last.pos;
      } else {
        size_t i = units.size();
        while (i > 1 && !units[i - 1].escaped && s_[units[i - 1].pos] >= '0' && s_[units[i - 1].pos] <= '9') --i;
        if (i > 1 && !units[i - 1].escaped && s_[units[i - 1].pos] == '~') end = units[i - 1].pos;
      }
      if (end != p && IsReservedWord(s_.substr(start, end - start))) end = p;
    }
    std::string_view raw = s_.substr(start, end - start);
    if (strict && IsReservedWord(raw)) return std::nullopt;
    if (colon) *colon = has_colon;
    if (special) *special = first_special < end ? first_special : std::string_view::npos;
    pos_ = end;
    return Unescape(raw);
  }

  // Quoted text; the opening quote is at pos_. Lenient: an unterminated text
  // runs to the end with "missing delimiter \<quote>".
  std::optional<std::string> Quoted() {
    const size_t save = pos_;
    const char quote = s_[pos_++];
    std::string out;
    while (!AtEnd()) {
      const char c = s_[pos_];
      if (c == '\\' && pos_ + 1 < s_.size()) {
        CodePoint next = DecodeAt(s_, pos_ + 1);
        out.append(s_.substr(pos_ + 1, next.length));
        pos_ += 1 + next.length;
        continue;
      }
      ++pos_;
      if (c == quote) return out;
      out += c;
    }
    if (!lenient_) {
      pos_ = save;
      return std::nullopt;
    }
    Error(pos_, std::string("missing delimiter \\") + quote);
    return out;
  }

  // "/pattern/"; the opening slash is at pos_. Backslashes stay as they are
  // (they mean something in the pattern) except before "/", which they
  // escape. Lenient: an unterminated pattern runs to the end with "missing
  // delimiter /".
  std::optional<std::string> Slashed() {
    const size_t save = pos_++;
    std::string out;
    while (!AtEnd()) {
      const char c = s_[pos_];
      if (c == '\\' && pos_ + 1 < s_.size()) {
        if (s_[pos_ + 1] != '/') out += c;
        out += s_[pos_ + 1];
        pos_ += 2;
        continue;
      }
      ++pos_;
      if (c == '/') return out;
      out += c;
    }
    if (!lenient_) {
      pos_ = save;
      return std::nullopt;
    }
    Error(pos_, "missing delimiter /");
    return out;
  }

  bool AtRegex() const { return options_.regex_literals && PeekIs('/'); }

  // "*" (prefix) or "~" digits (slop, when it fits 32 bits).
  void Suffix(UserInputLiteral& lit) {
    if (Eat('*')) {
      lit.prefix = true;
      return;
    }
    if (!PeekIs('~')) return;
    const size_t save = pos_++;
    const size_t start = pos_;
    while (!AtEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    uint32_t slop = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + pos_, slop);
    if (pos_ == start || r.ec != std::errc() || r.ptr != s_.data() + pos_) {
      pos_ = save;
      return;
    }
    lit.slop = slop;
  }

  // ------------------------------------------------------------ strict rules

  std::optional<UserInputAst> AstStrict() {
    const size_t start = pos_;
    std::vector<Element> elements;
    Element first;
    if (!ElementStrict(first)) {
      pos_ = start;
      return std::nullopt;
    }
    elements.push_back(std::move(first));
    while (!fatal_) {
      const size_t save = pos_;
      if (SkipSp() == 0) break;
      Element e;
      if (EatStr("AND ")) e.op = BoolOp::kAnd;
      else if (EatStr("OR ")) e.op = BoolOp::kOr;
      if (!ElementStrict(e)) {
        pos_ = save;
        break;
      }
      elements.push_back(std::move(e));
    }
    if (fatal_) return std::nullopt;
    return Combine(std::move(elements));
  }

  bool ElementStrict(Element& e) {
    const size_t save = pos_;
    if (Eat('-')) e.occur = Occur::kMustNot;
    else if (Eat('+')) e.occur = Occur::kMust;
    auto leaf = BoostedLeafStrict();
    if (!leaf) {
      pos_ = save;
      e.occur.reset();
      return false;
    }
    e.tree = std::move(*leaf);
    return true;
  }

  std::optional<UserInputAst> BoostedLeafStrict() {
    auto leaf = LeafStrict();
    if (!leaf) return std::nullopt;
    const size_t save = pos_;
    if (Eat('^')) {
      auto factor = Number();
      if (!factor) {
        pos_ = save;
      } else if (!IsUsableBoost(*factor)) {
        fatal_ = true;
        return std::nullopt;
      } else {
        return ApplyBoost(std::move(*leaf), *factor);
      }
    }
    return leaf;
  }

  // "(" sp* ast sp* ")", with the nesting guard. Spaces just inside the
  // parentheses are allowed.
  std::optional<UserInputAst> ParenthesisedStrict() {
    const size_t save = pos_;
    if (!Eat('(')) return std::nullopt;
    if (!Enter()) return std::nullopt;
    SkipSp();
    auto ast = AstStrict();
    SkipSp();
    Leave();
    if (ast && Eat(')')) return ast;
    pos_ = save;
    return std::nullopt;
  }

  std::optional<UserInputAst> LeafStrict() {
    if (fatal_ || AtEnd()) return std::nullopt;
    const size_t save = pos_;
    if (auto ast = ParenthesisedStrict()) return ast;
    if (fatal_) return std::nullopt;
    if (Eat('*')) return UserInputAst::Leaf(UserInputLeaf::All());
    if (EatStr("NOT") && SkipSp() > 0) {
      if (!Enter()) return std::nullopt;
      auto inner = LeafStrict();
      Leave();
      if (inner) return UserInputAst::Negation(std::move(*inner));
      if (fatal_) return std::nullopt;
    }
    pos_ = save;
    if (auto leaf = LiteralStrict()) return UserInputAst::Leaf(std::move(*leaf));
    if (fatal_) return std::nullopt;
    if (auto field = FieldName()) {
      if (auto ast = ParenthesisedStrict()) {
        ast->set_default_field(*field);
        return ast;
      }
    }
    pos_ = save;
    return std::nullopt;
  }

  std::optional<UserInputLeaf> LiteralStrict() {
    const size_t save = pos_;
    // A regular expression is never a field name ("/a:b/").
    std::optional<std::string> field = AtRegex() ? std::nullopt : FieldName();
    if (field && Exists()) return UserInputLeaf::Exists(std::move(*field));
    if (auto range = RangeStrict(field)) return range;
    if (auto set = SetStrict(field)) return set;
    UserInputLiteral lit;
    if (AtRegex()) {
      lit.delimiter = Delimiter::kSlashes;
      auto text = Slashed();
      if (!text) {
        pos_ = save;
        return std::nullopt;
      }
      lit.text = std::move(*text);
      lit.field_name = std::move(field);
      return UserInputLeaf::Literal(std::move(lit));
    }
    if (PeekIs('"') || PeekIs('\'')) {
      lit.delimiter = PeekIs('"') ? Delimiter::kDoubleQuotes : Delimiter::kSingleQuotes;
      auto text = Quoted();
      if (!text) {
        pos_ = save;
        return std::nullopt;
      }
      lit.text = std::move(*text);
    } else {
      auto text = Word(WordContext::kStrictTerm);
      if (!text) {
        pos_ = save;
        return std::nullopt;
      }
      lit.text = std::move(*text);
    }
    Suffix(lit);
    lit.field_name = std::move(field);
    return UserInputLeaf::Literal(std::move(lit));
  }

  // negative number | relaxed word | "*" (unbounded: nullopt inside).
  std::optional<std::optional<std::string>> BoundStrict() {
    const size_t start = pos_;
    if (Eat('-')) {
      if (Number()) return std::optional<std::string>(std::string(s_.substr(start, pos_ - start)));
      pos_ = start;
    }
    while (!AtEnd()) {
      CodePoint cp = Peek();
      if (IsWordEnd(cp.value) || IsRelaxedStop(cp.value)) break;
      pos_ += cp.length;
    }
    if (pos_ == start) return std::nullopt;
    std::string_view word = s_.substr(start, pos_ - start);
    if (word == "*") return std::optional<std::string>();
    return std::optional<std::string>(std::string(word));
  }

  static UserInputBound MakeBound(const std::optional<std::string>& text, bool inclusive) {
    if (!text) return UserInputBound::Unbounded();
    return inclusive ? UserInputBound::Inclusive(*text) : UserInputBound::Exclusive(*text);
  }

  std::optional<UserInputLeaf> RangeStrict(const std::optional<std::string>& field) {
    const size_t save = pos_;
    SkipSp();
    struct Comparison {
      const char* op;
      bool lower;  // the value is the lower bound
      bool inclusive;
    };
    static constexpr Comparison kComparisons[] = {
        {">=", true, true}, {"<=", false, true}, {"<", false, false}, {">", true, false}};
    for (const Comparison& c : kComparisons) {
      if (!EatStr(c.op)) continue;
      SkipSp();
      auto bound = BoundStrict();
      if (!bound) break;
      UserInputBound b = MakeBound(*bound, c.inclusive);
      return c.lower ? UserInputLeaf::Range(field, b, UserInputBound::Unbounded())
                     : UserInputLeaf::Range(field, UserInputBound::Unbounded(), b);
    }
    pos_ = save;
    SkipSp();
    if (PeekIs('[') || PeekIs('{')) {
      const bool lower_inclusive = s_[pos_++] == '[';
      SkipSp();
      auto lower = BoundStrict();
      if (lower && SkipSp() > 0 && EatStr("TO") && SkipSp() > 0) {
        auto upper = BoundStrict();
        SkipSp();
        if (upper && (PeekIs(']') || PeekIs('}'))) {
          const bool upper_inclusive = s_[pos_++] == ']';
          return UserInputLeaf::Range(field, MakeBound(*lower, lower_inclusive),
                                      MakeBound(*upper, upper_inclusive));
        }
      }
    }
    pos_ = save;
    return std::nullopt;
  }

  std::optional<std::string> SetTextStrict() {
    if (PeekIs('"') || PeekIs('\'')) return Quoted();
    return Word(WordContext::kStrictSet);
  }

  std::optional<UserInputLeaf> SetStrict(const std::optional<std::string>& field) {
    const size_t save = pos_;
    SkipSp();
    if (EatStr("IN") && SkipSp() > 0 && Eat('[')) {
      SkipSp();
      std::vector<std::string> elements;
      if (auto first = SetTextStrict()) {
        elements.push_back(std::move(*first));
        while (true) {
          const size_t s = pos_;
          if (SkipSp() == 0) break;
          auto next = SetTextStrict();
          if (!next) {
            pos_ = s;
            break;
          }
          elements.push_back(std::move(*next));
        }
      }
      SkipSp();
      if (Eat(']')) return UserInputLeaf::Set(field, std::move(elements));
    }
    pos_ = save;
    return std::nullopt;
  }

  // ------------------------------------------------------------ lenient rules

  UserInputAst AstLenient() {
    std::vector<Element> elements;
    SkipSp();
    bool separated = true;  // by spaces from the last element (or first)
    while (!AtEnd()) {
      const size_t start = pos_;
      const size_t errors_before = errors_.size();
      if (!separated && !PeekIs(')')) {
        // Elements are separated by spaces: what is glued to the last one
        // is skipped up to the next space (one error, however long a run).
        Error(pos_, "missing space");
        SkipToSeparator();
        separated = SkipSp() > 0;
        continue;
      }
      Element e;
      if (EatStr("AND ")) e.op = BoolOp::kAnd;
      else if (EatStr("OR ")) e.op = BoolOp::kOr;
      const size_t after_operator = pos_;
      if (SkipSp() > 0 && e.op) Error(after_operator, "unexpected space after boolean operator");
      if (Eat('-')) e.occur = Occur::kMustNot;
      else if (Eat('+')) e.occur = Occur::kMust;
      auto leaf = BoostedLeafLenient();
      separated = SkipSp() > 0;
      if (pos_ == start) {
        if (AtEnd() || PeekIs(')')) {
          errors_.resize(errors_before);  // nothing read: not an element at all
          break;
        }
        // Characters no element can start with: skip them up to the next
        // space, with the error that says why.
        if (errors_.size() == errors_before) Error(pos_, "expected word");
        SkipToSeparator();
        separated = SkipSp() > 0;
        continue;
      }
      if (!leaf) continue;
      if (elements.empty() && e.op) {
        Error(0, "Found unexpected boolean operator before term");
        e.op.reset();
      }
      e.tree = std::move(*leaf);
      elements.push_back(std::move(e));
    }
    return Combine(std::move(elements));
  }

  std::optional<UserInputAst> BoostedLeafLenient() {
    auto leaf = LeafLenient();
    if (!leaf) return std::nullopt;
    const size_t save = pos_;
    if (Eat('^')) {
      auto factor = Number();
      if (!factor) {
        Error(save, "expected boost value");  // the "^" is dropped
      } else if (!IsUsableBoost(*factor)) {
        Error(save, "boost value out of range");
      } else {
        return ApplyBoost(std::move(*leaf), *factor);
      }
    }
    return leaf;
  }

  // After "(": sp* ast sp* ")" ("expected ')'" when missing).
  std::optional<UserInputAst> ParenthesisedLenient() {
    if (!Enter()) return std::nullopt;
    const size_t errors_before = errors_.size();
    UserInputAst ast = AstLenient();
    if (ast.is_empty_clause() && errors_.size() == errors_before && !too_deep_) Error(pos_, "expected word");
    SkipSp();
    Leave();
    if (!Eat(')') && !too_deep_) Error(pos_, "expected ')'");
    return ast;
  }

  std::optional<UserInputAst> LeafLenient() {
    if (Eat('(')) return ParenthesisedLenient();
    if (Eat('*')) return UserInputAst::Leaf(UserInputLeaf::All());
    // "NOT" and any separator, as in strict parsing (a field name may hold
    // a tab or a line break, so "NOT\tf:x" must not read as one).
    if (s_.substr(pos_, 3) == "NOT" && pos_ + 3 < s_.size() && IsSeparator(static_cast<unsigned char>(s_[pos_ + 3]))) {
      pos_ += 3;
      SkipSp();
      if (!Enter()) return std::nullopt;
      auto inner = LeafLenient();
      Leave();
      if (!inner) return std::nullopt;
      return UserInputAst::Negation(std::move(*inner));
    }
    return LiteralLenient();
  }

  std::optional<UserInputAst> LiteralLenient() {
    std::optional<std::string> field = AtRegex() ? std::nullopt : FieldName();
    if (field) {
      if (Eat('(')) {
        auto ast = ParenthesisedLenient();
        if (ast) ast->set_default_field(*field);
        return ast;
      }
      if (Exists()) return UserInputAst::Leaf(UserInputLeaf::Exists(std::move(*field)));
    }
    if (PeekIs('[') || PeekIs('{') || PeekIs('<') || PeekIs('>')) {
      auto range = RangeLenient(field);
      if (!range) return std::nullopt;
      return UserInputAst::Leaf(std::move(*range));
    }
    if (auto set = SetLenient(field)) return UserInputAst::Leaf(std::move(*set));
    const size_t start = pos_;
    UserInputLiteral lit;
    bool colon = false;
    size_t special = std::string_view::npos;
    if (AtRegex()) {
      lit.delimiter = Delimiter::kSlashes;
      lit.text = *Slashed();
      lit.field_name = std::move(field);
      return UserInputAst::Leaf(UserInputLeaf::Literal(std::move(lit)));
    }
    if (PeekIs('"') || PeekIs('\'')) {
      lit.delimiter = PeekIs('"') ? Delimiter::kDoubleQuotes : Delimiter::kSingleQuotes;
      lit.text = *Quoted();
    } else {
      auto text = Word(WordContext::kTop, &colon, &special);
      if (!text) {
        Error(pos_, "expected word");
        return std::nullopt;
      }
      lit.text = std::move(*text);
    }
    Suffix(lit);
    if (colon) Error(start, "parsed possible invalid field as term");
    if (special != std::string_view::npos) SpecialCharacterError(special);
    if (lit.delimiter == Delimiter::kNone && IsReservedWord(lit.text)) KeywordError(start, lit.text);
    lit.field_name = std::move(field);
    return UserInputAst::Leaf(UserInputLeaf::Literal(std::move(lit)));
  }

  // "*" or a word up to whitespace, "]" or "}"; nullopt when missing.
  std::optional<std::optional<std::string>> BoundLenient() {
    if (PeekIs('*')) {
      const size_t next = pos_ + 1;
      if (next == s_.size() || s_[next] == ']' || s_[next] == '}' ||
          IsWordEnd(DecodeAt(s_, next).value)) {
        ++pos_;
        return std::optional<std::string>();
      }
    }
    const size_t start = pos_;
    size_t special = std::string_view::npos;
    while (!AtEnd()) {
      CodePoint cp = Peek();
      if (IsWordEnd(cp.value) || cp.value == ']' || cp.value == '}') break;
      if (IsRelaxedStop(cp.value) && special == std::string_view::npos) special = pos_;
      pos_ += cp.length;
    }
    if (pos_ == start) return std::nullopt;
    if (special != std::string_view::npos) {
      SpecialCharacterError(special);
    } else if (s_[start] == '-') {
      // A strict bound that starts with "-" and a number is that number
      // alone: whatever follows it needs a space first.
      const size_t end = pos_;
      pos_ = start + 1;
      if (Number() && pos_ < end) Error(pos_, "missing space");
      pos_ = end;
    }
    return std::optional<std::string>(std::string(s_.substr(start, pos_ - start)));
  }

  std::optional<UserInputLeaf> RangeLenient(const std::optional<std::string>& field) {
    struct Comparison {
      const char* op;
      bool lower;
      bool inclusive;
    };
    static constexpr Comparison kComparisons[] = {
        {">=", true, true}, {"<=", false, true}, {"<", false, false}, {">", true, false}};
    for (const Comparison& c : kComparisons) {
      if (!EatStr(c.op)) continue;
      SkipSp();
      auto bound = BoundLenient();
      if (!bound) {
        Error(pos_, "expected word");
        return std::nullopt;
      }
      UserInputBound b = MakeBound(*bound, c.inclusive);
      return c.lower ? UserInputLeaf::Range(field, b, UserInputBound::Unbounded())
                     : UserInputLeaf::Range(field, UserInputBound::Unbounded(), b);
    }
    const bool lower_inclusive = s_[pos_++] == '[';
    SkipSp();
    auto lower = BoundLenient();
    if (!lower) {
      Error(pos_, "expected word");
      lower.emplace();
    }
    if (SkipSp() == 0) Error(pos_, "missing space");
    if (!EatStr("TO")) {
      Error(pos_, "missing keyword TO");
    } else if (SkipSp() == 0) {
      Error(pos_, "missing space");
    }
    auto upper = BoundLenient();
    if (!upper) {
      Error(pos_, "expected word");
      upper.emplace();
    }
    SkipSp();
    bool upper_inclusive = true;
    if (Eat(']')) upper_inclusive = true;
    else if (Eat('}')) upper_inclusive = false;
    else Error(pos_, "missing range delimiter");
    return UserInputLeaf::Range(field, MakeBound(*lower, lower_inclusive),
                                MakeBound(*upper, upper_inclusive));
  }

  std::optional<UserInputLeaf> SetLenient(const std::optional<std::string>& field) {
    const size_t save = pos_;
    SkipSp();
    if (!EatStr("IN")) {
      pos_ = save;
      return std::nullopt;
    }
    const size_t after_keyword = pos_;
    const bool spaced = SkipSp() > 0;
    if (!PeekIs('[')) {
      pos_ = save;
      return std::nullopt;
    }
    if (!spaced) Error(after_keyword, "missing space");
    ++pos_;
    std::vector<std::string> elements;
    bool separated = true;
    while (true) {
      separated |= SkipSp() > 0;
      if (AtEnd()) {
        Error(pos_, "missing ]");
        break;
      }
      if (Eat(']')) break;
      if (!separated) {
        // Elements are separated by spaces: what is glued to the last one
        // is skipped up to the next space or "]".
        Error(pos_, "missing space");
        SkipToSeparator(']');
        continue;
      }
      const size_t start = pos_;
      std::optional<std::string> text;
      size_t special = std::string_view::npos;
      const bool quoted = PeekIs('"') || PeekIs('\'');
      if (quoted) text = Quoted();
      else text = Word(WordContext::kSet, nullptr, &special);
      separated = false;
      if (!text) {
        // Characters no element can start with: skip them.
        Error(pos_, "expected word");
        SkipToSeparator(']');
        continue;
      }
      if (special != std::string_view::npos) SpecialCharacterError(special);
      if (!quoted && IsReservedWord(*text)) KeywordError(start, *text);
      elements.push_back(std::move(*text));
    }
    return UserInputLeaf::Set(field, std::move(elements));
  }

  std::string_view s_;
  bool lenient_;
  GrammarOptions options_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool too_deep_ = false;
  bool fatal_ = false;  // strict: the whole parse fails
  size_t failed_run_begin_ = 0, failed_run_end_ = 0;
  std::vector<LenientError> errors_;
};

}  // namespace

std::optional<UserInputAst> ParseQueryStrict(std::string_view text, GrammarOptions options) {
  return Parser(text, false, options).Strict();
}

std::pair<UserInputAst, std::vector<LenientError>> ParseQueryLenient(std::string_view text,
                                                                     GrammarOptions options) {
  return Parser(text, true, options).Lenient();
}

}  // namespace quarnel

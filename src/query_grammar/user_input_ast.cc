/*
 * Builds the nodes of the query tree and prints a tree back into query syntax. Printing starts in
 * PrintQuery and recurses: Print handles boosts and parentheses, PrintMembers places the occur
 * signs and " OR " between the members of a clause, and PrintLeaf spells literals, ranges and
 * sets. They all append to one output string and share one flag, which starts true and can only be
 * lowered, so a single approximate part marks the whole text as inexact. Printing goes on after
 * that, so there is text even for a tree without an exact spelling.
 */
#include "query_grammar/user_input_ast.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "query_grammar/grammar_chars.h"

namespace quarnel {

using grammar::DecodeAt;

UserInputLeaf UserInputLeaf::Literal(UserInputLiteral l) {
  UserInputLeaf leaf;
  leaf.kind = Kind::kLiteral;
  leaf.literal = std::move(l);
  return leaf;
}

UserInputLeaf UserInputLeaf::All() { return UserInputLeaf(); }

UserInputLeaf UserInputLeaf::Range(std::optional<std::string> field, UserInputBound lower,
                                   UserInputBound upper) {
  UserInputLeaf leaf;
  leaf.kind = Kind::kRange;
  leaf.field_name = std::move(field);
  leaf.lower = std::move(lower);
  leaf.upper = std::move(upper);
  return leaf;
}

UserInputLeaf UserInputLeaf::Set(std::optional<std::string> field, std::vector<std::string> elements) {
  UserInputLeaf leaf;
  leaf.kind = Kind::kSet;
  leaf.field_name = std::move(field);
  leaf.elements = std::move(elements);
  return leaf;
}

UserInputLeaf UserInputLeaf::Exists(std::string field) {
  UserInputLeaf leaf;
  leaf.kind = Kind::kExists;
  leaf.field_name = std::move(field);
  return leaf;
}

void UserInputLeaf::set_default_field(const std::string& field) {
  switch (kind) {
    case Kind::kLiteral:
      // A literal carries its field inside the literal itself; the leaf's own field_name stays
      // unset for this kind.
      if (!literal.field_name) literal.field_name = field;
      break;
    case Kind::kRange:
    case Kind::kSet:
      if (!field_name) field_name = field;
      break;
    // The assignment replaces the whole leaf, so its kind becomes kExists and a second call with
    // another field changes nothing.
    case Kind::kAll:
      *this = Exists(field);
      break;
    case Kind::kExists:
      break;
  }
}

// Both lists must have the same length: PrintMembers loops over the occurs and uses the same index
// for the children.
UserInputAst UserInputAst::Clause(std::vector<std::optional<Occur>> occurs,
                                  std::vector<UserInputAst> children) {
  UserInputAst a;
  a.kind_ = Kind::kClause;
  a.occurs_ = std::move(occurs);
  a.children_ = std::move(children);
  return a;
}

// The inner tree is stored as the single child, without an occur, so boosted() and the loop in
// set_default_field both find it there.
UserInputAst UserInputAst::Boost(UserInputAst inner, double factor) {
  UserInputAst a;
  a.kind_ = Kind::kBoost;
  a.children_.push_back(std::move(inner));
  a.boost_ = factor;
  return a;
}

UserInputAst UserInputAst::Leaf(UserInputLeaf leaf) {
  UserInputAst a;
  a.kind_ = Kind::kLeaf;
  a.leaf_ = std::move(leaf);
  return a;
}

UserInputAst UserInputAst::Negation(UserInputAst inner) {
  UserInputAst a;
  a.add_member(Occur::kMustNot, std::move(inner));
  return a;
}

void UserInputAst::add_member(std::optional<Occur> occur, UserInputAst child) {
  occurs_.push_back(occur);
  children_.push_back(std::move(child));
}

void UserInputAst::set_default_field(const std::string& field) {
  if (kind_ == Kind::kLeaf) {
    leaf_.set_default_field(field);
    return;
  }
  // Clauses and boosts both keep their subtrees in children_, so this loop covers both; an empty
  // clause has nothing to change.
  for (auto& child : children_) child.set_default_field(field);
}

std::string UserInputAst::ToString() const { return PrintQuery(*this); }

// ------------------------------------------------------------------ printing

namespace {

void AppendCodePoint(std::string& out, std::string_view s, size_t pos, size_t len) {
  out.append(s.substr(pos, len));
}

// True for texts a term would lose its end from, such as "ab*" or "ab~12": the scan steps back
// over "12" and finds "~". Zero digits count too, so "ab~" is true, while "12" runs to the start
// and is false.
bool EndsWithSuffixMarker(std::string_view text) {
  if (text.empty()) return false;
  if (text.back() == '*') return true;
  size_t i = text.size();
  while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i;
  return i > 0 && text[i - 1] == '~';
}

// Only the quote in use and the backslash are escaped; the other kind of quote passes unchanged.
void PrintQuoted(std::string_view text, char quote, std::string& out) {
  out += quote;
  for (char c : text) {
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  out += quote;
}

// A text without delimiter: escaped as a word when the syntax can spell it so.
void PrintWord(std::string_view text, bool split_suffix, std::string& out, bool& exact) {
  // Texts that are put in double quotes instead of being escaped. The delimiter then differs from
  // the tree's, hence the lowered flag. split_suffix is true for terms and false for set elements,
  // where a trailing "*" or "~2" is part of the word.
  if (text.empty() || grammar::IsReservedWord(text) || (split_suffix && EndsWithSuffixMarker(text)) ||
      (split_suffix && text == "*")) {
    exact = false;
    PrintQuoted(text, '"', out);
    return;
  }
  // Moves by whole code points, so a multi-byte character is tested once and copied in one piece.
  // The extra test for "-" applies to the first character alone.
  for (size_t i = 0; i < text.size();) {
    auto cp = DecodeAt(text, i);
    if (grammar::IsWordEnd(cp.value) || grammar::IsMustEscape(cp.value) || (i == 0 && cp.value == '-')) {
      out += '\\';
    }
    AppendCodePoint(out, text, i, cp.length);
    i += cp.length;
  }
}

void PrintFieldName(const std::string& name, std::string& out, bool& exact) {
  if (name.empty() || name[0] == '-') exact = false;
  // A name may start with a tab, line feed or carriage return (right after
  // "+" or "-"), but wherever the printed name lands after a space or "("
  // the parser skips them, and they cannot be escaped.
  if (!name.empty() && grammar::IsSeparator(DecodeAt(name, 0).value)) exact = false;
  for (size_t i = 0; i < name.size();) {
    auto cp = DecodeAt(name, i);
    if (grammar::IsSpecial(cp.value)) out += '\\';
    AppendCodePoint(out, name, i, cp.length);
    i += cp.length;
  }
  out += ':';
}

// The whole text must be a number: "-12.5" passes, while "-12.", "-.5" and "-12x" do not.
bool IsNegativeNumber(std::string_view t) {
  if (t.size() < 2 || t[0] != '-') return false;
  size_t i = 1, digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (digits == 0) return false;
  if (i == t.size()) return true;
  if (t[i] != '.') return false;
  ++i;
  size_t frac = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac;
  return frac > 0 && i == t.size();
}

// Bounds are written without escapes, so the checks below only decide the flag and the text is
// printed as it is. A bound whose text is "*" would look like an unbounded one.
void PrintBoundText(const UserInputBound& b, std::string& out, bool& exact) {
  if (b.kind == UserInputBound::Kind::kUnbounded) {
    out += '*';
    return;
  }
  const std::string& t = b.text;
  bool ok = !t.empty() && t != "*";
  for (size_t i = 0; ok && i < t.size();) {
    auto cp = DecodeAt(t, i);
    if (grammar::IsWordEnd(cp.value) || grammar::IsRelaxedStop(cp.value)) ok = false;
    i += cp.length;
  }
  // A bound that begins like a negative number has to be one throughout: "-5.2" keeps the flag,
  // "-5x" lowers it. "-x" is not affected by this test.
  if (ok && t.size() >= 2 && t[0] == '-' && t[1] >= '0' && t[1] <= '9' && !IsNegativeNumber(t)) ok = false;
  if (!ok) exact = false;
  out += t;
}

void PrintFactor(double f, std::string& out, bool& exact) {
  // A finite negative factor is printed as its magnitude, so -2 becomes 2; infinity and NaN become
  // 1.
  if (!std::isfinite(f) || f < 0) {
    exact = false;
    f = std::isfinite(f) ? -f : 1.0;
  }
  // Fixed notation is needed because QueryLexer::Number reads digits and a point but no exponent.
  // Without a precision, to_chars writes the shortest digits that read back as the same double.
  // The largest double has 309 digits before the point, which fits the buffer.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof(buf), f, std::chars_format::fixed);
  if (r.ec != std::errc()) {
    exact = false;
    out += "1";
    return;
  }
  out.append(buf, r.ptr);
}

void PrintLeaf(const UserInputLeaf& leaf, std::string& out, bool& exact) {
  switch (leaf.kind) {
    case UserInputLeaf::Kind::kAll:
      out += '*';
      return;
    case UserInputLeaf::Kind::kExists:
      // The field is dereferenced unchecked, so an exists leaf must always have one.
      PrintFieldName(*leaf.field_name, out, exact);
      out += '*';
      return;
    case UserInputLeaf::Kind::kLiteral: {
      const UserInputLiteral& l = leaf.literal;
      if (l.field_name) PrintFieldName(*l.field_name, out, exact);
      if (l.delimiter == Delimiter::kNone && !l.text.empty()) {
        // Texts that other rules would read first: an occur sign or the all
        // leaf at the start of an element, a comparison of a range.
        const char c = l.text[0];
        // "<" and ">" count with or without a field, "+" and "*" only where no field name stands
        // before them.
        if (c == '<' || c == '>' || (!l.field_name && (c == '+' || c == '*'))) exact = false;
      }
      switch (l.delimiter) {
        case Delimiter::kNone: PrintWord(l.text, true, out, exact); break;
        case Delimiter::kDoubleQuotes: PrintQuoted(l.text, '"', out); break;
        case Delimiter::kSingleQuotes: PrintQuoted(l.text, '\'', out); break;
        // Only "/" gets a backslash, so "a/b" is written as "/a\/b/". Backslashes in the pattern
        // are copied as they are, since they belong to it.
        case Delimiter::kSlashes:
          out += '/';
          for (char c : l.text) {
            if (c == '/') out += '\\';
            out += c;
          }
          out += '/';
          exact = false;
          break;
      }
      // Only one suffix is written. When both are set the prefix wins and the slop is lost, which
      // lowers the flag.
      if (l.prefix) {
        out += '*';
        if (l.slop != 0) exact = false;
      } else if (l.slop != 0) {
        out += '~';
        out += std::to_string(l.slop);
      }
      return;
    }
    case UserInputLeaf::Kind::kRange:
      if (leaf.field_name) PrintFieldName(*leaf.field_name, out, exact);
      // An unbounded end takes the curly bracket like an exclusive one: from inclusive "a" without
      // upper bound gives "[a TO *}".
      out += leaf.lower.kind == UserInputBound::Kind::kInclusive ? '[' : '{';
      PrintBoundText(leaf.lower, out, exact);
      out += " TO ";
      PrintBoundText(leaf.upper, out, exact);
      out += leaf.upper.kind == UserInputBound::Kind::kInclusive ? ']' : '}';
      return;
    case UserInputLeaf::Kind::kSet:
      if (leaf.field_name) PrintFieldName(*leaf.field_name, out, exact);
      out += "IN [";
      for (size_t i = 0; i < leaf.elements.size(); ++i) {
        if (i > 0) out += ' ';
        // Each element gets its own flag, because elements are stored without a delimiter: quoting
        // a reserved word or an empty text loses nothing and must not lower the caller's flag.
        bool word_exact = true;
        std::string word;
        PrintWord(leaf.elements[i], false, word, word_exact);
        if (word_exact) out += word;
        else PrintQuoted(leaf.elements[i], '"', out);
      }
      out += ']';
      return;
  }
}

// A MustNot member and one without an occur never stand beside an " OR ".
bool TakesOr(const std::optional<Occur>& o) {
  return o == Occur::kShould || o == Occur::kMust;
}

void Print(const UserInputAst& a, std::string& out, bool& exact, bool top);

// A clause's members, with " OR " wherever a Should member needs it.
void PrintMembers(const UserInputAst& a, std::string& out, bool& exact) {
  const auto& occurs = a.occurs();
  const size_t n = occurs.size();
  // Needs i >= 1. Should a, Should b, MustNot c prints as "a OR b -c"; two Must members are joined
  // by a space, as neither is a Should.
  auto or_between = [&](size_t i) {  // between member i-1 and member i
    return TakesOr(occurs[i - 1]) && TakesOr(occurs[i]) &&
           (occurs[i - 1] == Occur::kShould || occurs[i] == Occur::kShould);
  };
  for (size_t i = 0; i < n; ++i) {
    if (occurs[i] == Occur::kShould) {
      // A Should member has no sign of its own, so only a neighbouring " OR " can show it. Should
      // a, MustNot b prints as "a -b", where the Should is no longer visible.
      const bool has_or = (i > 0 && or_between(i)) || (i + 1 < n && or_between(i + 1));
      if (!has_or) exact = false;
    }
    if (i > 0) out += or_between(i) ? " OR " : " ";
    if (occurs[i] == Occur::kMust) out += '+';
    if (occurs[i] == Occur::kMustNot) out += '-';
    const UserInputAst& child = a.children()[i];
    if (child.kind() == UserInputAst::Kind::kClause &&
        (child.children().empty() ||
         (child.children().size() == 1 && child.occurs()[0] != Occur::kMustNot))) {
      exact = false;
    }
    // Beyond the check above, this adds the lone MustNot clause in a member without an occur,
    // printed as "(-a)". Under an occur, as in "+(-a)", it keeps the flag.
    if (!occurs[i] && child.kind() == UserInputAst::Kind::kClause && child.children().size() == 1) {
      exact = false;  // the tree rewriting would lift it
    }
    Print(child, out, exact, false);
  }
}

void Print(const UserInputAst& a, std::string& out, bool& exact, bool top) {
  switch (a.kind()) {
    case UserInputAst::Kind::kLeaf:
      PrintLeaf(a.leaf(), out, exact);
      return;
    case UserInputAst::Kind::kBoost: {
      const UserInputAst& inner = a.boosted();
      // A leaf takes the factor directly, as in "a^2"; anything else needs parentheses so that the
      // factor covers all of it, as in "(a b)^2".
      if (inner.kind() == UserInputAst::Kind::kLeaf) {
        PrintLeaf(inner.leaf(), out, exact);
      } else {
        if (inner.is_empty_clause()) exact = false;
        out += '(';
        // Calls PrintMembers directly, because Print would put a second pair of parentheses around
        // the clause.
        if (inner.kind() == UserInputAst::Kind::kClause) {
          if (inner.children().size() == 1 && inner.occurs()[0] != Occur::kMustNot) exact = false;
          PrintMembers(inner, out, exact);
        } else {
          Print(inner, out, exact, false);
        }
        out += ')';
      }
      // The limit is the gap between 1.0 and the next larger double. Such a factor is still
      // printed, but the text counts as inexact.
      if (std::abs(a.boost() - 1.0) <= 0x1p-52) exact = false;
      out += '^';
      PrintFactor(a.boost(), out, exact);
      return;
    }
    case UserInputAst::Kind::kClause:
      // The outermost clause has no parentheses. If it is empty it prints as an empty text and
      // stays exact, unlike a nested empty clause.
      if (top) {
        if (a.children().size() == 1 && a.occurs()[0] != Occur::kMustNot) exact = false;
        PrintMembers(a, out, exact);
        return;
      }
      if (a.children().empty()) exact = false;
      out += '(';
      PrintMembers(a, out, exact);
      out += ')';
      return;
  }
}

}  // namespace

std::string PrintQuery(const UserInputAst& ast, bool* exact) {
  std::string out;
  // Collected locally because `exact` may be null; when given, it is written on success as well,
  // so the caller need not initialise it.
  bool ok = true;
  Print(ast, out, ok, true);
  if (exact) *exact = ok;
  return out;
}

}  // namespace quarnel

/*
 * Parses a pattern by recursive descent into a tree of empty, class, concatenation, alternation
 * and repetition nodes. ParseAlternation calls ParseConcat, which reads an atom and then its
 * repetition operator, and a group leads from ParseAtom back to ParseAlternation one level deeper.
 * All methods share the cursor pos_, and the first error ends the parse. Literals, escapes and
 * bracket classes all become sets of code points, with case folding applied before any negation.
 * Groups leave no node of their own, because nothing is captured.
 */
#include "automaton/regex_parser.h"

#include <optional>
#include <utility>

namespace quarnel::automaton {
namespace {

using NodePtr = std::unique_ptr<RegexNode>;

// Each group works on its own copy, so a flag set inside it ends at its closing parenthesis.
struct Flags {
  bool case_insensitive = false;
  bool dot_nl = false;
  bool unicode = true;
};

NodePtr MakeClass(CodeRanges ranges) {
  auto n = std::make_unique<RegexNode>();
  n->kind = RegexNode::Kind::kClass;
  n->ranges = std::move(ranges);
  return n;
}

NodePtr MakeEmpty() { return std::make_unique<RegexNode>(); }

class Parser {
 public:
  Parser(std::string_view p, uint32_t limit) : p_(p), limit_(limit) {}

  Result<NodePtr> Parse() {
    Flags flags;
    ASSIGN_OR_RETURN(NodePtr n, ParseAlternation(&flags, 0));
    if (pos_ < p_.size()) {
      // Only an unmatched ')' stops the top-level alternation early.
      return Syntax("unopened group");
    }
    return n;
  }

 private:
  // The offset is the cursor in bytes at the time of the call, so a caller that wants to point at
  // an earlier place must move pos_ back first.
  Error Syntax(std::string_view what) const {
    return Error::InvalidArgument("regex parse error at offset " + std::to_string(pos_) + ": " +
                                  std::string(what));
  }
  static Error Refused(std::string_view message) { return Error::InvalidArgument(std::string(message)); }

  bool AtEnd() const { return pos_ >= p_.size(); }
  // Callers must check AtEnd first, as there is no bounds check here.
  char Peek() const { return p_[pos_]; }
  bool Eat(char c) {
    if (!AtEnd() && p_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // One code point of the pattern text (a malformed byte stands for itself).
  uint32_t NextCodePoint() {
    const uint8_t b = static_cast<uint8_t>(p_[pos_]);
    size_t len = 1;
    uint32_t cp = b;
    // Bytes that cannot start a well-formed sequence, such as a stray continuation byte or 0xC0,
    // match none of these ranges and stand for themselves.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    }
    if (len > 1 && pos_ + len <= p_.size()) {
      bool ok = true;
      for (size_t i = 1; i < len; ++i) {
        const uint8_t c = static_cast<uint8_t>(p_[pos_ + i]);
        if ((c & 0xC0) != 0x80) ok = false;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9. If any byte
        // turns out wrong, this value is dropped and only the first byte is consumed.
        cp = cp << 6 | (c & 0x3F);
      }
      if (ok) {
        pos_ += len;
        return cp;
      }
    }
    ++pos_;
    return b;
  }

  NodePtr Literal(uint32_t cp, const Flags& f) {
    CodeRanges r{{cp, cp}};
    if (f.case_insensitive) CaseClose(&r);
    return MakeClass(std::move(r));
  }

  // The branches share one Flags object, so a flag set in one branch stays on for those after it:
  // in a(?i)b|c, the "c" also ignores case. An empty branch, as in "a|", is allowed and gives an
  // empty node.
  Result<NodePtr> ParseAlternation(Flags* flags, uint32_t depth) {
    std::vector<NodePtr> alts;
    ASSIGN_OR_RETURN(NodePtr first, ParseConcat(flags, depth));
    alts.push_back(std::move(first));
    while (Eat('|')) {
      ASSIGN_OR_RETURN(NodePtr next, ParseConcat(flags, depth));
      alts.push_back(std::move(next));
    }
    if (alts.size() == 1) return std::move(alts[0]);
    auto n = std::make_unique<RegexNode>();
    n->kind = RegexNode::Kind::kAlternate;
    n->subs = std::move(alts);
    return n;
  }

  Result<NodePtr> ParseConcat(Flags* flags, uint32_t depth) {
    std::vector<NodePtr> items;
    // The '|' or ')' is left unread for the caller, which decides whether it continues an
    // alternation, closes a group or is unmatched.
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      const char c = Peek();
      if (c == '*' || c == '+' || c == '?') return Syntax("repetition operator missing expression");
      // A brace that does not form a count is an ordinary character, so "{a" gets past this check
      // and is read as a literal.
      if (c == '{' && LooksLikeCount()) return Syntax("repetition operator missing expression");
      std::optional<NodePtr> atom;
      ASSIGN_OR_RETURN(atom, ParseAtom(flags, depth));
      // Since a flag group yields no node, an operator right after it, as in "(?i)*", meets the
      // missing-expression check on the next pass.
      if (!atom) continue;  // a flag group such as (?i)
      NodePtr node = std::move(*atom);
      ASSIGN_OR_RETURN(node, ParseRepetitions(std::move(node), depth));
      items.push_back(std::move(node));
    }
    if (items.empty()) return MakeEmpty();
    if (items.size() == 1) return std::move(items[0]);
    auto n = std::make_unique<RegexNode>();
    n->kind = RegexNode::Kind::kConcat;
    n->subs = std::move(items);
    return n;
  }

  // Looks ahead without moving the cursor. It accepts {2}, {2,} and {2,5}; {,5}, {a} and an
  // unclosed {2 are refused and so stay literal text.
  bool LooksLikeCount() const {
    size_t i = pos_ + 1;
    size_t digits = 0;
    while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
    if (i < p_.size() && p_[i] == '}') return true;
    if (i >= p_.size() || p_[i] != ',') return false;
    ++i;
    while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') ++i;
    return i < p_.size() && p_[i] == '}';
  }

  Result<uint32_t> ReadCount() {
    uint64_t v = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      v = v * 10 + static_cast<uint64_t>(Peek() - '0');
      // Checking after every digit stops a long run of digits before the 64-bit value can
      // overflow.
      if (v > kMaxRepeatCount) return Syntax("repetition count above 1000");
      ++pos_;
    }
    return static_cast<uint32_t>(v);
  }

  Result<NodePtr> ParseRepetitions(NodePtr node, uint32_t depth) {
    bool repeated = false;
    while (!AtEnd()) {
      const char c = Peek();
      const size_t op_start = pos_;
      uint32_t min = 0;
      // A negative maximum means no upper bound. It stays that way for '*', '+' and {2,}, while
      // {3} sets the maximum equal to the minimum.
      int64_t max = -1;
      if (c == '*') {
        ++pos_;
      } else if (c == '+') {
        ++pos_;
        min = 1;
      } else if (c == '?') {
        ++pos_;
        max = 1;
      } else if (c == '{' && LooksLikeCount()) {
        ++pos_;
        ASSIGN_OR_RETURN(min, ReadCount());
        if (Eat(',')) {
          if (!AtEnd() && Peek() != '}') {
            ASSIGN_OR_RETURN(uint32_t m, ReadCount());
            if (m < min) return Syntax("invalid repetition count range");
            max = m;
          }
        } else {
          max = min;
        }
        if (!Eat('}')) return Syntax("unclosed repetition count");
      } else {
        break;
      }
      // This comes before the check for a second operator, so "a*?" is reported as a lazy
      // repetition and not as a repetition of a repetition.
      if (Eat('?')) return Refused(kLazyRepetitionMessage);
      if (repeated) {
        // Moves back so that the reported offset is that of the second operator: 2 for "a**".
        pos_ = op_start;
        return Syntax("repetition of a repetition");
      }
      repeated = true;
      // A repetition counts as one level below its surroundings. With a limit of 1, "(a)" and "a*"
      // pass, but "(a*)" is refused.
      if (depth + 1 > limit_) return Syntax("nesting limit of " + std::to_string(limit_) + " exceeded");
      auto r = std::make_unique<RegexNode>();
      r->kind = RegexNode::Kind::kRepeat;
      r->min = min;
      r->max = max;
      r->subs.push_back(std::move(node));
      node = std::move(r);
    }
    return node;
  }

  // Parses flags after "(?"; returns true when the group goes on (":").
  Result<bool> ParseFlags(Flags* f) {
    bool negate = false;
    bool any = false;
    while (!AtEnd()) {
      const char c = p_[pos_++];
      switch (c) {
        case 'i': f->case_insensitive = !negate; any = true; break;
        case 's': f->dot_nl = !negate; any = true; break;
        case 'u': f->unicode = !negate; any = true; break;
        case 'm': case 'U': case 'x':
          // Multi-line only changes anchors (refused), and swapped greediness
          // or extended syntax would silently change meanings: refuse them.
          return Syntax(std::string("unsupported flag '") + c + "'");
        // The minus switches every flag after it off: (?i-s) sets i and clears s. Resetting "any"
        // makes (?i-) an error, because at least one flag must follow the minus.
        case '-':
          if (negate) return Syntax("repeated negation in flags");
          negate = true;
          any = false;
          break;
        case ')':
          if (negate && !any) return Syntax("missing flag after negation");
          return false;
        case ':':
          if (negate && !any) return Syntax("missing flag after negation");
          return true;
        default:
          return Syntax("unrecognised flag");
      }
    }
    return Syntax("unclosed group");
  }

  Result<std::optional<NodePtr>> ParseAtom(Flags* flags, uint32_t depth) {
    const char c = Peek();
    if (c == '(') {
      ++pos_;
      // Checked before descending, so the limit also bounds the recursion of the parser itself.
      if (depth + 1 > limit_) return Syntax("nesting limit of " + std::to_string(limit_) + " exceeded");
      Flags inner = *flags;
      if (Eat('?')) {
        // Accepts both (?P<name>...) and (?<name>...). The name is checked for its characters and
        // then dropped.
        if (Eat('P') || (!AtEnd() && Peek() == '<')) {
          if (!Eat('<')) return Syntax("invalid named group");
          const size_t start = pos_;
          while (!AtEnd() && Peek() != '>') {
            const char ch = Peek();
            const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                            (ch >= '0' && ch <= '9') || ch == '_';
            if (!ok) return Syntax("invalid group name");
            ++pos_;
          }
          if (AtEnd() || pos_ == start) return Syntax("invalid group name");
          ++pos_;
        } else {
          ASSIGN_OR_RETURN(bool scoped, ParseFlags(&inner));
          if (!scoped) {
            *flags = inner;  // (?i) applies to the rest of the enclosing group
            // The empty optional tells ParseConcat that flags changed but nothing was parsed;
            // ParseFlags has already consumed the closing parenthesis.
            return std::optional<NodePtr>();
          }
        }
      }
      ASSIGN_OR_RETURN(NodePtr n, ParseAlternation(&inner, depth + 1));
      if (!Eat(')')) return Syntax("unclosed group");
      return std::optional<NodePtr>(std::move(n));
    }
    if (c == '[') {
      ASSIGN_OR_RETURN(CodeRanges r, ParseClass(*flags));
      // This can happen even though the brackets hold something, for instance when a negated class
      // excludes every code point.
      if (r.empty()) return Syntax("empty character class");
      return std::optional<NodePtr>(MakeClass(std::move(r)));
    }
    if (c == '.') {
      ++pos_;
      // The gap between 9 and 11 leaves out the newline.
      CodeRanges r = flags->dot_nl ? CodeRanges{{0, kMaxCodePoint}} : CodeRanges{{0, 9}, {11, kMaxCodePoint}};
      if (!flags->unicode) r = flags->dot_nl ? CodeRanges{{0, 0x7F}} : CodeRanges{{0, 9}, {11, 0x7F}};
      r = Complement(Complement(r));  // without surrogates
      return std::optional<NodePtr>(MakeClass(std::move(r)));
    }
    if (c == '^' || c == '$') return Refused(kEmptyMatchMessage);
    if (c == '\\') {
      ++pos_;
      ASSIGN_OR_RETURN(CodeRanges r, ParseEscape(*flags, /*in_class=*/false));
      return std::optional<NodePtr>(MakeClass(std::move(r)));
    }
    // Everything without a special meaning ends here, including ']' and '}' outside a class.
    return std::optional<NodePtr>(Literal(NextCodePoint(), *flags));
  }

  CodeRanges Fold(CodeRanges r, const Flags& f) {
    if (f.case_insensitive) CaseClose(&r);
    return r;
  }

  static CodeRanges AsciiDigit() { return {{'0', '9'}}; }
  static CodeRanges AsciiSpace() { return {{'\t', '\r'}, {' ', ' '}}; }
  static CodeRanges AsciiWord() { return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}; }

  Result<uint32_t> ParseHex(size_t max_digits, bool braced) {
    uint32_t v = 0;
    size_t n = 0;
    while (!AtEnd() && n < max_digits) {
      const char h = Peek();
      uint32_t d;
      if (h >= '0' && h <= '9') d = static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') d = static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') d = static_cast<uint32_t>(h - 'A' + 10);
      else break;
      v = v * 16 + d;
      ++pos_;
      ++n;
      // Testing inside the loop keeps v small enough that the next multiplication by 16 fits in 32
      // bits. \x{110000} fails at its sixth digit.
      if (v > kMaxCodePoint) return Syntax("invalid hexadecimal escape");
    }
    // Without braces the digit count must be exact, so \x4 followed by a non-hex character is an
    // error, while \x{4} is fine.
    if (n == 0 || (!braced && n != max_digits)) return Syntax("invalid hexadecimal escape");
    return v;
  }

  // After a backslash. Returns the set the escape stands for.
  Result<CodeRanges> ParseEscape(const Flags& f, bool in_class) {
    if (AtEnd()) return Syntax("trailing backslash");
    const char c = p_[pos_++];
    switch (c) {
      case 'd': return f.unicode ? UnicodeDigit() : AsciiDigit();
      case 'D': return Complement(f.unicode ? UnicodeDigit() : AsciiDigit());
      case 's': return f.unicode ? UnicodeSpace() : AsciiSpace();
      case 'S': return Complement(f.unicode ? UnicodeSpace() : AsciiSpace());
      case 'w': return f.unicode ? UnicodeWord() : AsciiWord();
      case 'W': return Complement(f.unicode ? UnicodeWord() : AsciiWord());
      case 'p':
      case 'P': {
        std::string name;
        if (Eat('{')) {
          while (!AtEnd() && Peek() != '}') name.push_back(p_[pos_++]);
          if (!Eat('}')) return Syntax("unclosed Unicode class name");
        } else {
          if (AtEnd()) return Syntax("missing Unicode class name");
          name.push_back(p_[pos_++]);
        }
        std::optional<CodeRanges> r = UnicodeProperty(name);
        if (!r) return Syntax("unknown Unicode class '" + name + "'");
        // Folding has to precede the complement. The other way round, (?i)\P{Lu} would take in
        // lower-case letters first and then fold their capitals back in.
        CodeRanges set = Fold(std::move(*r), f);
        return c == 'P' ? Complement(set) : set;
      }
      case 'b':
      case 'B':
        if (in_class && c == 'b') return Syntax("invalid escape sequence in class");
        return Refused(kWordBoundaryMessage);
      case 'A':
      case 'z':
        return Refused(kEmptyMatchMessage);
      case 'n': return CodeRanges{{'\n', '\n'}};
      case 't': return CodeRanges{{'\t', '\t'}};
      case 'r': return CodeRanges{{'\r', '\r'}};
      case 'f': return CodeRanges{{'\f', '\f'}};
      case 'v': return CodeRanges{{'\v', '\v'}};
      case 'a': return CodeRanges{{7, 7}};
      case 'x': {
        uint32_t v;
        if (Eat('{')) {
          ASSIGN_OR_RETURN(v, ParseHex(8, true));
          if (!Eat('}')) return Syntax("invalid hexadecimal escape");
        } else {
          ASSIGN_OR_RETURN(v, ParseHex(2, false));
        }
        if (!f.unicode && v > 0x7F) return Refused(kByteLiteralMessage);
        if (v >= 0xD800 && v <= 0xDFFF) return Syntax("invalid hexadecimal escape");
        return Fold(CodeRanges{{v, v}}, f);
      }
      default:
        break;
    }
    if (c >= '1' && c <= '9') return Syntax("backreferences are not supported");
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Only ASCII punctuation and other non-alphanumeric characters may be escaped to mean
    // themselves, as in \. or \-. An unknown letter is an error instead of silently matching
    // itself.
    if (alnum || static_cast<uint8_t>(c) >= 0x80) return Syntax("invalid escape sequence");
    const uint32_t cp = static_cast<uint8_t>(c);
    return Fold(CodeRanges{{cp, cp}}, f);
  }

  // One item of a class that may start a range: a single code point, or a
  // whole set (then it cannot be a range end).
  struct ClassItem {
    CodeRanges set;
    std::optional<uint32_t> single;
  };

  Result<ClassItem> ParseClassItem(const Flags& f) {
    if (Peek() == '\\') {
      ++pos_;
      Flags plain = f;
      plain.case_insensitive = false;  // folded once for the whole class
      ASSIGN_OR_RETURN(CodeRanges r, ParseEscape(plain, /*in_class=*/true));
      ClassItem item;
      // An escape for one code point can bound a range, so [\x41-\x5A] works, whereas \d leaves
      // single unset and is refused as an end.
      if (r.size() == 1 && r[0].first == r[0].second) item.single = r[0].first;
      item.set = std::move(r);
      return item;
    }
    if (Peek() == '[' && pos_ + 1 < p_.size() && p_[pos_ + 1] == ':') {
      const size_t end = p_.find(":]", pos_ + 2);
      // If no ":]" follows anywhere in the pattern, the '[' is taken as an ordinary member of the
      // class.
      if (end != std::string_view::npos) {
        std::string_view name = p_.substr(pos_ + 2, end - pos_ - 2);
        bool negated = false;
        if (!name.empty() && name[0] == '^') {
          negated = true;
          name.remove_prefix(1);
        }
        CodeRanges r;
        if (name == "alnum") r = {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};
        else if (name == "alpha") r = {{'A', 'Z'}, {'a', 'z'}};
        else if (name == "ascii") r = {{0, 0x7F}};
        else if (name == "blank") r = {{'\t', '\t'}, {' ', ' '}};
        else if (name == "cntrl") r = {{0, 0x1F}, {0x7F, 0x7F}};
        else if (name == "digit") r = {{'0', '9'}};
        else if (name == "graph") r = {{'!', '~'}};
        else if (name == "lower") r = {{'a', 'z'}};
        else if (name == "print") r = {{' ', '~'}};
        else if (name == "punct") r = {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}};
        else if (name == "space") r = {{'\t', '\r'}, {' ', ' '}};
        else if (name == "upper") r = {{'A', 'Z'}};
        else if (name == "word") r = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
        else if (name == "xdigit") r = {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};
        else return Syntax("unknown POSIX class");
        pos_ = end + 2;
        return ClassItem{negated ? Complement(r) : r, std::nullopt};
      }
    }
    const uint32_t cp = NextCodePoint();
    return ClassItem{CodeRanges{{cp, cp}}, cp};
  }

  Result<CodeRanges> ParseClass(const Flags& f) {
    ++pos_;  // '['
    const bool negated = Eat('^');
    CodeRanges ranges;
    bool first = true;
    while (true) {
      if (AtEnd()) return Syntax("unclosed character class");
      // A ']' in first place, also after '^', is a literal member: []a] holds ']' and 'a'. This is
      // why an empty pair of brackets runs on as an unclosed class.
      if (Peek() == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      ASSIGN_OR_RETURN(ClassItem lo, ParseClassItem(f));
      // A '-' just before the closing bracket is no range operator, so [a-] holds 'a' and '-'.
      if (pos_ + 1 < p_.size() && Peek() == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        if (!lo.single) return Syntax("invalid character class range");
        ASSIGN_OR_RETURN(ClassItem hi, ParseClassItem(f));
        if (!hi.single || *hi.single < *lo.single) return Syntax("invalid character class range");
        ranges.emplace_back(*lo.single, *hi.single);
      } else {
        ranges.insert(ranges.end(), lo.set.begin(), lo.set.end());
      }
    }
    // Items arrive in pattern order and may overlap, as in [c-ea-d], so they are brought into
    // canonical form before the set operations below.
    Canonicalize(&ranges);
    // Case folding comes before negation, so that (?i)[^a] excludes 'A' as well as 'a'.
    if (f.case_insensitive) CaseClose(&ranges);
    if (negated) ranges = Complement(ranges);
    else ranges = Complement(Complement(ranges));  // drop surrogates
    return ranges;
  }

  std::string_view p_;
  uint32_t limit_;
  // Byte offset of the next unread character. It moves forward only, apart from the step back that
  // ParseRepetitions makes to report an error.
  size_t pos_ = 0;
};

}  // namespace

Result<std::unique_ptr<RegexNode>> ParseRegex(std::string_view pattern, uint32_t nesting_limit) {
  return Parser(pattern, nesting_limit).Parse();
}

}  // namespace quarnel::automaton

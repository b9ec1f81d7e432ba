/*
 * Reads the small pieces of a query (numbers, field names, words, quoted and slashed literals,
 * suffixes) from one text through a shared cursor, pos_. A reader that finds nothing leaves the
 * cursor where it was, so the caller can try another reading at the same place. Quoted and slashed
 * literals differ: they take the opening character unchecked and run to the end of the text if it
 * is never closed. A word stops before its trailing "*" or "~digits", which the suffix reader then
 * takes from that position.
 */
#include "query_grammar/query_lexer.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/parse_double.h"

namespace quarnel::grammar {
namespace {

// Escapes of a word: "\" before whitespace, a must-escape character or "-"
// gives that character; before anything else both stay.
std::string Unescape(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    // A backslash that ends the text has nothing to escape and is copied as it is.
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool QueryLexer::Eat(char c) {
  if (!PeekIs(c)) return false;
  ++pos_;
  return true;
}

bool QueryLexer::EatStr(std::string_view t) {
  if (s_.substr(pos_).substr(0, t.size()) != t) return false;
  pos_ += t.size();
  return true;
}

size_t QueryLexer::SkipSp() {
  const size_t start = pos_;
  while (!AtEnd() && IsSeparator(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  return pos_ - start;
}

void QueryLexer::SkipToSeparator(char also_stop) {
  while (!AtEnd() && !IsSeparator(static_cast<unsigned char>(s_[pos_])) && s_[pos_] != also_stop) ++pos_;
}

// Only looks ahead. "NOT" at the very end of the text does not count, since a separator must
// follow.
bool QueryLexer::AtNot() const {
  // Any separator, not only a space: a field name may hold a tab or a line
  // break, so "NOT\tf:x" must not read as one.
  return s_.substr(pos_, 3) == "NOT" && pos_ + 3 < s_.size() &&
         IsSeparator(static_cast<unsigned char>(s_[pos_ + 3]));
}

std::optional<double> QueryLexer::Number() {
  const size_t start = pos_;
  while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
  if (pos_ == start) return std::nullopt;
  const size_t int_end = pos_;
  if (PeekIs('.')) {
    const size_t dot = pos_++;
    const size_t frac_start = pos_;
    while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
    // A dot without digits after it is given back: "5.x" reads 5 and leaves the cursor on the dot.
    if (pos_ == frac_start) pos_ = dot;
  }
  double v = 0;
  auto r = ParseDouble(s_.data() + start, s_.data() + pos_, v, std::chars_format::fixed);
  // Too large and too small give the same error code, so the integer digits decide: 400 nines
  // become infinity, while "0." followed by 400 zeros and a 1 becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    bool nonzero_int = false;
    for (size_t i = start; i < int_end; ++i) nonzero_int |= s_[i] != '0';
    return nonzero_int ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return v;
}

std::optional<std::string> QueryLexer::FieldName() {
  const size_t save = pos_;
  // An earlier try read this run to its end and found no ":" there. A start further inside would
  // reach the same end, so it fails at once and long runs are not scanned again and again.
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
      // "-" is refused only as the first character: "a-b:x" has the field name "a-b", but "-a:x"
      // has none at the "-".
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
  // Separators are allowed on both sides of the colon, as in "tag : x".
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

bool QueryLexer::Exists() {
  if (!PeekIs('*')) return false;
  if (pos_ + 1 < s_.size()) {
    CodePoint next = DecodeAt(s_, pos_ + 1);
    // The "*" must stand alone: in "*a" it is left for the word reader.
    if (!IsWordEnd(next.value) && !IsMustEscape(next.value)) return false;
  }
  ++pos_;
  return true;
}

std::optional<WordRead> QueryLexer::Word(WordContext context, bool lenient) {
  const size_t start = pos_;
  const bool term = context == WordContext::kTerm;
  // Each character of the word, an escape pair counting as one.
  struct Unit {
    // Offsets into the raw text, so that the suffix can be cut off from the end before escapes are
    // resolved.
    size_t pos;
    bool escaped;
  };
  std::vector<Unit> units;
  WordRead read;
  size_t p = pos_;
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
    // The delimiters of the context, and what can only start another
    // piece. All of them must be escaped inside a word, so a strict reading
    // stops there too.
    if (cp.value == (term ? ')' : ']')) break;
    if (first && (cp.value == '(' || cp.value == '[' || cp.value == ']' || cp.value == '{' ||
                  cp.value == '}' || cp.value == '"' || cp.value == '\'' || cp.value == '`')) {
      break;
    }
    if (term && cp.value == '^') break;
    if (cp.value == '\\') break;  // a lone backslash at the very end
    if ((first && cp.value == '-') || IsMustEscape(cp.value)) {
      if (!lenient) break;
      // A ":" inside a term is reported as a possible field instead.
      const bool term_colon = term && cp.value == ':';
      // Only the first misplaced character is kept, so a word yields at most one such position.
      if (!term_colon && read.misplaced == std::string_view::npos) read.misplaced = p;
    }
    if (cp.value == ':') read.colon = true;
    units.push_back({p, false});
    p += cp.length;
  }
  if (units.empty()) return std::nullopt;
  size_t end = p;
  if (term) {
    // A trailing "*" or "~digits" belongs to the term, not to the word.
    const Unit& last = units.back();
    // An escaped star stays in the word, and so does a star that is the whole word.
    if (units.size() > 1 && !last.escaped && s_[last.pos] == '*') {
      end = last.pos;
    } else {
      size_t i = units.size();
      while (i > 1 && !units[i - 1].escaped && IsDigit(s_[units[i - 1].pos])) --i;
      // "wo~3" ends the word at "~". So does "a~", where Suffix() then finds no digits and leaves
      // the "~" unread.
      if (i > 1 && !units[i - 1].escaped && s_[units[i - 1].pos] == '~') end = units[i - 1].pos;
    }
    // Cutting "AND*" would leave the bare keyword "AND", so the star stays in the text.
    if (end != p && IsReservedWord(s_.substr(start, end - start))) end = p;
  }
  if (read.misplaced >= end) read.misplaced = std::string_view::npos;
  read.text = Unescape(s_.substr(start, end - start));
  pos_ = end;
  return read;
}

DelimitedRead QueryLexer::Quoted() {
  const char quote = s_[pos_++];
  DelimitedRead read;
  while (!AtEnd()) {
    const char c = s_[pos_];
    // Unlike in a word, the backslash is dropped before whatever character follows, so "\x" gives
    // "x".
    if (c == '\\' && pos_ + 1 < s_.size()) {
      CodePoint next = DecodeAt(s_, pos_ + 1);
      read.text.append(s_.substr(pos_ + 1, next.length));
      pos_ += 1 + next.length;
      continue;
    }
    ++pos_;
    if (c == quote) return read;
    read.text += c;
  }
  read.closed = false;
  return read;
}

DelimitedRead QueryLexer::Slashed() {
  ++pos_;
  DelimitedRead read;
  while (!AtEnd()) {
    const char c = s_[pos_];
    if (c == '\\' && pos_ + 1 < s_.size()) {
      if (s_[pos_ + 1] != '/') read.text += c;
      // Taking both characters at once means that in "\\/" the second backslash cannot escape the
      // slash, which therefore closes the literal.
      read.text += s_[pos_ + 1];
      pos_ += 2;
      continue;
    }
    ++pos_;
    if (c == '/') return read;
    read.text += c;
  }
  read.closed = false;
  return read;
}

void QueryLexer::Suffix(UserInputLiteral& literal) {
  if (Eat('*')) {
    literal.prefix = true;
    return;
  }
  if (!PeekIs('~')) return;
  const size_t save = pos_++;
  const size_t start = pos_;
  while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
  uint32_t slop = 0;
  auto r = std::from_chars(s_.data() + start, s_.data() + pos_, slop);
  // Missing digits or a value beyond 32 bits, as in "~99999999999", put the cursor back on "~" and
  // leave the literal unchanged.
  if (pos_ == start || r.ec != std::errc() || r.ptr != s_.data() + pos_) {
    pos_ = save;
    return;
  }
  literal.slop = slop;
}

}  // namespace quarnel::grammar

// QueryLexer: a cursor over the query text that reads the lexical pieces of
// the query language (spaces, numbers, field names, words, quoted texts,
// regular expressions, term suffixes). It records no errors: it reports what
// it found (and where a piece was malformed) and leaves it to the grammar
// rules to fail or to go on.
//
// A read that fails leaves the cursor where it was, unless its comment says
// otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "query_grammar/grammar_chars.h"
#include "query_grammar/user_input_ast.h"

namespace quarnel::grammar {

// Where a word stops.
enum class WordContext {
  kTerm,        // a term: stops at ")" and "^"; a trailing "*" or "~digits" is left to the term
  kSetElement,  // an element of a set: stops at "]"
};

// A word as read (see QueryLexer::Word).
struct WordRead {
  std::string text;  // escapes removed
  // Lenient reading only: an unescaped ":" after the first character, or a
  // leading one (always false for a term of strict reading, which stops there).
  bool colon = false;
  // Lenient reading only: offset of the first character a strict word cannot
  // hold there (a leading "-", or a must-escape character, ":" aside in a
  // term), or npos.
  size_t misplaced = std::string_view::npos;
};

// A quoted text or a regular expression as read; `closed` is false when the
// text ran to the end without its closing delimiter.
struct DelimitedRead {
  std::string text;
  bool closed = true;
};

class QueryLexer {
 public:
  explicit QueryLexer(std::string_view text) : s_(text) {}

  std::string_view text() const { return s_; }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  void skip_to_end() { pos_ = s_.size(); }

  bool AtEnd() const { return pos_ >= s_.size(); }
  bool PeekIs(char c) const { return !AtEnd() && s_[pos_] == c; }
  CodePoint Peek() const { return DecodeAt(s_, pos_); }
  bool Eat(char c);
  bool EatStr(std::string_view t);
  // Separator spaces; gives how many bytes it skipped.
  size_t SkipSp();
  // Moves to the next separator space, `also_stop` or the end.
  void SkipToSeparator(char also_stop = ')');
  // "NOT" and a separator space at the cursor (nothing is read).
  bool AtNot() const;

  // digits+ ("." digits+)?; +inf when it overflows a double.
  std::optional<double> Number();

  // Field name, sp*, ":", sp*: the name with its escapes removed. A name
  // run that was not followed by ":" is remembered, so that a later attempt
  // from inside it fails at once (keeps long unspaced texts linear).
  std::optional<std::string> FieldName();

  // "*" right after a field name, followed by the end, a word end or a
  // must-escape character.
  bool Exists();

  // A word in `context`, or nothing when no character of one is here. A
  // strict reading ends at the first character a word cannot hold (a
  // must-escape character, a leading "-"); a lenient one reads on through
  // such characters (see WordRead) up to the context's own delimiters.
  // Reserved words are returned like any other: the rules decide.
  std::optional<WordRead> Word(WordContext context, bool lenient);

  // Quoted text; the opening quote is at the cursor. An unterminated text
  // runs to the end (`closed` false).
  DelimitedRead Quoted();
  // "/pattern/"; the opening slash is at the cursor. Backslashes stay as
  // they are (they mean something in the pattern) except before "/", which
  // they escape. An unterminated pattern runs to the end (`closed` false).
  DelimitedRead Slashed();

  // "*" (prefix) or "~" digits (slop, when it fits 32 bits) after a term.
  void Suffix(UserInputLiteral& literal);

 private:
  std::string_view s_;
  size_t pos_ = 0;
  size_t failed_run_begin_ = 0, failed_run_end_ = 0;
};

}  // namespace quarnel::grammar

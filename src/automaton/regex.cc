/*
 * Turns a parsed pattern into a byte-level NFA program and runs that program as a DFA whose states
 * are built on demand. Regex::Compile parses the pattern and lets RegexCompiler append
 * instructions to the program; RegexDfa then represents each state as a sorted set of instruction
 * indices. A missing transition goes through Build, which collects the closure of each target and
 * passes the set to Intern for an existing or new state number. The closure marks and the
 * generation counter are shared by these steps, so each collected set must end in a call to
 * Intern.
 */
#include "automaton/regex.h"

#include <algorithm>

#include "automaton/regex_parser.h"
#include "automaton/unicode_sets.h"

namespace quarnel::automaton {

std::string RegexStatesLimitMessage() {
  return "Compiled regex exceeds size limit of " + std::to_string(kMaxDfaStates) + " states";
}

// Builds the program backwards: compiling a node takes the instruction that
// follows it and returns the node's first instruction.
class RegexCompiler {
 public:
  RegexCompiler(Regex* re, size_t limit) : re_(re), limit_(limit) {}

  // The check counts the instruction about to be added, so the program never passes the limit: at
  // 16 bytes each, the default limit admits 655,360 instructions. Callers keep the returned index
  // rather than a pointer, since a later push may move the vector.
  Result<uint32_t> Emit(Regex::Inst inst) {
    if ((re_->prog_.size() + 1) * kInstructionBytes > limit_) {
      return Error::InvalidArgument("Compiled regex exceeds size limit of " + std::to_string(limit_) +
                                    " bytes");
    }
    re_->prog_.push_back(inst);
    return static_cast<uint32_t>(re_->prog_.size() - 1);
  }
  Result<uint32_t> Split(uint32_t a, uint32_t b) {
    Regex::Inst i;
    i.op = Regex::Inst::Op::kSplit;
    i.out = a;
    i.out1 = b;
    return Emit(i);
  }
  Result<uint32_t> Range(uint8_t lo, uint8_t hi, uint32_t next) {
    Regex::Inst i;
    i.op = Regex::Inst::Op::kByteRange;
    i.lo = lo;
    i.hi = hi;
    i.out = next;
    return Emit(i);
  }

  Result<uint32_t> Compile(const RegexNode& n, uint32_t next) {
    switch (n.kind) {
      case RegexNode::Kind::kEmpty:
        return next;
      case RegexNode::Kind::kClass:
        return CompileClass(n.ranges, next);
      case RegexNode::Kind::kConcat: {
        // Going from last to first gives each part its successor: for "ab", "b" is compiled to
        // lead to next, then "a" to lead to "b".
        uint32_t cur = next;
        for (size_t i = n.subs.size(); i-- > 0;) {
          ASSIGN_OR_RETURN(cur, Compile(*n.subs[i], cur));
        }
        return cur;
      }
      case RegexNode::Kind::kAlternate: {
        // Every branch leads to the same next. For a|b|c the splits nest from the right: first (b,
        // c), then (a, that split).
        ASSIGN_OR_RETURN(uint32_t cur, Compile(*n.subs.back(), next));
        for (size_t i = n.subs.size() - 1; i-- > 0;) {
          ASSIGN_OR_RETURN(uint32_t alt, Compile(*n.subs[i], next));
          ASSIGN_OR_RETURN(cur, Split(alt, cur));
        }
        return cur;
      }
      case RegexNode::Kind::kRepeat: {
        const RegexNode& sub = *n.subs[0];
        uint32_t cur = next;
        if (n.max < 0) {
          // A loop: split(body -> split, next).
          ASSIGN_OR_RETURN(uint32_t loop, Split(0, next));
          ASSIGN_OR_RETURN(uint32_t body, Compile(sub, loop));
          re_->prog_[loop].out = body;
          cur = loop;
        } else {
          // Optional copies nest, and skipping one goes straight to next rather than to the
          // following copy. With x{2,4} this yields two nested optional copies, and the loop below
          // puts two required ones in front: xx(x(x)?)?. Each copy is compiled anew because its
          // successor differs.
          for (int64_t k = n.max - n.min; k > 0; --k) {
            ASSIGN_OR_RETURN(uint32_t body, Compile(sub, cur));
            ASSIGN_OR_RETURN(cur, Split(body, next));
          }
        }
        for (uint32_t k = 0; k < n.min; ++k) {
          ASSIGN_OR_RETURN(cur, Compile(sub, cur));
        }
        return cur;
      }
    }
    return next;
  }

 private:
  // UTF-8 byte sequences of a code-point range: split until each piece has
  // one encoded length and its continuation bytes span full 0x80-0xBF runs.
  Status Utf8Sequences(uint32_t lo, uint32_t hi, std::vector<std::vector<std::pair<uint8_t, uint8_t>>>* out) {
    static constexpr uint32_t kMaxOfLen[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    for (uint32_t len = 0; len < 4; ++len) {
      const uint32_t min_of_len = len == 0 ? 0 : kMaxOfLen[len - 1] + 1;
      // Each encoded length takes its own slice of the range: 0x41-0x7FF becomes 0x41-0x7F in one
      // byte and 0x80-0x7FF in two.
      if (hi < min_of_len || lo > kMaxOfLen[len]) continue;
      Split(std::max(lo, min_of_len), std::min(hi, kMaxOfLen[len]), len + 1, out);
    }
    return OkStatus();
  }
  static void Encode(uint32_t cp, uint32_t len, uint8_t* b) {
    if (len == 1) {
      b[0] = static_cast<uint8_t>(cp);
    } else if (len == 2) {
      b[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
      b[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else if (len == 3) {
      b[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
      b[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else {
      b[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
      b[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      b[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      b[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    }
  }
  void Split(uint32_t lo, uint32_t hi, uint32_t len,
             std::vector<std::vector<std::pair<uint8_t, uint8_t>>>* out) {
    if (len == 1) {
      out->push_back({{static_cast<uint8_t>(lo), static_cast<uint8_t>(hi)}});
      return;
    }
    // Split so that all but a common prefix of leading bytes vary fully.
    for (uint32_t i = 1; i < len; ++i) {
      // The mask covers the last i continuation bytes, six bits each. If the bits above it differ
      // between the ends, those bytes must run over their full span, so uneven ends are cut off
      // first. For 0xE9-0x17F, the low end splits off 0xE9-0xFF (C3, A9-BF), and 0x100-0x17F
      // remains as C4-C5, 80-BF.
      const uint32_t m = (1u << (6 * i)) - 1;
      if ((lo & ~m) != (hi & ~m)) {
        if ((lo & m) != 0) {
          Split(lo, lo | m, len, out);
          Split((lo | m) + 1, hi, len, out);
          return;
        }
        if ((hi & m) != m) {
          Split(lo, (hi & ~m) - 1, len, out);
          Split(hi & ~m, hi, len, out);
          return;
        }
      }
    }
    uint8_t a[4];
    uint8_t b[4];
    Encode(lo, len, a);
    Encode(hi, len, b);
    std::vector<std::pair<uint8_t, uint8_t>> seq;
    // After the cuts, pairing the bytes of both ends position by position describes exactly the
    // code points from lo to hi.
    for (uint32_t i = 0; i < len; ++i) seq.emplace_back(a[i], b[i]);
    out->push_back(std::move(seq));
  }

  Result<uint32_t> CompileClass(const CodeRanges& ranges, uint32_t next) {
    std::vector<std::vector<std::pair<uint8_t, uint8_t>>> seqs;
    for (const auto& [lo, hi] : ranges) {
      // Surrogates are not characters of UTF-8 text.
      if (lo <= 0xDFFF && hi >= 0xD800) {
        // A range that crosses the surrogates keeps only its outer parts: 0xD000-0xE100 becomes
        // 0xD000-0xD7FF and 0xE000-0xE100. One lying wholly inside them adds nothing.
        if (lo < 0xD800) RETURN_IF_ERROR(Utf8Sequences(lo, 0xD7FF, &seqs));
        if (hi > 0xDFFF) RETURN_IF_ERROR(Utf8Sequences(0xE000, hi, &seqs));
      } else {
        RETURN_IF_ERROR(Utf8Sequences(lo, hi, &seqs));
      }
    }
    // One chain of byte ranges per sequence, joined by splits.
    uint32_t cur = kNone;
    for (size_t s = seqs.size(); s-- > 0;) {
      const auto& seq = seqs[s];
      uint32_t at = next;
      for (size_t i = seq.size(); i-- > 0;) {
        ASSIGN_OR_RETURN(at, Range(seq[i].first, seq[i].second, at));
      }
      if (cur == kNone) {
        cur = at;
      } else {
        ASSIGN_OR_RETURN(cur, Split(at, cur));
      }
    }
    return cur == kNone ? next : cur;
  }

  static constexpr uint32_t kNone = 0xFFFFFFFF;
  Regex* re_;
  size_t limit_;
};

Result<std::shared_ptr<const Regex>> Regex::Compile(std::string_view pattern, size_t size_limit) {
  ASSIGN_OR_RETURN(std::unique_ptr<RegexNode> tree, ParseRegex(pattern));
  auto re = std::make_shared<Regex>();
  re->pattern_ = std::string(pattern);
  RegexCompiler c(re.get(), size_limit);
  // A default Inst is a match instruction. It has to be first, at index 0, because code is built
  // backwards and everything else leads to it.
  ASSIGN_OR_RETURN(uint32_t match, c.Emit(Inst{}));
  ASSIGN_OR_RETURN(re->start_, c.Compile(*tree, match));
  return std::shared_ptr<const Regex>(std::move(re));
}

Result<bool> Regex::Matches(std::string_view s) const {
  // Aliasing shared_ptr: the DFA only needs the program while it runs.
  RegexDfa dfa(std::shared_ptr<const Regex>(std::shared_ptr<const Regex>(), this));
  uint64_t st = dfa.start();
  for (char ch : s) {
    if (!dfa.can_match(st)) break;
    st = dfa.accept(st, static_cast<uint8_t>(ch));
  }
  // A walk stopped by a cap looks like a dead state, so the error must be returned before the
  // answer is computed; otherwise it would pass for "no match".
  RETURN_IF_ERROR(dfa.status());
  return dfa.can_match(st) && dfa.is_match(st);
}

size_t RegexDfa::VecHash::operator()(const std::vector<uint32_t>& v) const {
  uint64_t h = 1469598103934665603ull;
  // The result depends on element order, which works because Intern sorts each set before the
  // lookup.
  for (uint32_t x : v) h = (h ^ x) * 1099511628211ull;
  return static_cast<size_t>(h);
}

RegexDfa::RegexDfa(std::shared_ptr<const Regex> regex) : regex_(std::move(regex)) {
  mark_.assign(regex_->program().size(), 0);
  // The dead state is pushed first to get number 0. All its transitions lead back to itself, and
  // Intern maps the empty set to it without using the index.
  DState dead;
  dead.next.reset(new uint32_t[256]);
  std::fill(dead.next.get(), dead.next.get() + 256, 0u);
  states_.push_back(std::move(dead));
  std::vector<uint32_t> s;
  AddClosure(regex_->start(), &s);
  start_state_ = Intern(std::move(s));
}

void RegexDfa::AddClosure(uint32_t pc, std::vector<uint32_t>* out) const {
  // Marks are per closure computation (one generation per Build).
  stack_.clear();
  stack_.push_back(pc);
  const auto& prog = regex_->program();
  while (!stack_.empty()) {
    const uint32_t p = stack_.back();
    stack_.pop_back();
    // Calls made before the next Intern share one generation, so an instruction reached through
    // several targets enters the set once. The explicit stack also avoids deep recursion on long
    // chains of splits.
    if (mark_[p] == generation_ + 1) continue;
    mark_[p] = generation_ + 1;
    const Regex::Inst& in = prog[p];
    if (in.op == Regex::Inst::Op::kSplit) {
      stack_.push_back(in.out1);
      stack_.push_back(in.out);
    } else {
      out->push_back(p);
    }
  }
}

uint32_t RegexDfa::Intern(std::vector<uint32_t> insts) const {
  // The generation moves on before any early return, so the next set starts with no marks even
  // when this one was empty or already known.
  ++generation_;
  if (insts.empty()) return 0;
  std::sort(insts.begin(), insts.end());
  auto it = index_.find(insts);
  if (it != index_.end()) return it->second;
  // The estimate counts the instruction list twice, since both the state and the index key keep a
  // copy.
  const size_t bytes = 256 * sizeof(uint32_t) + 2 * insts.size() * sizeof(uint32_t) + sizeof(DState) + 64;
  if (states_.size() >= kMaxDfaStates || cache_bytes_ + bytes > kMaxDfaCacheBytes) {
    failed_ = true;
    status_ = Error::InvalidArgument(RegexStatesLimitMessage());
    return 0;
  }
  cache_bytes_ += bytes;
  DState d;
  const auto& prog = regex_->program();
  for (uint32_t p : insts) {
    if (prog[p].op == Regex::Inst::Op::kMatch) d.match = true;
  }
  d.insts = insts;
  d.next.reset(new uint32_t[256]);
  std::fill(d.next.get(), d.next.get() + 256, kUnknown);
  const uint32_t id = static_cast<uint32_t>(states_.size());
  states_.push_back(std::move(d));
  index_.emplace(std::move(insts), id);
  return id;
}

uint32_t RegexDfa::Build(uint32_t s, uint8_t b) const {
  if (failed_) return 0;
  std::vector<uint32_t> next;
  const auto& prog = regex_->program();
  // Closure marks must not be shared across the targets of one set.
  for (uint32_t p : states_[s].insts) {
    const Regex::Inst& in = prog[p];
    if (in.op == Regex::Inst::Op::kByteRange && b >= in.lo && b <= in.hi) {
      AddClosure(in.out, &next);
    }
  }
  const uint32_t t = Intern(std::move(next));
  // Intern may have grown states_ and moved its elements, so the source state is indexed afresh.
  // After a failure the returned 0 is not stored as a real transition.
  if (!failed_) states_[s].next[b] = t;
  return t;
}

}  // namespace quarnel::automaton

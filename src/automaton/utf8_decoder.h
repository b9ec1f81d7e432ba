// Byte-at-a-time UTF-8 decoding folded into an automaton state: the state of
// a character automaton is packed into a 64-bit byte-automaton state with the
// partially decoded code point and the number of continuation bytes still
// expected, so a character automaton runs over the UTF-8 bytes of terms.
//
// Layout of a packed state: bits 0..31 the character state, bits 32..52 the
// code point decoded so far, bits 53..55 the continuation bytes expected.
// Malformed input (a stray continuation byte, a byte that no UTF-8 sequence
// starts with, a missing continuation) goes to `kInvalid`.
#pragma once

#include <cstdint>

namespace quarnel::automaton {

struct Utf8Step {
  static constexpr uint64_t kInvalid = ~uint64_t{0};

  static uint64_t Pack(uint32_t char_state) { return char_state; }
  static uint32_t CharState(uint64_t s) { return static_cast<uint32_t>(s); }
  static bool Pending(uint64_t s) { return (s >> 53) != 0; }

  // Feeds one byte. Returns kInvalid on malformed input; otherwise the new
  // packed state, with *complete set and *cp the code point when the byte
  // ended a character (the caller then moves the character state itself).
  static uint64_t Feed(uint64_t s, uint8_t b, bool* complete, uint32_t* cp) {
    const uint32_t cs = CharState(s);
    const uint32_t need = static_cast<uint32_t>(s >> 53);
    if (need == 0) {
      if (b < 0x80) {
        *complete = true;
        *cp = b;
        return s;
      }
      uint32_t n;
      uint32_t bits;
      if (b >= 0xC2 && b <= 0xDF) {
        n = 1;
        bits = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        n = 2;
        bits = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        n = 3;
        bits = b & 0x07;
      } else {
        return kInvalid;
      }
      *complete = false;
      return cs | (uint64_t{bits} << 32) | (uint64_t{n} << 53);
    }
    if ((b & 0xC0) != 0x80) return kInvalid;
    const uint32_t acc = (static_cast<uint32_t>(s >> 32) & 0x1FFFFF) << 6 | (b & 0x3F);
    if (need == 1) {
      *complete = true;
      *cp = acc;
      return cs;
    }
    *complete = false;
    return cs | (uint64_t{acc} << 32) | (uint64_t{need - 1} << 53);
  }
};

}  // namespace quarnel::automaton

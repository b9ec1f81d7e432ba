/*
 * Looks up replacements by binary search in a table sorted by code point, and folds a token by
 * rebuilding it in the scratch buffer.
 */
#include "tokenizer/ascii_folding.h"

#include <algorithm>

#include "tokenizer/ascii_folding_table.h"
#include "tokenizer/unicode.h"

namespace quarnel {

std::string_view AsciiFoldingOf(char32_t cp) {
  using namespace ascii_folding_table;
  const char32_t* end = kCodePoints + kCount;
  const char32_t* it = std::lower_bound(kCodePoints, end, cp);
  if (it == end || *it != cp) return {};
  // The low 16 bits are the offset in the pool and the high 16 the length: 0x0002000A means two
  // characters at offset 10.
  const uint32_t r = kReplacements[it - kCodePoints];
  return std::string_view(kPool + (r & 0xFFFF), r >> 16);
}

void AsciiFoldInPlace(TokenText& text, TokenText& scratch) {
  if (unicode::IsAscii(text)) return;
  scratch.clear();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    size_t len;
    const char32_t cp = unicode::Decode(s, i, n, &len);
    const std::string_view folded = cp < 0x80 ? std::string_view() : AsciiFoldingOf(cp);
    if (folded.empty()) {
      // Copying the source bytes rather than re-encoding cp preserves invalid bytes.
      scratch.append(text.data() + i, len);
    } else {
      scratch.append(folded);
    }
    i += len;
  }
  text.swap(scratch);
}

}  // namespace quarnel

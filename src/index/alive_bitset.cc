/*
 * Stores one alive bit per document and reads it back. The builder starts with full words, clears
 * bits through remove, and writes the count followed by the words. Open checks the length of such
 * a body and counts the set bits once, so later count queries need no scan. FromAliveFlags runs
 * the whole path in memory, so flags and files share one format.
 */
#include "index/alive_bitset.h"

#include <bit>

#include "directory/directory_error.h"

namespace quarnel {

Result<AliveBitSet> AliveBitSet::Open(OwnedBytes body) {
  if (body.size() < 4) {
    return DataCorruptionError(std::nullopt, "Alive bitset is shorter than its 4-byte header");
  }
  const uint32_t n = LoadU32Le(body.data());
  // Rounds up in 64 bits, because n + 63 could wrap in 32: n = 70 gives 133 / 64 = 2 words, n = 0
  // gives none.
  const uint64_t words = (uint64_t{n} + 63) / 64;
  if (body.size() != 4 + 8 * words) {
    return DataCorruptionError(std::nullopt, "Alive bitset of " + std::to_string(n) +
                                                 " bits has " + std::to_string(body.size()) +
                                                 " bytes instead of " + std::to_string(4 + 8 * words));
  }
  AliveBitSet set;
  set.words_ = body.slice_from(4);
  set.num_bits_ = n;
  uint64_t alive = 0;
  for (uint64_t w = 0; w < words; ++w) {
    uint64_t word = LoadU64Le(set.words_.data() + 8 * w);
    // Bits past n should be zero; they are not counted whatever they hold.
    if (w + 1 == words && n % 64 != 0) word &= (uint64_t{1} << (n % 64)) - 1;
    alive += static_cast<uint64_t>(std::popcount(word));
  }
  set.num_alive_ = static_cast<uint32_t>(alive);
  return set;
}

AliveBitSet AliveBitSet::FromAliveFlags(const std::vector<bool>& alive) {
  AliveBitSetBuilder builder(static_cast<uint32_t>(alive.size()));
  for (size_t d = 0; d < alive.size(); ++d) {
    if (!alive[d]) builder.remove(static_cast<uint32_t>(d));
  }
  VecWriter body;
  (void)builder.Write(body);  // writing to memory cannot fail
  // Write produces exactly the length Open checks for, so the result is dereferenced without a
  // test.
  return *Open(OwnedBytes::FromVector(body.take()));
}

AliveBitSetBuilder::AliveBitSetBuilder(uint32_t max_doc)
    : num_bits_(max_doc), words_((uint64_t{max_doc} + 63) / 64, ~uint64_t{0}) {
  // num_alive_docs counts whole words, so bits past max_doc must be 0: for 70 the last word
  // becomes (1 << 6) - 1 = 0x3F. With max_doc 0 there is no last word, and the condition skips
  // back().
  if (max_doc % 64 != 0) words_.back() = (uint64_t{1} << (max_doc % 64)) - 1;
}

void AliveBitSetBuilder::remove(uint32_t doc) {
  if (doc < num_bits_) words_[doc / 64] &= ~(uint64_t{1} << (doc % 64));
}

bool AliveBitSetBuilder::is_alive(uint32_t doc) const {
  return doc < num_bits_ && ((words_[doc / 64] >> (doc % 64)) & 1);
}

uint32_t AliveBitSetBuilder::num_alive_docs() const {
  uint64_t n = 0;
  for (uint64_t w : words_) n += static_cast<uint64_t>(std::popcount(w));
  return static_cast<uint32_t>(n);
}

Status AliveBitSetBuilder::Write(ByteWriter& out) const {
  RETURN_IF_ERROR(out.write_u32_le(num_bits_));
  for (uint64_t w : words_) RETURN_IF_ERROR(out.write_u64_le(w));
  return OkStatus();
}

}  // namespace quarnel

/*
 * Stores a sorted set of row numbers compactly and answers rank (how many members lie below a row)
 * and select (which row is the r-th member). Rows are grouped into fixed-size blocks, and a block
 * is kept as a list of 16-bit offsets when it has few members or as a bitset with running counts
 * when it has many. Opening walks the block metas once, checks them against the data and builds
 * in-memory tables of block starts. Queries first pick a block through those tables and then
 * search inside it, reading straight from the serialized bytes.
 */
#include "columnar/column_index/optional_index.h"

#include <algorithm>
#include <bit>

#include "common/vint.h"

namespace quarnel::columnar {

// The layout is the row count, the block data back to back, one four-byte meta per block and the
// number of metas. Rows must be strictly increasing: grouping looks only at neighbours, and Open
// refuses a sparse block with repeated or unordered offsets.
Status OptionalIndex::Serialize(std::span<const uint32_t> rows, uint32_t num_rows,
                                ByteWriter& out) {
  std::vector<uint8_t> head;
  WriteVInt(num_rows, head);
  RETURN_IF_ERROR(out.write(head));
  struct Meta { uint16_t block; uint16_t count_minus_one; };
  std::vector<Meta> metas;
  size_t i = 0;
  std::vector<uint8_t> buf;
  while (i < rows.size()) {
    uint32_t block = rows[i] / kOptionalBlockRows;
    size_t j = i;
    while (j < rows.size() && rows[j] / kOptionalBlockRows == block) ++j;
    uint32_t count = static_cast<uint32_t>(j - i);
    buf.clear();
    if (count < kDenseBlockThreshold) {
      for (size_t k = i; k < j; ++k) {
        uint16_t pos = static_cast<uint16_t>(rows[k] % kOptionalBlockRows);
        buf.push_back(static_cast<uint8_t>(pos));
        buf.push_back(static_cast<uint8_t>(pos >> 8));
      }
    } else {
      // Dense form: 1024 entries of ten bytes, each holding 64 presence bits and a 16-bit count of
      // the members in the entries before it. If the first word has 3 bits set, the second entry
      // stores 3. The count lets a rank be computed from a single entry.
      uint64_t words[1024] = {};
      for (size_t k = i; k < j; ++k) {
        uint32_t pos = rows[k] % kOptionalBlockRows;
        words[pos / 64] |= uint64_t{1} << (pos % 64);
      }
      uint32_t before = 0;
      buf.resize(kDenseBlockBytes);
      for (int w = 0; w < 1024; ++w) {
        uint8_t* e = buf.data() + w * 10;
        for (int b = 0; b < 8; ++b) e[b] = static_cast<uint8_t>(words[w] >> (8 * b));
        e[8] = static_cast<uint8_t>(before);
        e[9] = static_cast<uint8_t>(before >> 8);
        before += static_cast<uint32_t>(std::popcount(words[w]));
      }
    }
    RETURN_IF_ERROR(out.write(buf));
    // A completely filled block has 65536 members, one more than 16 bits can hold, so the count is
    // stored less one. Blocks without members are not written, so the count is at least 1.
    metas.push_back({static_cast<uint16_t>(block), static_cast<uint16_t>(count - 1)});
    i = j;
  }
  for (const Meta& m : metas) {
    RETURN_IF_ERROR(out.write_u16_le(m.block));
    RETURN_IF_ERROR(out.write_u16_le(m.count_minus_one));
  }
  return out.write_u16_le(static_cast<uint16_t>(metas.size()));
}

Result<OptionalIndex> OptionalIndex::Open(OwnedBytes bytes) {
  auto corrupt = [](const char* what) {
    return Error::DataCorruption(std::string("Invalid optional index: ") + what);
  };
  OptionalIndex idx;
  std::span<const uint8_t> data = bytes.span();
  ASSIGN_OR_RETURN(uint64_t num_rows, ReadVInt(data));
  if (num_rows > UINT32_MAX) return corrupt("row count out of range");
  idx.num_rows_ = static_cast<uint32_t>(num_rows);
  if (data.size() < 2) return corrupt("truncated");
  // The metas are located from the end of the buffer, since the length of the block data before
  // them is not stored.
  size_t num_blocks = LoadU16Le(data.data() + data.size() - 2);
  if (data.size() < 2 + 4 * num_blocks) return corrupt("truncated block metas");
  const uint8_t* metas = data.data() + data.size() - 2 - 4 * num_blocks;
  const uint8_t* block_data = data.data();
  const uint8_t* block_end = metas;
  uint32_t num_block_slots = (idx.num_rows_ + kOptionalBlockRows - 1) / kOptionalBlockRows;
  // Holds an index into blocks_ plus one, so that 0 can mean a block without members.
  idx.block_slot_.assign(num_block_slots, 0);
  uint32_t rank = 0;
  int prev_block = -1;
  for (size_t b = 0; b < num_blocks; ++b) {
    Block blk;
    blk.block_num = LoadU16Le(metas + 4 * b);
    blk.count = static_cast<uint32_t>(LoadU16Le(metas + 4 * b + 2)) + 1;
    blk.rank_start = rank;
    blk.data = block_data;
    // Ascending block numbers are needed by the binary searches in rank and select. Starting
    // prev_block at -1 lets block 0 pass.
    if (static_cast<int>(blk.block_num) <= prev_block || blk.block_num >= num_block_slots) {
      return corrupt("block numbers out of order or out of range");
    }
    prev_block = blk.block_num;
    // Data offsets are not stored; each block starts where the previous one ends, so this length
    // also locates the next block.
    size_t len = blk.dense() ? kDenseBlockBytes : size_t{2} * blk.count;
    if (static_cast<size_t>(block_end - block_data) < len) return corrupt("truncated block data");
    // The last block may cover fewer rows than a whole block. The subtraction cannot wrap because
    // block_num was checked against the number of slots.
    uint32_t rows_in_block = std::min<uint32_t>(kOptionalBlockRows,
                                                idx.num_rows_ - blk.block_num * kOptionalBlockRows);
    if (blk.count > rows_in_block) return corrupt("block count exceeds its rows");
    if (!blk.dense()) {
      // Positions must be strictly increasing and inside the block's rows so
      // that ranks and selects stay in bounds.
      uint32_t last = 0;
      for (uint32_t k = 0; k < blk.count; ++k) {
        uint32_t pos = LoadU16Le(blk.data + 2 * k);
        if ((k > 0 && pos <= last) || pos >= rows_in_block) return corrupt("bad sparse block");
        last = pos;
      }
    } else {
      uint32_t before = 0;
      for (int w = 0; w < 1024; ++w) {
        const uint8_t* e = blk.data + w * 10;
        // RankInBlock and SelectInBlock use these stored counts without recounting, so a wrong one
        // would produce wrong positions.
        if (LoadU16Le(e + 8) != (before & 0xFFFF)) return corrupt("bad dense block counts");
        before += static_cast<uint32_t>(std::popcount(LoadU64Le(e)));
      }
      if (before != blk.count) return corrupt("dense block count mismatch");
    }
    block_data += len;
    rank += blk.count;
    idx.blocks_.push_back(blk);
    idx.block_slot_[blk.block_num] = static_cast<uint32_t>(idx.blocks_.size());
  }
  idx.num_non_nulls_ = rank;
  // The blocks point into this buffer and do not copy it, so the index has to hold on to it.
  idx.bytes_ = std::move(bytes);
  return idx;
}

const OptionalIndex::Block* OptionalIndex::find_block(uint32_t block_num) const {
  if (block_num >= block_slot_.size()) return nullptr;
  uint32_t slot = block_slot_[block_num];
  return slot ? &blocks_[slot - 1] : nullptr;
}

// Returns the number of members below pos whether or not pos is one itself; rank depends on the
// absent case. Dense example: pos 130 is bit 2 of word 2, so with 5 members in earlier words and
// bits 0 and 2 set, the result is 5 + 1 = 6 and pos is present.
uint32_t OptionalIndex::RankInBlock(const Block& b, uint16_t pos, bool* present) {
  if (b.dense()) {
    const uint8_t* e = b.data + (pos / 64) * 10;
    uint64_t word = LoadU64Le(e);
    uint32_t before = LoadU16Le(e + 8);
    // The u16 running count wraps only past 65535 rows, which a block cannot
    // hold before its last entry; recompute nothing.
    uint64_t below = word & ((uint64_t{1} << (pos % 64)) - 1);
    *present = (word >> (pos % 64)) & 1;
    return before + static_cast<uint32_t>(std::popcount(below));
  }
  const uint8_t* p = b.data;
  uint32_t lo = 0, hi = b.count;
  // Finds the first stored offset not below pos. For offsets {3, 9, 20}, pos 9 gives 1 and is
  // present, while pos 10 gives 2 and is absent.
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (LoadU16Le(p + 2 * mid) < pos) lo = mid + 1; else hi = mid;
  }
  *present = lo < b.count && LoadU16Le(p + 2 * lo) == pos;
  return lo;
}

// The inverse of RankInBlock; r must be below the block's count, or the read would go past the
// list or the word would run out of bits.
uint16_t OptionalIndex::SelectInBlock(const Block& b, uint32_t r) {
  if (!b.dense()) return LoadU16Le(b.data + 2 * r);
  // Binary search on the running counts, then select within the word.
  uint32_t lo = 0, hi = 1023;
  while (lo < hi) {
    // Rounding up is required because lo = mid would otherwise make no progress once hi is lo + 1.
    uint32_t mid = (lo + hi + 1) / 2;
    if (LoadU16Le(b.data + mid * 10 + 8) <= r) lo = mid; else hi = mid - 1;
  }
  // Entries with equal counts: move to the first word whose bits reach r.
  uint32_t w = lo;
  uint32_t before = LoadU16Le(b.data + w * 10 + 8);
  uint64_t word = LoadU64Le(b.data + w * 10);
  while (before + static_cast<uint32_t>(std::popcount(word)) <= r && w < 1023) {
    before += static_cast<uint32_t>(std::popcount(word));
    ++w;
    word = LoadU64Le(b.data + w * 10);
  }
  uint32_t k = r - before;
  // Each step clears the lowest set bit, leaving the wanted one lowest. If word 2 has 3 members
  // before it and bits 1, 4, 9 and 11 set, r = 5 drops bits 1 and 4 and gives 2 * 64 + 9 = 137.
  for (uint32_t i = 0; i < k; ++i) word &= word - 1;
  return static_cast<uint16_t>(w * 64 + static_cast<uint32_t>(std::countr_zero(word)));
}

std::optional<uint32_t> OptionalIndex::rank_if_exists(uint32_t row) const {
  const Block* b = find_block(row / kOptionalBlockRows);
  if (!b) return std::nullopt;
  bool present = false;
  uint32_t r = RankInBlock(*b, static_cast<uint16_t>(row % kOptionalBlockRows), &present);
  if (!present) return std::nullopt;
  return b->rank_start + r;
}

// Accepts rows that are not members, and also the row count itself as an exclusive end. If block 0
// has 10 members and block 3 has 5, a row in block 1 has rank 10 and a row past block 3 has rank
// 15.
uint32_t OptionalIndex::rank(uint32_t row) const {
  uint32_t block_num = row / kOptionalBlockRows;
  if (const Block* b = find_block(block_num)) {
    bool present = false;
    return b->rank_start + RankInBlock(*b, static_cast<uint16_t>(row % kOptionalBlockRows), &present);
  }
  // First non-empty block after this one gives the rank.
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), block_num,
                             [](const Block& b, uint32_t n) { return b.block_num < n; });
  return it == blocks_.end() ? num_non_nulls_ : it->rank_start;
}

// r must be below num_non_nulls_. The first block starts at rank 0, so the search never returns
// begin() and it - 1 is valid. With 10 members in block 0 and 5 in block 3, r = 12 selects member
// 2 of block 3.
uint32_t OptionalIndex::select(uint32_t r) const {
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), r,
                             [](uint32_t v, const Block& b) { return v < b.rank_start; });
  const Block& b = *(it - 1);
  return b.block_num * kOptionalBlockRows + SelectInBlock(b, r - b.rank_start);
}

void OptionalIndex::rows_in_range(uint32_t start, uint32_t end, std::vector<uint32_t>& out) const {
  if (start >= end) return;
  // The rank of start is also the index of the first member at or after it. For members {1, 4, 5}
  // and the range [2, 5), the loop begins at r = 1, appends 4 and stops at 5.
  uint32_t r = rank(start);
  for (; r < num_non_nulls_; ++r) {
    uint32_t row = select(r);
    if (row >= end) break;
    out.push_back(row);
  }
}

}  // namespace quarnel::columnar

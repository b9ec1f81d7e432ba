// OptionalIndex: the set of rows of a column that hold a value, with
// constant-time rank queries. Rows are grouped in blocks of 65536; a block
// with fewer than 5120 rows in the set stores them as sorted u16 positions
// (sparse), a fuller one as 1024 bitmap words with running counts (dense).
//
// Layout: VInt(row count), the data of every non-empty block in block order,
// 4 bytes of meta per non-empty block (u16 block number, u16 count - 1), and
// a u16 count of non-empty blocks. All little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel::columnar {

inline constexpr uint32_t kOptionalBlockRows = 65536;
inline constexpr uint32_t kDenseBlockThreshold = 5120;
inline constexpr uint32_t kDenseBlockBytes = 1024 * 10;

class OptionalIndex {
 public:
  OptionalIndex() = default;

  // Writes the index of `rows` (strictly increasing, each < num_rows).
  static Status Serialize(std::span<const uint32_t> rows, uint32_t num_rows, ByteWriter& out);
  // Opens a serialized index; malformed input gives a data-corruption error.
  static Result<OptionalIndex> Open(OwnedBytes bytes);

  uint32_t num_rows() const { return num_rows_; }
  uint32_t num_non_nulls() const { return num_non_nulls_; }

  bool contains(uint32_t row) const { return rank_if_exists(row).has_value(); }
  // The number of set rows before `row`, when `row` itself is set.
  std::optional<uint32_t> rank_if_exists(uint32_t row) const;
  // The number of set rows before `row` (whether or not `row` is set).
  uint32_t rank(uint32_t row) const;
  // The row holding the `rank`-th value. Precondition: rank < num_non_nulls().
  uint32_t select(uint32_t rank) const;
  // Appends every set row in [start, end) to `out`, in order.
  void rows_in_range(uint32_t start, uint32_t end, std::vector<uint32_t>& out) const;

 private:
  struct Block {
    uint16_t block_num;
    uint32_t count;       // rows of the block in the set
    uint32_t rank_start;  // set rows in earlier blocks
    const uint8_t* data;  // sparse: count u16; dense: 1024 entries of 10 bytes
    bool dense() const { return count >= kDenseBlockThreshold; }
  };

  // The block with this number, or nullptr.
  const Block* find_block(uint32_t block_num) const;
  static uint32_t RankInBlock(const Block& b, uint16_t pos, bool* present);
  static uint16_t SelectInBlock(const Block& b, uint32_t rank_in_block);

  OwnedBytes bytes_;
  uint32_t num_rows_ = 0;
  uint32_t num_non_nulls_ = 0;
  std::vector<Block> blocks_;
  // block number -> index in blocks_ + 1 (0: empty block); sized to the row count.
  std::vector<uint32_t> block_slot_;
};

}  // namespace quarnel::columnar

/*
 * Compares the optional row index with a plain std::set. A list of rows is serialized, reopened
 * and queried row by row against a running rank; the lists sit at the sparse/dense threshold, span
 * several blocks at different densities, or have their bytes cut or changed to see that opening
 * fails or the index still answers.
 */
#include "columnar/column_index/optional_index.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace quarnel::columnar {
namespace {

OwnedBytes Serialized(const std::vector<uint32_t>& rows, uint32_t num_rows) {
  VecWriter w;
  EXPECT_TRUE(OptionalIndex::Serialize(rows, num_rows, w).ok());
  return OwnedBytes::FromVector(w.take());
}

void CheckAgainstSet(const std::vector<uint32_t>& rows, uint32_t num_rows) {
  auto idx = OptionalIndex::Open(Serialized(rows, num_rows));
  ASSERT_TRUE(idx.ok()) << idx.error().message();
  ASSERT_EQ(idx->num_rows(), num_rows);
  ASSERT_EQ(idx->num_non_nulls(), rows.size());
  std::set<uint32_t> set(rows.begin(), rows.end());
  // Counts the set rows already passed, so it is the expected rank of the current row whether or
  // not that row is set. It is raised only after the checks because a row's rank leaves the row
  // itself out.
  uint32_t rank = 0;
  for (uint32_t row = 0; row < num_rows; ++row) {
    bool in = set.count(row) > 0;
    ASSERT_EQ(idx->rank(row), rank) << row;
    auto r = idx->rank_if_exists(row);
    ASSERT_EQ(r.has_value(), in) << row;
    if (in) {
      ASSERT_EQ(*r, rank);
      ASSERT_EQ(idx->select(rank), row);
      ++rank;
    }
  }
  std::vector<uint32_t> got;
  idx->rows_in_range(num_rows / 3, num_rows, got);
  std::vector<uint32_t> want(set.lower_bound(num_rows / 3), set.end());
  ASSERT_EQ(got, want);
}

TEST(OptionalIndex, SparseAndDenseBlockBoundary) {
  for (uint32_t count : {5119u, 5120u}) {
    std::vector<uint32_t> rows;
    // A step of 12 keeps the largest row, 5119 * 12 = 61428, inside a single block of 65536.
    for (uint32_t i = 0; i < count; ++i) rows.push_back(i * 12);
    OwnedBytes bytes = Serialized(rows, 65536);
    // VInt(65536) is 3 bytes; then block data; 4 bytes of meta; 2 of count.
    size_t data_len = count < 5120 ? 2 * count : 10240;
    ASSERT_EQ(bytes.size(), 3 + data_len + 4 + 2) << count;
    EXPECT_EQ(LoadU16Le(bytes.data() + bytes.size() - 2), 1);
    EXPECT_EQ(LoadU16Le(bytes.data() + bytes.size() - 4), count - 1);
    CheckAgainstSet(rows, 65536);
  }
}

TEST(OptionalIndex, RandomSetsAcrossBlocks) {
  std::mt19937 rng(7);
  for (double density : {0.0, 0.001, 0.05, 0.5, 1.0}) {
    uint32_t num_rows = 200000;
    std::vector<uint32_t> rows;
    std::bernoulli_distribution in(density);
    for (uint32_t r = 0; r < num_rows; ++r) {
      // The third block is left empty to check skipping of absent blocks.
      if (r / 65536 != 2 && in(rng)) rows.push_back(r);
    }
    CheckAgainstSet(rows, num_rows);
  }
}

TEST(OptionalIndex, CorruptInputIsAnErrorNotACrash) {
  std::vector<uint32_t> rows;
  // Block 0 gets 6000 rows and is dense; the 100 rows from 70000 on fall in block 1 and are
  // sparse, so damage can hit both encodings.
  for (uint32_t i = 0; i < 6000; ++i) rows.push_back(i * 3);
  for (uint32_t i = 0; i < 100; ++i) rows.push_back(70000 + i);
  OwnedBytes good = Serialized(rows, 80000);
  for (size_t cut = 0; cut < good.size(); cut += 97) {
    auto r = OptionalIndex::Open(good.slice(0, cut));
    if (r.ok()) {
      // A prefix that happens to parse must still answer within bounds.
      for (uint32_t row = 0; row < r->num_rows(); row += 1000) (void)r->rank(row);
    }
  }
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> bytes(good.data(), good.data() + good.size());
    // The XOR operand is 1 to 255, so the chosen byte really changes.
    bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    auto r = OptionalIndex::Open(OwnedBytes::FromVector(bytes));
    if (r.ok()) {
      for (uint32_t row = 0; row < r->num_rows(); row += 777) {
        uint32_t rank = r->rank(row);
        // For a row past the last value the rank equals the total, which select does not accept.
        if (rank < r->num_non_nulls()) (void)r->select(rank);
      }
    }
  }
  EXPECT_FALSE(OptionalIndex::Open(OwnedBytes()).ok());
}

}  // namespace
}  // namespace quarnel::columnar

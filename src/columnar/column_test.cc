/*
 * Round-trips u64 and IP columns through their serialized form and checks cardinality, row values
 * and range filters against plain arrays. Random builds the input as parallel row and value lists,
 * and RoundTrip serializes and reopens it, giving null after a recorded failure so that each test
 * asserts the pointer before using it. Other tests damage the bytes of a good column, and check
 * how values coerce from one numerical type to another.
 */
#include "columnar/column.h"

#include <gtest/gtest.h>

#include <random>

namespace quarnel::columnar {
namespace {

// Parallel arrays in row order: values[i] belongs to rows[i], and a row with several values
// appears once for each of them.
struct RowValues {
  std::vector<uint32_t> rows;
  std::vector<uint64_t> values;
};

// Random values on random rows: max_per_row 1 with every row gives a full
// column, with gaps an optional one, more a multivalued one.
RowValues Random(uint32_t num_rows, double fill, int max_per_row, uint64_t range, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution has(fill);
  RowValues rv;
  for (uint32_t r = 0; r < num_rows; ++r) {
    if (!has(rng)) continue;
    int n = 1 + static_cast<int>(rng() % max_per_row);
    for (int i = 0; i < n; ++i) {
      rv.rows.push_back(r);
      // Values lie in [1000, 1000 + range), which lets a query below or above that span be known
      // to match nothing.
      rv.values.push_back(1000 + rng() % range);
    }
  }
  return rv;
}

std::shared_ptr<const U64Column> RoundTrip(const RowValues& rv, uint32_t num_rows) {
  VecWriter w;
  EXPECT_TRUE(SerializeU64Column(num_rows, rv.rows, rv.values, w).ok());
  auto col = U64Column::Open(OwnedBytes::FromVector(w.take()), num_rows, 2, ColumnType::kU64);
  EXPECT_TRUE(col.ok()) << col.error().message();
  return col.ok() ? *col : nullptr;
}

TEST(U64Column, CardinalityValuesAndRangesMatchPlainArrays) {
  struct Case { const char* name; double fill; int max_per_row; Cardinality want; };
  const Case cases[] = {
      {"full", 1.0, 1, Cardinality::kFull},
      {"optional", 0.3, 1, Cardinality::kOptional},
      {"multivalued", 0.6, 3, Cardinality::kMultivalued},
  };
  const uint32_t num_rows = 70000;  // crosses an optional-index block
  for (const auto& c : cases) {
    RowValues rv = Random(num_rows, c.fill, c.max_per_row, 500, 11);
    auto col = RoundTrip(rv, num_rows);
    ASSERT_TRUE(col) << c.name;
    EXPECT_EQ(col->cardinality(), c.want) << c.name;
    std::vector<std::vector<uint64_t>> per_row(num_rows);
    // Regroups the flat lists by row and keeps the order within a row, since first() must return
    // the earliest recorded value.
    for (size_t i = 0; i < rv.rows.size(); ++i) per_row[rv.rows[i]].push_back(rv.values[i]);
    for (uint32_t r = 0; r < num_rows; r += 7) {
      std::vector<uint64_t> got;
      col->row_values(r, got);
      ASSERT_EQ(got, per_row[r]) << c.name << " row " << r;
      auto first = col->first(r);
      ASSERT_EQ(first.has_value(), !per_row[r].empty());
      if (first) {
        ASSERT_EQ(*first, per_row[r][0]);
      }
    }
    // With values in 1000..1499, the queries take a middle slice, every value over rows that cross
    // the 65536 block boundary, the single largest possible value, and a range above all values
    // that must give no rows.
    for (auto [lo, hi, rs, re] : {std::tuple<uint64_t, uint64_t, uint32_t, uint32_t>{1100, 1200, 0, num_rows},
                                  {0, UINT64_MAX, 5, 66000},
                                  {1499, 1499, 100, 200},
                                  {2000, 3000, 0, num_rows}}) {
      std::vector<uint32_t> got;
      col->rows_in_value_range(lo, hi, rs, re, got);
      std::vector<uint32_t> want;
      for (uint32_t r = rs; r < re; ++r) {
        for (uint64_t v : per_row[r]) {
          // Stops at the first match because a row with several matching values must be reported
          // once.
          if (v >= lo && v <= hi) { want.push_back(r); break; }
        }
      }
      ASSERT_EQ(got, want) << c.name << " [" << lo << "," << hi << "]";
    }
  }
}

TEST(U64Column, EmptyColumnAndCorruptIndex) {
  RowValues none;
  auto col = RoundTrip(none, 10);
  ASSERT_TRUE(col);
  // Ten rows without a value cannot be a full column, so the expected cardinality is optional.
  EXPECT_EQ(col->cardinality(), Cardinality::kOptional);
  EXPECT_FALSE(col->first(3).has_value());

  RowValues rv = Random(1000, 0.5, 2, 100, 5);
  VecWriter w;
  ASSERT_TRUE(SerializeU64Column(1000, rv.rows, rv.values, w).ok());
  std::vector<uint8_t> bytes = w.take();
  std::mt19937 rng(9);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<uint8_t> copy = bytes;
    // Odd trials cut the bytes to a strictly shorter length; even trials change one byte and keep
    // the length, so both the size checks and the content checks of Open are exercised.
    if (trial % 2) copy.resize(rng() % copy.size());
    else copy[rng() % copy.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    auto c = U64Column::Open(OwnedBytes::FromVector(copy), 1000, 2, ColumnType::kU64);
    if (!c.ok()) continue;
    // Whatever opens must answer without reading out of bounds.
    std::vector<uint64_t> vals;
    for (uint32_t r = 0; r < 1000; r += 13) (*c)->row_values(r, vals);
    std::vector<uint32_t> rows;
    (*c)->rows_in_value_range(0, UINT64_MAX, 0, 1000, rows);
  }
  auto empty = ColumnIndex::Open(OwnedBytes(), 3, 2);
  ASSERT_FALSE(empty.ok());
  // The message is compared word for word, so rewording the error breaks this test.
  EXPECT_EQ(empty.error().message(), "Data corrupted: 'Failed to deserialize column index. Empty buffer.'");
}

TEST(IpColumn, RoundTripAndRange) {
  const uint32_t num_rows = 300;
  std::vector<uint32_t> rows;
  std::vector<u128> values;
  // Only even rows get a value, so values[i] belongs to row 2 * i: row 10 holds values[5] and row
  // 11 holds nothing.
  for (uint32_t r = 0; r < num_rows; r += 2) {
    rows.push_back(r);
    values.push_back((u128{0xFFFF} << 32) | (0x0A000000u + r));  // ::ffff:10.0.0.r
  }
  VecWriter w;
  ASSERT_TRUE(SerializeIpColumn(num_rows, rows, values, w).ok());
  auto col = IpColumn::Open(OwnedBytes::FromVector(w.take()), num_rows, 2);
  ASSERT_TRUE(col.ok()) << col.error().message();
  EXPECT_EQ((*col)->cardinality(), Cardinality::kOptional);
  EXPECT_TRUE(*(*col)->first(10) == values[5]);
  EXPECT_FALSE((*col)->first(11).has_value());
  std::vector<uint32_t> got;
  (*col)->rows_in_value_range(values[10], values[12], 0, num_rows, got);
  // Both bounds are inclusive: values[10], values[11] and values[12] sit on rows 20, 22 and 24.
  EXPECT_EQ(got, (std::vector<uint32_t>{20, 22, 24}));
}

TEST(CoerceNumerical, ConvertsBetweenNumericalTypes) {
  EXPECT_EQ(CoerceNumerical(NumericalValue::I64(-3).to_sortable_u64(), ColumnType::kI64, ColumnType::kF64),
            NumericalValue::F64(-3.0).to_sortable_u64());
  // Values go in and come out in sortable form. Coercion drops the fraction of 2.5, where
  // NumericalValue::convert_to would give no value.
  EXPECT_EQ(CoerceNumerical(NumericalValue::F64(2.5).to_sortable_u64(), ColumnType::kF64, ColumnType::kI64),
            NumericalValue::I64(2).to_sortable_u64());
  // A negative number has no u64 counterpart and is expected to become 0.
  EXPECT_EQ(CoerceNumerical(NumericalValue::I64(-3).to_sortable_u64(), ColumnType::kI64, ColumnType::kU64), 0u);
}

}  // namespace
}  // namespace quarnel::columnar

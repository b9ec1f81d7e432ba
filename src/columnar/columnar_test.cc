/*
 * Exercises the columnar format by writing columns in memory, reopening the bytes and comparing
 * what comes back with what was recorded. The tests share two helpers, one that serializes a
 * writer and opens the result, and one that fetches the single column of a given name. They cover
 * type selection, forced types, coercion, damaged input and merging, where several finished files
 * become the sources of a new one.
 */
#include <gtest/gtest.h>

#include <random>

#include "columnar/columnar_reader.h"
#include "columnar/columnar_writer.h"
#include "schema/sortable.h"

namespace quarnel::columnar {
namespace {

// Uses EXPECT because the fatal ASSERT macros need a function returning void. A failed open
// therefore yields null, which callers must test before using the reader. The streamed error text
// is evaluated only when the expectation fails, so error() is not called on success.
std::shared_ptr<const ColumnarReader> Finish(ColumnarWriter& w, uint32_t num_rows) {
  VecWriter out;
  Status s = w.serialize(num_rows, out);
  EXPECT_TRUE(s.ok()) << s.error().message();
  auto r = ColumnarReader::Open(OwnedBytes::FromVector(out.take()));
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : nullptr;
}

// A name can have one column per type, so the size check also catches a writer that split mixed
// numerical input over several types. If the list is empty, at(0) throws instead of reading out of
// bounds.
ColumnHandle Only(const ColumnarReader& r, std::string_view name) {
  auto cols = r.columns_by_name(name);
  EXPECT_TRUE(cols.ok());
  EXPECT_EQ(cols->size(), 1u) << name;
  return cols->at(0);
}

// With no columns, the row count can only come from the file tail, since there is no column to
// derive it from.
TEST(Columnar, EmptyColumnarKeepsRowCount) {
  ColumnarWriter w;
  auto r = Finish(w, 17);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->num_rows(), 17u);
  EXPECT_TRUE(r->list_columns()->empty());
  EXPECT_TRUE(r->columns_by_name("x")->empty());
}

TEST(Columnar, EveryColumnTypeRoundTrips) {
  ColumnarWriter w;
  ASSERT_TRUE(w.record_numerical(0, "n", NumericalValue::U64(5)).ok());
  // Row 1 gets no value for "n", which is what makes the column optional rather than full.
  ASSERT_TRUE(w.record_numerical(2, "n", NumericalValue::I64(-7)).ok());
  // UINT64_MAX does not fit i64, so this column has to stay U64.
  ASSERT_TRUE(w.record_numerical(0, "big", NumericalValue::U64(UINT64_MAX)).ok());
  // Both values go to row 1: the fractional 2.5 forces F64 on the earlier integer as well, and two
  // values in one row make the column multivalued.
  ASSERT_TRUE(w.record_numerical(1, "f", NumericalValue::I64(1)).ok());
  ASSERT_TRUE(w.record_numerical(1, "f", NumericalValue::F64(2.5)).ok());
  w.record_bool(0, "b", true);
  w.record_bool(1, "b", false);
  w.record_bool(2, "b", true);
  w.record_datetime(1, "d", -1'500'000'000);
  // This is an IPv4-mapped IPv6 value. The cast binds before the shift, so the shift is done in
  // 128 bits; in a 32-bit int, shifting by 32 would be undefined.
  w.record_ip(2, "ip", (unsigned __int128)0xFFFF << 32 | 0x7F000001);
  // Terms arrive out of sorted order on purpose: "pear" is seen first but must end up as ordinal
  // 1, after "apple".
  w.record_str(0, "s", "pear");
  w.record_str(0, "s", "apple");
  w.record_str(2, "s", "pear");
  const uint8_t raw[] = {0, 255, 3};
  w.record_bytes(1, "raw", raw);
  // The literal is split because "\x01a" would be read as one hex escape. The explicit length
  // counts the three bytes j, 0x01 and a.
  w.record_str(1, std::string("j\x01" "a", 3), "x");
  // 0x00 separates name from type code in a directory key, so such a name could not be read back;
  // the column is expected to be absent from the listing.
  w.record_str(1, std::string("bad\0name", 8), "dropped");
  auto r = Finish(w, 3);
  ASSERT_TRUE(r);

  auto all = r->list_columns();
  ASSERT_TRUE(all.ok());
  std::vector<std::string> names;
  for (const auto& h : *all) names.push_back(h.name);
  // Sorted by key; the name holding 0x00 is not written.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "big", "d", "f", "ip", std::string("j\x01" "a", 3), "n",
                                             "raw", "s"}));

  auto n = Only(*r, "n");
  EXPECT_EQ(n.type, ColumnType::kI64);  // 5 and -7 fit i64
  auto ncol = n.open_u64();
  ASSERT_TRUE(ncol.ok());
  EXPECT_EQ((*ncol)->cardinality(), Cardinality::kOptional);
  // Columns hold order-preserving u64 images of their values, so signed and floating-point results
  // must be mapped back before comparing.
  EXPECT_EQ(SortableToI64(*(*ncol)->first(0)), 5);
  EXPECT_FALSE((*ncol)->first(1).has_value());
  EXPECT_EQ(SortableToI64(*(*ncol)->first(2)), -7);
  EXPECT_EQ(Only(*r, "big").type, ColumnType::kU64);
  EXPECT_EQ(Only(*r, "f").type, ColumnType::kF64);
  auto fcol = *Only(*r, "f").open_u64();
  std::vector<uint64_t> fv;
  fcol->row_values(1, fv);
  ASSERT_EQ(fv.size(), 2u);
  EXPECT_EQ(SortableToF64(fv[0]), 1.0);
  EXPECT_EQ(SortableToF64(fv[1]), 2.5);
  EXPECT_EQ(fcol->cardinality(), Cardinality::kMultivalued);

  auto bcol = *Only(*r, "b").open_u64();
  EXPECT_EQ(bcol->cardinality(), Cardinality::kFull);
  EXPECT_EQ(*bcol->first(1), 0u);
  EXPECT_EQ(SortableToI64(*(*Only(*r, "d").open_u64())->first(1)), -1'500'000'000);
  EXPECT_TRUE(*(*Only(*r, "ip").open_ip())->first(2) == ((unsigned __int128)0xFFFF << 32 | 0x7F000001));

  auto s = *Only(*r, "s").open_str();
  EXPECT_EQ(s->dictionary().num_terms(), 2u);  // apple (0), pear (1)
  std::vector<uint64_t> ords;
  s->ordinals().row_values(0, ords);
  EXPECT_EQ(ords, (std::vector<uint64_t>{1, 0}));  // recorded order, final ordinals
  // The first dereference unwraps the Result, the second the optional term.
  EXPECT_EQ(**s->first_term(2), "pear");
  auto raw_col = *Only(*r, "raw").open_str();
  EXPECT_EQ(raw_col->type(), ColumnType::kBytes);
  // The length is explicit because the leading zero byte would otherwise end the string at once.
  EXPECT_EQ(**raw_col->first_term(1), std::string("\0\xff\x03", 3));
}

TEST(Columnar, ForcedTypesConvertOrRefuse) {
  ColumnarWriter w;
  // The type is forced before the first value is recorded. I64 3 and F64 4.0 both have an exact
  // U64 form and are converted; -1 has none and is refused. The writer must remain usable after
  // that refusal, as the later serialize shows.
  w.force_numerical_type("u", NumericalType::kU64);
  ASSERT_TRUE(w.record_numerical(0, "u", NumericalValue::I64(3)).ok());
  ASSERT_TRUE(w.record_numerical(1, "u", NumericalValue::F64(4.0)).ok());
  Status bad = w.record_numerical(2, "u", NumericalValue::I64(-1));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail(), "Input type forbidden. This column has been forced to type U64, received I64");
  w.force_numerical_type("f", NumericalType::kF64);
  ASSERT_TRUE(w.record_numerical(0, "f", NumericalValue::U64(7)).ok());
  auto r = Finish(w, 3);
  ASSERT_TRUE(r);
  auto u = Only(*r, "u");
  EXPECT_EQ(u.type, ColumnType::kU64);
  auto ucol = *u.open_u64();
  EXPECT_EQ(*ucol->first(0), 3u);
  EXPECT_EQ(*ucol->first(1), 4u);
  EXPECT_EQ(Only(*r, "f").type, ColumnType::kF64);
}

TEST(Columnar, CoercionBetweenNumericalTypesOnly) {
  ColumnarWriter w;
  for (uint32_t row = 0; row < 10; ++row) {
    // Rows 0 to 9 hold -5 to 4, so row 2 holds -3.
    ASSERT_TRUE(w.record_numerical(row, "i", NumericalValue::I64(static_cast<int64_t>(row) - 5)).ok());
  }
  w.record_str(0, "s", "x");
  auto r = Finish(w, 10);
  ASSERT_TRUE(r);
  auto as_f64 = Only(*r, "i").open_u64(ColumnType::kF64);
  ASSERT_TRUE(as_f64.ok());
  EXPECT_EQ((*as_f64)->type(), ColumnType::kF64);
  EXPECT_EQ(SortableToF64(*(*as_f64)->first(2)), -3.0);
  EXPECT_EQ(SortableToF64((*as_f64)->min_value()), -5.0);
  // The bounds are given in the sortable form of F64, the type coerced to. Rows 4, 5 and 6 hold
  // -1, 0 and 1: -1.5 falls between two stored values, and the match at 1.0 shows that the upper
  // bound is inclusive.
  std::vector<uint32_t> rows;
  (*as_f64)->rows_in_value_range(F64ToSortable(-1.5), F64ToSortable(1.0), 0, 10, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{4, 5, 6}));
  auto bad = Only(*r, "s").open_u64(ColumnType::kU64);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail(), "Cannot coerce column of type `Str` to `U64`");
}

// Apart from the magic check, no particular outcome is asserted: a damaged file may fail at any
// stage or still open, but reading it must not crash.
TEST(Columnar, CorruptFilesAreErrors) {
  ColumnarWriter w;
  for (uint32_t row = 0; row < 100; ++row) {
    ASSERT_TRUE(w.record_numerical(row, "n", NumericalValue::U64(row * 3)).ok());
    w.record_str(row, "s", std::to_string(row % 7));
  }
  VecWriter out;
  ASSERT_TRUE(w.serialize(100, out).ok());
  std::vector<uint8_t> good = out.take();
  {
    std::vector<uint8_t> bad_magic = good;
    ASSERT_GE(bad_magic.size(), 4u);
    bad_magic[bad_magic.size() - 4] ^= 1;  // first magic byte
    EXPECT_FALSE(ColumnarReader::Open(OwnedBytes::FromVector(bad_magic)).ok());
  }
  // The fixed seed makes the sequence of damaged inputs the same on every run.
  std::mt19937 rng(1);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<uint8_t> bytes = good;
    // The remainder is below the current size, so this always shortens the file, possibly to
    // nothing.
    if (trial % 3 == 0) bytes.resize(rng() % bytes.size());
    else bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    auto r = ColumnarReader::Open(OwnedBytes::FromVector(bytes));
    if (!r.ok()) continue;
    auto cols = (*r)->list_columns();
    if (!cols.ok()) continue;
    for (const auto& h : *cols) {
      if (IsU64Mapped(h.type)) {
        auto c = h.open_u64();
        // Lookups go on after a successful open because damage inside the packed values may only
        // matter once rows are decoded. Steps of 9 sample rows 0, 9, up to 99 when the count is
        // still 100.
        if (c.ok()) for (uint32_t row = 0; row < (*c)->num_rows(); row += 9) (void)(*c)->first(row);
      } else if (IsDictionaryEncoded(h.type)) {
        auto c = h.open_str();
        if (c.ok()) for (uint32_t row = 0; row < (*c)->ordinals().num_rows(); row += 9) (void)(*c)->first_term(row);
      }
    }
  }
}

}  // namespace
}  // namespace quarnel::columnar

#include "columnar/merge.h"

namespace quarnel::columnar {
namespace {

TEST(Columnar, MergeRemapsRowsAndMergesDictionaries) {
  ColumnarWriter a;
  ASSERT_TRUE(a.record_numerical(0, "n", NumericalValue::I64(-1)).ok());
  a.record_str(0, "s", "zeta");
  a.record_str(1, "s", "alpha");
  ColumnarWriter b;
  ASSERT_TRUE(b.record_numerical(0, "n", NumericalValue::I64(10)).ok());
  ASSERT_TRUE(b.record_numerical(1, "n", NumericalValue::I64(11)).ok());
  b.record_str(1, "s", "mid");
  auto ra = Finish(a, 2);
  auto rb = Finish(b, 2);
  ASSERT_TRUE(ra && rb);
  // Merged order: b1, a1, b0 (a0 deleted).
  std::vector<SourceRow> rows = {{1, 1}, {0, 1}, {1, 0}};
  VecWriter out;
  ASSERT_TRUE(MergeColumnars({ra, rb}, rows, out).ok());
  auto merged = ColumnarReader::Open(OwnedBytes::FromVector(out.take()));
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ((*merged)->num_rows(), 3u);
  auto n = *Only(**merged, "n").open_u64();
  EXPECT_EQ(SortableToI64(*n->first(0)), 11);
  // New row 1 is a's row 1, which has a string but no number, so the gap must survive the merge.
  EXPECT_FALSE(n->first(1).has_value());
  EXPECT_EQ(SortableToI64(*n->first(2)), 10);
  auto s = *Only(**merged, "s").open_str();
  EXPECT_EQ(s->dictionary().num_terms(), 2u);  // "zeta" left with the deleted row
  // The merged dictionary sorts "alpha" before "mid", so source ordinals cannot be copied over;
  // the terms show whether they were remapped.
  EXPECT_EQ(**s->first_term(0), "mid");
  EXPECT_EQ(**s->first_term(1), "alpha");
  EXPECT_FALSE(s->first_term(2)->has_value());
}

}  // namespace
}  // namespace quarnel::columnar

namespace quarnel::columnar {
namespace {

TEST(Columnar, MergeKeepsTheNumericalTypeSourcesAgreeOn) {
  ColumnarWriter a, b;
  a.force_numerical_type("u", NumericalType::kU64);
  b.force_numerical_type("u", NumericalType::kU64);
  ASSERT_TRUE(a.record_numerical(0, "u", NumericalValue::U64(5)).ok());
  ASSERT_TRUE(b.record_numerical(0, "u", NumericalValue::U64(7)).ok());
  auto ra = Finish(a, 1);
  auto rb = Finish(b, 1);
  ASSERT_TRUE(ra && rb);
  VecWriter out;
  // The sources are simply concatenated, so new row 1 is b's only row, holding 7.
  ASSERT_TRUE(MergeColumnars({ra, rb}, {{0, 0}, {1, 0}}, out).ok());
  auto merged = ColumnarReader::Open(OwnedBytes::FromVector(out.take()));
  ASSERT_TRUE(merged.ok());
  auto u = Only(**merged, "u");
  EXPECT_EQ(u.type, ColumnType::kU64);  // small values alone would choose I64
  EXPECT_EQ(*(*u.open_u64())->first(1), 7u);
}

}  // namespace
}  // namespace quarnel::columnar

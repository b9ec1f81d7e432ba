/*
 * Turns a range over one field into a weight that finds the matching documents. RangeQuery::weight
 * checks the bounds against the schema and picks a strategy: a fast field is answered from its
 * column, and another indexed field from its terms. On the column path the bounds are first
 * reduced to a type and value bytes, then translated for each segment into an inclusive interval
 * in that column's own number space. That interval yields a scorer that matches nothing,
 * everything, or the rows found by reading the column. DateBoundFromSeconds stands apart and
 * builds exact date bounds from fractional seconds.
 */
#include "query/range_query.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "columnar/column_type.h"
#include "query/automaton_weight.h"
#include "query/column_range_scorer.h"
#include "query/numeric_range.h"
#include "schema/sortable.h"
#include "schema/value_type.h"

namespace quarnel {
namespace {

using u128 = unsigned __int128;
using columnar::ColumnType;

// Takes the raw code because that is what a column reports. A code outside the enumeration leaves
// the switch and gives "Unknown", so an error message can still be built.
const char* ColumnTypeName(uint8_t t) {
  switch (static_cast<ColumnType>(t)) {
    case ColumnType::kI64: return "I64";
    case ColumnType::kU64: return "U64";
    case ColumnType::kF64: return "F64";
    case ColumnType::kBytes: return "Bytes";
    case ColumnType::kStr: return "Str";
    case ColumnType::kBool: return "Bool";
    case ColumnType::kIpAddr: return "IpAddr";
    case ColumnType::kDateTime: return "Date";
  }
  return "Unknown";
}

// Gives nothing for types that no column range handles here. weight() uses this as its test for
// the column path and deals with kJson separately, by looking at the value inside the term.
std::optional<ColumnType> ColumnTypeOf(ValueType t) {
  switch (t) {
    case ValueType::kStr: return ColumnType::kStr;
    case ValueType::kU64: return ColumnType::kU64;
    case ValueType::kI64: return ColumnType::kI64;
    case ValueType::kF64: return ColumnType::kF64;
    case ValueType::kBool: return ColumnType::kBool;
    case ValueType::kDate: return ColumnType::kDateTime;
    case ValueType::kIpAddr: return ColumnType::kIpAddr;
    default: return std::nullopt;
  }
}

// A bound after the JSON path: its leaf type and value bytes.
struct LeafBound {
  // Readers must check the kind before the value, since an open side leaves the value empty.
  TermBound::Kind kind = TermBound::Kind::kUnbounded;
  // An open side of a JSON range keeps this default, so the type of the whole range is carried
  // separately by the weight.
  ValueType type = ValueType::kStr;
  std::vector<uint8_t> value;
};

// Reads up to eight bytes, the highest first, so the bytes 01 02 give 258. Shorter input is not
// padded on the right, so a full-width value needs all eight bytes.
uint64_t BigEndian64(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < b.size(); ++i) v = v << 8 | b[i];
  return v;
}

// The 16-byte counterpart, used for IP addresses, which do not fit in 64 bits.
u128 BigEndian128(std::span<const uint8_t> b) {
  u128 v = 0;
  for (size_t i = 0; i < 16 && i < b.size(); ++i) v = v << 8 | b[i];
  return v;
}

// Booleans and dates are left out on purpose: they are compared with a column of their own type
// and not across number types.
bool IsNumber(ValueType t) { return t == ValueType::kI64 || t == ValueType::kU64 || t == ValueType::kF64; }

// The number an I64, U64 or F64 bound stands for.
std::optional<NumberBound> ToNumberBound(const LeafBound& b) {
  // Nothing means that this side is open, not that the conversion failed.
  if (b.kind == TermBound::Kind::kUnbounded) return std::nullopt;
  const uint64_t raw = BigEndian64(b.value);
  NumberBound out;
  out.inclusive = b.kind == TermBound::Kind::kIncluded;
  // Signed and floating-point values are stored as unsigned numbers that sort in the same order,
  // and that mapping is undone here. Unsigned values are stored as they are. The default branch
  // stands for F64, since callers come here with number types.
  switch (b.type) {
    case ValueType::kI64: out.value = columnar::NumericalValue::I64(SortableToI64(raw)); break;
    case ValueType::kU64: out.value = columnar::NumericalValue::U64(raw); break;
    default: out.value = columnar::NumericalValue::F64(SortableToF64(raw)); break;
  }
  return out;
}

// Numeric bounds (I64, U64, F64, in any mix) match the values of whichever
// numerical column the segment holds under the name, compared as numbers;
// other bounds need a column of their own type.
class FastFieldRangeWeight final : public Weight {
 public:
  FastFieldRangeWeight(std::string column, ValueType type, LeafBound lower, LeafBound upper)
      : column_(std::move(column)), type_(type), lower_(std::move(lower)), upper_(std::move(upper)) {}

  // Runs once per segment, because the column's type and its ordinals may differ from one segment
  // to the next. Numbers branch off first, as they accept a column of another number type.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override {
    if (IsNumber(type_)) return NumericScorer(segment, boost);
    // The optional holds a value here: weight() refuses a type without a column type before it
    // builds this object.
    const ColumnType want = *ColumnTypeOf(type_);
    std::vector<uint8_t> types{static_cast<uint8_t>(want)};
    // A string range may also be answered by a bytes column, provided that it works with term
    // ordinals, which the check below demands.
    if (want == ColumnType::kStr) types.push_back(static_cast<uint8_t>(ColumnType::kBytes));
    ASSIGN_OR_RETURN(std::unique_ptr<RangeColumn> column, segment.range_column(column_, types));
    auto nothing = [] { return Result<std::unique_ptr<Scorer>>(std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>())); };
    // A segment without the column has no values for the field, so the result is empty and not an
    // error.
    if (!column || segment.max_doc() == 0) return nothing();
    if (column->column_type() != static_cast<uint8_t>(want) &&
        !(want == ColumnType::kStr && column->kind() == RangeColumn::Kind::kOrdinal)) {
      return Error::InvalidArgument(std::string("Field is of type ") + ColumnTypeName(column->column_type()) +
                                    ", but got term of type " + ValueTypeName(type_));
    }
    u128 lo = 0;
    u128 hi = 0;
    bool empty = false;
    ASSIGN_OR_RETURN(empty, Bounds(*column, &lo, &hi));
    if (empty) return nothing();
    return ColumnScorer(std::move(column), lo, hi, segment.max_doc(), boost);
  }

  // Every match scores the same: once the collector's threshold reaches that
  // score no later document can enter the top k, and reading stops.
  Status for_each_pruning(float threshold, const SegmentView& segment, PruningCallback callback) const override {
    // An equal score does not beat the threshold, so at 1.0 there is nothing left to collect.
    // Written as a negation, the test also returns early for a NaN threshold.
    if (!(1.0f > threshold)) return OkStatus();
    ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
    return ForEachPruningConstantScore(*s, 1.0f, threshold, callback);
  }

  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override {
    ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
    // Seeking stops at the first match at or after doc, so landing exactly on it means that the
    // document is in the range.
    if (s->seek(doc) == doc) return Explanation("RangeQuery", 1.0f);
    return DoesNotMatch(doc);
  }

 private:
  // The segment may hold the numbers as I64, U64 or F64, whatever the type of the bounds. The
  // bounds become plain numbers first and are then fitted to the column found.
  Result<std::unique_ptr<Scorer>> NumericScorer(const SegmentView& segment, float boost) const {
    static constexpr uint8_t kNumerical[] = {static_cast<uint8_t>(ColumnType::kI64),
                                             static_cast<uint8_t>(ColumnType::kU64),
                                             static_cast<uint8_t>(ColumnType::kF64)};
    ASSIGN_OR_RETURN(std::unique_ptr<RangeColumn> column, segment.range_column(column_, kNumerical));
    if (!column || segment.max_doc() == 0) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
    const auto range = NumericRangeInColumn(ToNumberBound(lower_), ToNumberBound(upper_),
                                            static_cast<columnar::NumericalType>(column->column_type()));
    // No interval means that no value of the column's type can lie within the bounds.
    if (!range) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
    return ColumnScorer(std::move(column), range->first, range->second, segment.max_doc(), boost);
  }

  // The documents of [lo, hi] in the column's space. The column's own
  // minimum and maximum decide many ranges without reading a value: none in
  // range, or (every row holding a value) all.
  static std::unique_ptr<Scorer> ColumnScorer(std::unique_ptr<RangeColumn> column, u128 lo, u128 hi,
                                              uint32_t max_doc, float boost) {
    // With column values from 10 to 20, the range [25, 30] matches nothing and [5, 25] covers
    // every value. The second case still needs a value in each row, because a document without one
    // must not match.
    if (auto bounds = column->value_bounds()) {
      if (hi < bounds->first || lo > bounds->second) return std::make_unique<EmptyScorer>();
      if (lo <= bounds->first && bounds->second <= hi && column->every_row_has_value()) {
        return std::make_unique<AllScorer>(max_doc, boost);
      }
    }
    return std::make_unique<ColumnRangeScorer>(std::move(column), lo, hi, max_doc, boost);
  }

  // The inclusive bounds [lo, hi] in the column's space; true when the range
  // is empty (an exclusive bound at the end of the value space included).
  Result<bool> Bounds(const RangeColumn& column, u128* lo, u128* hi) const {
    const bool ip = column.kind() == RangeColumn::Kind::kIpAddr;
    // Strings are compared through their ordinals, the positions in the column's sorted terms, as
    // a half-open interval. With the terms a, b, c, the range above a up to and including b gives
    // first = 1 and end = 2, so lo and hi are both 1.
    if (column.kind() == RangeColumn::Kind::kOrdinal) {
      const uint64_t n = column.num_terms();
      uint64_t first = 0;
      uint64_t end = n;  // one past the last ordinal in range
      if (lower_.kind != TermBound::Kind::kUnbounded) {
        ASSIGN_OR_RETURN(first, column.ordinal_lower_bound(lower_.value, lower_.kind == TermBound::Kind::kExcluded));
      }
      if (upper_.kind != TermBound::Kind::kUnbounded) {
        ASSIGN_OR_RETURN(end, column.ordinal_lower_bound(upper_.value, upper_.kind == TermBound::Kind::kIncluded));
      }
      // This test must come before the subtraction below: with end at 0, for example in an empty
      // dictionary, end - 1 would wrap to the largest ordinal.
      if (first >= end) return true;
      *lo = first;
      *hi = end - 1;
      return false;
    }
    // Addresses use all 128 bits. Other values use 64, so the upper limit has to be the 64-bit
    // maximum although the arithmetic is wider.
    const u128 max = ip ? ~u128{0} : u128{UINT64_MAX};
    auto value = [&](const LeafBound& b) -> u128 {
      return ip ? BigEndian128(b.value) : u128{BigEndian64(b.value)};
    };
    *lo = 0;
    *hi = max;
    if (lower_.kind != TermBound::Kind::kUnbounded) {
      const u128 v = value(lower_);
      if (lower_.kind == TermBound::Kind::kExcluded) {
        // Nothing lies above the maximum. Adding one would wrap to 0 for an address and leave the
        // column's value space for a 64-bit value.
        if (v == max) return true;
        *lo = v + 1;
      } else {
        *lo = v;
      }
    }
    if (upper_.kind != TermBound::Kind::kUnbounded) {
      const u128 v = value(upper_);
      if (upper_.kind == TermBound::Kind::kExcluded) {
        // Nothing lies below 0, and subtracting one would wrap to the largest value and accept
        // everything.
        if (v == 0) return true;
        *hi = v - 1;
      } else {
        *hi = v;
      }
    }
    // Catches reversed bounds and gaps between neighbours: above 5 and below 6 gives lo = 6 and hi
    // = 5.
    return *lo > *hi;
  }

  std::string column_;
  ValueType type_;
  LeafBound lower_;
  LeafBound upper_;
};

// Passes on just the value bytes, since the field number goes to the term weight separately.
// weight() has checked by then that both bounds belong to that field.
fst::Bound ToFstBound(const TermBound& b) {
  switch (b.kind) {
    case TermBound::Kind::kIncluded: return fst::Bound::Included(b.term.value_bytes());
    case TermBound::Kind::kExcluded: return fst::Bound::Excluded(b.term.value_bytes());
    case TermBound::Kind::kUnbounded: break;
  }
  return fst::Bound::Unbounded();
}

}  // namespace

TermBound DateBoundFromSeconds(Field field, double seconds, bool lower, bool inclusive) {
  using i128 = __int128;
  constexpr i128 kMin = std::numeric_limits<int64_t>::min();
  constexpr i128 kMax = std::numeric_limits<int64_t>::max();
  // Whole seconds and the fraction apart, both exact, so that the nanosecond
  // count is rounded once, in the bound's direction. Past +-1e12 s (beyond
  // the 64-bit nanosecond range) the clamp keeps the arithmetic defined.
  const double clamped = std::clamp(seconds, -1e12, 1e12);
  // Rounding down keeps the fraction from 0 up to 1 for negative times too: -0.25 s becomes -1 s
  // plus 750,000,000 ns, which adds up to -250,000,000 ns.
  const double whole = std::floor(clamped);
  const double fraction_nanos = (clamped - whole) * 1e9;
  const double rounded = lower ? std::ceil(fraction_nanos) : std::floor(fraction_nanos);
  // The sum needs more than 64 bits, as the clamp still allows 1e12 s, or 1e21 ns, while a signed
  // 64-bit count ends near 9.2e18.
  const i128 nanos = static_cast<i128>(whole) * 1'000'000'000 + static_cast<i128>(rounded);
  auto bound = [&](int64_t v, bool incl) {
    Term t = Term::FromFieldDateInstant(field, DateTime::FromTimestampNanos(v));
    return incl ? TermBound::Included(std::move(t)) : TermBound::Excluded(std::move(t));
  };
  // Beyond the range: everything (an inclusive end at the extreme) or
  // nothing (an exclusive one).
  if (nanos > kMax) return bound(INT64_MAX, !lower);
  // A lower bound down here becomes an included minimum and admits every instant. An upper bound
  // becomes an excluded minimum and admits none.
  if (nanos < kMin) return bound(INT64_MIN, lower);
  // A bound between two nanoseconds became the nearest one inside it.
  const bool exact = rounded == fraction_nanos;
  // At a tenth of a nanosecond a lower bound rounds up to 1 and an upper one down to 0. Both must
  // then be inclusive even if the caller asked for exclusive, because the rounded instant itself
  // lies inside the range. An exact value such as 1.5 s keeps the caller's choice.
  return bound(static_cast<int64_t>(nanos), exact ? inclusive : true);
}

// Checks run from the query alone to the schema and then to the field's type, so a malformed range
// is refused before any segment is opened.
Result<std::unique_ptr<Weight>> RangeQuery::weight(const EnableScoring& scoring) const {
  if (!lower_.bounded() && !upper_.bounded()) return Error::InvalidArgument("At least one bound must be set");
  const Schema& schema = scoring.schema();
  if (field_ >= schema.num_fields()) {
    return Error::InvalidArgument("field number " + std::to_string(field_) + " is not in the schema");
  }
  const FieldEntry& entry = schema.entry(field_);
  // One bounded side is enough to learn the type, and the check above ensures that there is one.
  const Term& any = lower_.bounded() ? lower_.term : upper_.term;
  for (const TermBound* b : {&lower_, &upper_}) {
    if (b->bounded() && b->term.field() != field_) {
      return Error::InvalidArgument("the bounds of a range query must be terms of its field");
    }
  }
  const ValueType bound_type = static_cast<ValueType>(any.type_code());
  const bool is_json = entry.type.kind() == FieldKind::kJsonObject;
  // A fast field whose bound type has no column type here is not refused at this point. It goes on
  // to the term-based path below.
  if (entry.type.is_fast() && (ColumnTypeOf(bound_type) || bound_type == ValueType::kJson)) {
    LeafBound lo;
    LeafBound hi;
    std::string column = entry.name;
    ValueType type = bound_type;
    if (bound_type == ValueType::kJson) {
      std::optional<std::string_view> path;
      // The kind is copied before open sides are skipped. The path is unset until the first
      // bounded side has been read, so the comparison of path and type takes effect on the second
      // one.
      for (auto [src, dst] : {std::pair{&lower_, &lo}, std::pair{&upper_, &hi}}) {
        dst->kind = src->kind;
        if (!src->bounded()) continue;
        std::optional<JsonTermLeaf> leaf = src->term.json_leaf();
        std::optional<std::string_view> p = src->term.json_path_bytes();
        if (!leaf || !p) return Error::InvalidArgument("a JSON range bound needs a path and a value");
        // A JSON number is an I64, U64 or F64 leaf by its value: bounds of
        // different number kinds range over the same numbers.
        if (path && (*path != *p || (leaf->type != type && !(IsNumber(leaf->type) && IsNumber(type))))) {
          return Error::InvalidArgument("the bounds of a JSON range query must share their path and type");
        }
        // The last bounded side decides the type of the range. For 1 to 2.5 that is F64 while the
        // lower bound keeps I64 as its own type, and either number type leads to the same numeric
        // scorer.
        path = p;
        type = leaf->type;
        dst->type = leaf->type;
        dst->value.assign(leaf->value.begin(), leaf->value.end());
      }
      if (!ColumnTypeOf(type)) {
        return Error::InvalidArgument(std::string("Field is of type Json, but got term of type ") + ValueTypeName(type));
      }
      // A value inside a JSON object has its own column, named by the field, a 0x01 byte and the
      // path. With an empty path the field's name is used alone.
      if (!path->empty()) {
        column.push_back('\x01');
        column.append(*path);
      }
    } else {
      // Outside JSON the term's type must equal the field's declared type, even between number
      // types. Mixed number types are accepted for JSON values alone.
      if (static_cast<char>(bound_type) != entry.type.value_type_code()) {
        return Error::InvalidArgument(std::string("Field is of type ") +
                                      ValueTypeName(static_cast<ValueType>(entry.type.value_type_code())) +
                                      ", but got term of type " + ValueTypeName(bound_type));
      }
      for (auto [src, dst] : {std::pair{&lower_, &lo}, std::pair{&upper_, &hi}}) {
        dst->kind = src->kind;
        dst->type = bound_type;
        // The bytes are copied, so the weight does not depend on the query's terms staying alive.
        if (src->bounded()) dst->value.assign(src->term.value_bytes().begin(), src->term.value_bytes().end());
      }
    }
    return std::unique_ptr<Weight>(std::make_unique<FastFieldRangeWeight>(std::move(column), type, std::move(lo),
                                                                          std::move(hi)));
  }
  // Reached by JSON fields without a column. They are refused even when indexed, so this test has
  // to come before the one for indexing.
  if (is_json) return Error::InvalidArgument("RangeQuery on JSON is only supported for fast fields currently");
  if (!entry.type.is_indexed()) {
    return Error::Schema("Field \"" + entry.name + "\" is neither fast nor indexed.");
  }
  // The field has no usable column, so the range is applied to the indexed terms, whose value
  // bytes serve as the limits.
  return std::unique_ptr<Weight>(std::make_unique<TermRangeWeight>(field_, ToFstBound(lower_), ToFstBound(upper_)));
}

// The parser tests compare queries through this text, so ranges that differ in a bound or its kind
// have to render differently.
std::string RangeQuery::DebugString() const {
  auto bound = [](const TermBound& b) -> std::string {
    switch (b.kind) {
      case TermBound::Kind::kIncluded: return "Included(" + b.term.DebugString() + ")";
      case TermBound::Kind::kExcluded: return "Excluded(" + b.term.DebugString() + ")";
      case TermBound::Kind::kUnbounded: break;
    }
    return "Unbounded";
  };
  return "RangeQuery { lower_bound: " + bound(lower_) + ", upper_bound: " + bound(upper_) + " }";
}

}  // namespace quarnel

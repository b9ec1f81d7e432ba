// RangeQuery: the documents whose value of a field lies between two bounds,
// each a term of the field (inclusive or exclusive) or unbounded.
//
// On a fast field (string, unsigned, signed, float, boolean, date, JSON or
// IP address bounds) the fast-field range weight filters the field's column:
// bounds are mapped into the column's order-preserving space (dictionary
// ordinals for strings: a bound absent from a segment's dictionary becomes
// the nearest ordinal on the correct side), and a document matches when one
// of its values lies within them. Numeric bounds are compared as numbers
// with the values of whichever numerical column (I64, U64 or F64) a segment
// holds, so that the bounds of a JSON path may mix integers and fractions
// and cover the values of every number kind. Otherwise, on an indexed field, the
// term-range weight walks the term dictionary between the bounds. Every
// match scores the boost.
//
// Errors: "At least one bound must be set"; on a non-fast JSON field
// "RangeQuery on JSON is only supported for fast fields currently"; a field
// that is neither fast nor indexed: schema error "Field \"NAME\" is neither
// fast nor indexed."; a column of another type: "Field is of type T, but got
// term of type U".
#pragma once

#include <memory>
#include <string>

#include "query/query.h"
#include "schema/term.h"

namespace quarnel {

struct TermBound {
  enum class Kind { kUnbounded, kIncluded, kExcluded };
  Kind kind = Kind::kUnbounded;
  Term term;

  static TermBound Unbounded() { return {}; }
  static TermBound Included(Term t) { return {Kind::kIncluded, std::move(t)}; }
  static TermBound Excluded(Term t) { return {Kind::kExcluded, std::move(t)}; }
  bool bounded() const { return kind != Kind::kUnbounded; }
};

// A bound of a date range given as a number of seconds, fractional or not:
// the first nanosecond within it (lower) or the last (upper), so that the
// range holds exactly the instants it names: a lower bound of t + 0.5 s
// leaves out t, an exclusive upper one of t + 0.5 s keeps it. A bound past
// either end of the date range admits every instant or none. `seconds` must
// not be NaN.
TermBound DateBoundFromSeconds(Field field, double seconds, bool lower, bool inclusive);

class RangeQuery final : public Query {
 public:
  // `field` is the field of the bound terms.
  RangeQuery(Field field, TermBound lower, TermBound upper)
      : field_(field), lower_(std::move(lower)), upper_(std::move(upper)) {}

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<RangeQuery>(*this); }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  std::string DebugString() const override;

  Field field() const { return field_; }
  const TermBound& lower() const { return lower_; }
  const TermBound& upper() const { return upper_; }

 private:
  Field field_;
  TermBound lower_;
  TermBound upper_;
};

}  // namespace quarnel

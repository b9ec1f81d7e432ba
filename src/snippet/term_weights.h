// Term weights of a snippet generator: for each distinct text term of one
// field among the terms the query highlights (Query::highlight_terms), in
// term order, the weight 1 / (1 + document frequency over the searcher), so
// that rare terms count more. Terms absent from the index (frequency 0) and
// terms that are not text get no weight.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "common/result.h"
#include "query/query.h"
#include "query/segment_view.h"
#include "schema/field_type.h"

namespace quarnel {

// Term text (byte order) -> weight.
using TermWeights = std::map<std::string, float, std::less<>>;

Result<TermWeights> ComputeTermWeights(const SearcherView& searcher, const Query& query, Field field);

}  // namespace quarnel

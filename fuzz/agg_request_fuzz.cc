// libFuzzer target: any bytes as an aggregation request. The request is
// parsed, validated and run over a small three-segment index; whatever the
// input, the engine must answer with a result or an error, never crash,
// hang or leak (the build adds AddressSanitizer).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "aggregation/agg_collector.h"
#include "aggregation/test_index.h"
#include "query/all_query.h"

namespace {

const quarnel::aggregation::testing::TestIndex& FuzzIndex() {
  static const auto* index = [] {
    auto t = quarnel::aggregation::testing::BuildTestIndex(20);
    if (!t.ok()) __builtin_trap();
    return new quarnel::aggregation::testing::TestIndex(std::move(*t));
  }();
  return *index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = aggregation::ParseAggregations(text);
  if (!request.ok()) return 0;
  // Small limits keep each run short; passing them is an ordinary outcome.
  auto result = aggregation::RunAggregation(*FuzzIndex().searcher, AllQuery(), *request,
                                            aggregation::AggregationLimits(20'000'000, 2000));
  if (result.ok()) (void)result->dump();
  return 0;
}

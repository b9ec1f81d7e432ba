#include "columnar/column_values/line.h"

#include "common/vint.h"

namespace quarnel::column_values {

Line Line::Train(std::span<const uint64_t> ys) {
  Line line;
  if (ys.empty()) return line;
  const size_t n = ys.size();
  const uint64_t y0 = ys.front();
  if (n > 1) {
    // Signed difference between the last and the first value, in 128 bits so
    // that it cannot overflow.
    __int128 d = static_cast<__int128>(ys.back()) - static_cast<__int128>(y0);
    unsigned __int128 abs_d = d < 0 ? -d : d;
    if (abs_d < (static_cast<unsigned __int128>(1) << 32)) {
      uint64_t slope = (static_cast<uint64_t>(abs_d) << 32) / (n - 1);
      line.slope = d < 0 ? ~slope + 1 : slope;
    }
  }
  // Candidates are compared by their signed distance from a point a little
  // below y0, which keeps the choice stable when values wrap around.
  const uint64_t ref = y0 - ((uint64_t{1} << 32) - 1);
  line.intercept = 0;
  bool first = true;
  int64_t best_key = 0;
  for (size_t x = 0; x < n; ++x) {
    Line l{line.slope, 0};
    uint64_t cand = ys[x] - l.eval(static_cast<uint32_t>(x));
    int64_t key = static_cast<int64_t>(cand - ref);
    if (first || key < best_key) {
      best_key = key;
      line.intercept = cand;
      first = false;
    }
  }
  return line;
}

void Line::serialize(std::vector<uint8_t>& out) const {
  WriteVInt(slope, out);
  WriteVInt(intercept, out);
}

Result<Line> Line::Deserialize(std::span<const uint8_t>& data) {
  Line line;
  ASSIGN_OR_RETURN(line.slope, ReadVInt(data));
  ASSIGN_OR_RETURN(line.intercept, ReadVInt(data));
  return line;
}

}  // namespace quarnel::column_values

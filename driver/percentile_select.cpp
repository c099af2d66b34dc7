#include "driver/percentile_select.hpp"

#include <numeric>

#include "platform/imaging/percentile_clip.hpp"

namespace glia::chunked {

BinCounts Sparse(const std::vector<std::int64_t>& counts) {
  BinCounts sparse;
  for (std::size_t bin = 0; bin < counts.size(); ++bin)
    if (counts[bin] != 0) sparse.emplace_back(static_cast<std::uint32_t>(bin), counts[bin]);
  return sparse;
}

SelectState Advanced(const SelectState& state, const std::vector<std::int64_t>& counts, int bits,
                     double p) {
  SelectState next = state;
  if (state.level == 0) {
    next.counted = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
    if (next.counted == 0) return next;
    next.rank = percentile_clip::NearestRank(p, next.counted);
  }
  const int chosen = bits - 16 * state.level;
  const int width = chosen - std::max(0, chosen - 16);
  std::int64_t below = 0;
  std::size_t bin = 0;
  while (below + counts[bin] < next.rank) below += counts[bin++];
  for (std::size_t higher = bin + 1; higher < counts.size(); ++higher) next.above += counts[higher];
  next.rank -= below;
  next.equal = counts[bin];
  next.prefix = (state.prefix << width) | bin;
  next.level = state.level + 1;
  return next;
}

}  // namespace glia::chunked

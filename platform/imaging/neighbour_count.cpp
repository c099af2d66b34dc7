// Counts of a whole map in one pass: for each row, the number of map voxels in each column of
// the 3 x 3 block of rows around it (depth and row offsets -1..1, those inside the volume); a
// voxel's count is then the sum of three such column counts, less the voxel itself.
#include "platform/imaging/neighbour_count.hpp"

#include <stdexcept>
#include <vector>

namespace glia {

Volume<std::int8_t> NeighbourCounts(VolumeView<const std::int8_t> map_, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "NeighbourCounts");
  if (!map_.rows_contiguous())
    throw std::invalid_argument("NeighbourCounts: the rows of the map are not contiguous");
  const Shape s = map_.shape();
  Volume<std::int8_t> counts(s, background_count_c);
  std::vector<std::int8_t> column_sum(static_cast<std::size_t>(s.cols + 2), 0);  // padded by one
  std::vector<const std::int8_t*> block_rows;
  block_rows.reserve(9);

  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r) {
      const std::int8_t* row = &map_(d, r, 0);
      std::int8_t* out = &counts(d, r, 0);
      bool any = false;
      for (std::int64_t c = 0; c < s.cols && !any; ++c) any = row[c] != 0;
      if (!any) continue;  // background row: 27 everywhere

      block_rows.clear();
      for (std::int64_t dd = d - 1; dd <= d + 1; ++dd)
        for (std::int64_t rr = r - 1; rr <= r + 1; ++rr)
          if (dd >= 0 && dd < s.depths && rr >= 0 && rr < s.rows)
            block_rows.push_back(&map_(dd, rr, 0));
      for (std::int64_t c = 0; c < s.cols; ++c) {
        std::int8_t sum = 0;
        for (const std::int8_t* block_row : block_rows) sum += block_row[c] != 0;
        column_sum[static_cast<std::size_t>(c + 1)] = sum;
      }
      for (std::int64_t c = 0; c < s.cols; ++c)
        if (row[c] != 0) {
          const std::size_t k = static_cast<std::size_t>(c + 1);
          out[c] =
              static_cast<std::int8_t>(column_sum[k - 1] + column_sum[k] + column_sum[k + 1] - 1);
        }
    }
  return counts;
}

int NeighboursWithLabel(const LabelMap& labels, const Voxel& voxel, std::int64_t label,
                        EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "NeighboursWithLabel");
  const Shape& s = labels.shape();
  int count = 0;
  for (const auto& [dd, dr, dc] : neighbour_shifts_26_c) {
    const Voxel n{voxel.d + dd, voxel.r + dr, voxel.c + dc};
    count += s.contains(n) && labels(n) == label;
  }
  return count;
}

}  // namespace glia

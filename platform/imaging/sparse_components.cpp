#include "platform/imaging/sparse_components.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

void RequireSorted(const Shape& shape, const std::vector<std::int64_t>& points) {
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (points[k] < 0 || points[k] >= shape.size())
      throw std::invalid_argument("sparse components: point " + std::to_string(points[k]) +
                                  " lies outside the volume of " + shape.str());
    if (k > 0 && points[k] <= points[k - 1])
      throw std::invalid_argument("sparse components: point " + std::to_string(k) + " (" +
                                  std::to_string(points[k]) +
                                  ") does not follow the one before it");
  }
}

// Calls visit(position) for each neighbour of points[k] in `points`, among the neighbours that
// come earlier in raster order (later_too: all 26).
template <class Visit>
void ForEachNeighbourPoint(const Shape& shape, const std::vector<std::int64_t>& points,
                           std::size_t k, bool later_too, const Visit& visit) {
  const std::int64_t i = points[k];
  const std::int64_t d = i / shape.plane(), r = i / shape.cols % shape.rows, c = i % shape.cols;
  for (std::int64_t dd = -1; dd <= 1; ++dd)
    for (std::int64_t dr = -1; dr <= 1; ++dr)
      for (std::int64_t dc = -1; dc <= 1; ++dc) {
        const bool earlier = dd < 0 || (dd == 0 && (dr < 0 || (dr == 0 && dc < 0)));
        if (!(earlier || (later_too && (dd != 0 || dr != 0 || dc != 0)))) continue;
        if (!shape.contains(d + dd, r + dr, c + dc)) continue;
        const std::int64_t j = shape.index(d + dd, r + dr, c + dc);
        const auto from =
            earlier ? points.begin() : points.begin() + static_cast<std::ptrdiff_t>(k);
        const auto to = earlier ? points.begin() + static_cast<std::ptrdiff_t>(k) : points.end();
        const auto found = std::lower_bound(from, to, j);
        if (found != to && *found == j) visit(static_cast<std::size_t>(found - points.begin()));
      }
}

}  // namespace

SparseComponents SparseComponentLabels(const Shape& shape,
                                       const std::vector<std::int64_t>& points) {
  RequireSorted(shape, points);
  // Every set is rooted at its earliest point, its first voxel.
  std::vector<std::int64_t> parent(points.size());
  std::iota(parent.begin(), parent.end(), std::int64_t{0});
  const auto find = [&](std::int64_t k) {
    while (parent[k] != k) {
      parent[k] = parent[parent[k]];
      k = parent[k];
    }
    return k;
  };
  for (std::size_t k = 0; k < points.size(); ++k)
    ForEachNeighbourPoint(shape, points, k, false, [&](std::size_t j) {
      const std::int64_t a = find(static_cast<std::int64_t>(k)),
                         b = find(static_cast<std::int64_t>(j));
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    });
  SparseComponents out;
  out.labels.resize(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::int64_t root = find(static_cast<std::int64_t>(k));
    out.labels[k] = root == static_cast<std::int64_t>(k) ? ++out.count : out.labels[root];
  }
  return out;
}

std::vector<std::uint8_t> SameLabelNeighbourCounts(const Shape& shape,
                                                   const std::vector<std::int64_t>& points,
                                                   const std::vector<std::int64_t>& labels) {
  RequireSorted(shape, points);
  if (labels.size() != points.size())
    throw std::invalid_argument("sparse components: " + std::to_string(labels.size()) +
                                " labels for " + std::to_string(points.size()) + " points");
  std::vector<std::uint8_t> counts(points.size(), 0);
  parallel::For(static_cast<std::int64_t>(points.size()), 1 << 12,
                [&](std::int64_t first, std::int64_t last) {
                  for (std::int64_t k = first; k < last; ++k)
                    ForEachNeighbourPoint(shape, points, static_cast<std::size_t>(k), true,
                                          [&](std::size_t j) {
                                            if (labels[j] == labels[k]) ++counts[k];
                                          });
                });
  return counts;
}

}  // namespace glia

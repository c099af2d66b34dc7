#include "path/sphere_union.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace glia::dijkstra_1_to_n::detail {
namespace {

std::int64_t SquaredDistance(const Position& a, const Position& b) {
  std::int64_t sum = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) sum += (a[axis] - b[axis]) * (a[axis] - b[axis]);
  return sum;
}

}  // namespace

std::int64_t IntegerSqrt(std::int64_t value) {
  auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(value)));
  while (root > 0 && root * root > value) --root;
  while ((root + 1) * (root + 1) <= value) ++root;
  return root;
}

SphereUnion::SphereUnion(const Position& origin, std::span<const Position> targets,
                         const Position& extents) {
  // Balls sharing a centre are one ball, the largest of them: a small open-addressing table
  // keyed by the centre packed into one integer (each coordinate is below 2^15).
  constexpr std::uint64_t empty = ~std::uint64_t{0};
  std::size_t capacity = 16;
  while (capacity < 2 * targets.size()) capacity *= 2;
  std::vector<std::uint64_t> slot_keys(capacity, empty);
  std::vector<std::uint32_t> slot_balls(capacity);
  for (std::vector<std::int64_t>* column : {&centre_d_, &centre_r_, &centre_c_, &squared_radius_})
    column->reserve(targets.size());
  for (const Position& target : targets) {
    Position centre;
    for (std::size_t axis = 0; axis < 3; ++axis)
      centre[axis] = RoundedHalf(target[axis] + origin[axis]);
    const std::int64_t squared_radius =
        std::max(SquaredDistance(centre, origin), SquaredDistance(centre, target));
    const std::uint64_t key = static_cast<std::uint64_t>(centre[0]) << 32 |
                              static_cast<std::uint64_t>(centre[1]) << 16 |
                              static_cast<std::uint64_t>(centre[2]);
    std::size_t slot = (key * 0x9E3779B97F4A7C15ull >> 32) & (capacity - 1);
    while (slot_keys[slot] != key && slot_keys[slot] != empty) slot = (slot + 1) & (capacity - 1);
    if (slot_keys[slot] == key) {
      std::int64_t& known = squared_radius_[slot_balls[slot]];
      known = std::max(known, squared_radius);
      continue;
    }
    slot_keys[slot] = key;
    slot_balls[slot] = static_cast<std::uint32_t>(squared_radius_.size());
    centre_d_.push_back(centre[0]);
    centre_r_.push_back(centre[1]);
    centre_c_.push_back(centre[2]);
    squared_radius_.push_back(squared_radius);
  }

  bounding_box_ = {extents, {-1, -1, -1}};
  for (std::size_t k = 0; k < squared_radius_.size(); ++k) {
    const Position centre{centre_d_[k], centre_r_[k], centre_c_[k]};
    const std::int64_t squared_radius = squared_radius_[k];
    const std::int64_t reach = IntegerSqrt(squared_radius);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      bounding_box_.lo[axis] =
          std::min(bounding_box_.lo[axis], std::max<std::int64_t>(centre[axis] - reach, 0));
      bounding_box_.hi[axis] =
          std::max(bounding_box_.hi[axis], std::min(centre[axis] + reach, extents[axis] - 1));
    }
  }
}

bool SphereUnion::Contains(const Position& v, std::size_t& last_hit) const {
  const auto inside = [&](std::size_t k) {
    const std::int64_t dd = v[0] - centre_d_[k];
    const std::int64_t dr = v[1] - centre_r_[k];
    const std::int64_t dc = v[2] - centre_c_[k];
    return dd * dd + dr * dr + dc * dc <= squared_radius_[k];
  };
  if (last_hit < squared_radius_.size() && inside(last_hit)) return true;
  for (std::size_t k = 0; k < squared_radius_.size(); ++k)
    if (inside(k)) {
      last_hit = k;
      return true;
    }
  return false;
}

}  // namespace glia::dijkstra_1_to_n::detail

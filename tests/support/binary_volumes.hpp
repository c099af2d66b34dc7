// Binary volumes for tests: random fixtures, and failure messages that show a volume's shape
// and voxel count instead of its bytes.
#pragma once

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "platform/core/volume.hpp"

namespace glia {

inline void PrintTo(const BinaryMap& v, std::ostream* os) {
  std::int64_t n = 0;
  for (auto x : v.values()) n += x != 0;
  *os << v.shape().str() << " volume with " << n << " set voxels";
}

namespace test_volumes {

// Unions of random balls: blob-like shapes with holes, branches and touching parts.
inline BinaryMap RandomBlobs(Shape shape, int balls, double max_radius, std::mt19937& rng) {
  BinaryMap v(shape);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < balls; ++k) {
    const double cd = unit(rng) * shape.depths, cr = unit(rng) * shape.rows,
                 cc = unit(rng) * shape.cols, radius = 0.5 + unit(rng) * max_radius;
    for (std::int64_t d = 0; d < shape.depths; ++d)
      for (std::int64_t r = 0; r < shape.rows; ++r)
        for (std::int64_t c = 0; c < shape.cols; ++c) {
          const double dd = d - cd, dr = r - cr, dc = c - cc;
          if (dd * dd + dr * dr + dc * dc <= radius * radius) v(d, r, c) = 1;
        }
  }
  return v;
}

// Each voxel set with probability `density`.
inline BinaryMap RandomNoise(Shape shape, double density, std::mt19937& rng) {
  BinaryMap v(shape);
  std::bernoulli_distribution on(density);
  for (auto& x : v.values()) x = on(rng) ? 1 : 0;
  return v;
}

// The same, from a generator seeded with `seed`.
inline BinaryMap RandomNoise(Shape shape, double density, unsigned seed) {
  std::mt19937 rng(seed);
  return RandomNoise(shape, density, rng);
}

// A map of `shape` with exactly `voxels` set.
inline BinaryMap MapOf(const Shape& shape, const std::vector<Voxel>& voxels) {
  BinaryMap map(shape, 0);
  for (const Voxel& v : voxels) map(v) = 1;
  return map;
}

// Voxels where at least two coordinates are multiples of 3: one component of thin bars
// through the whole volume, so through every block of any grid.
inline BinaryMap Lattice(const Shape& shape) {
  BinaryMap map(shape, 0);
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < shape.rows; ++r)
      for (std::int64_t c = 0; c < shape.cols; ++c)
        map(d, r, c) = (d % 3 == 0) + (r % 3 == 0) + (c % 3 == 0) >= 2 ? 1 : 0;
  return map;
}

}  // namespace test_volumes
}  // namespace glia

#include "measure/soma_shape.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/imaging/marching_cubes.hpp"

namespace glia::soma_shape {
namespace {

// The most passes of the kernel along one axis.
constexpr std::int64_t max_passes_c = 36;

// Passes of the binomial kernel along each axis: one along the axis of the largest voxel
// side, and along each other axis the ratio of the largest side to its own, rounded, so that
// the fine axes are smoothed over a few of their voxels as the coarse one is over one of its.
std::array<std::int64_t, 3> Passes(const VoxelSize& spacing) {
  const double sides[3] = {spacing.depth, spacing.row, spacing.col};
  const double largest = std::max({sides[0], sides[1], sides[2]});
  std::array<std::int64_t, 3> passes{};
  for (std::size_t axis = 0; axis < 3; ++axis)
    passes[axis] = std::clamp<std::int64_t>(std::llround(largest / sides[axis]), 1, max_passes_c);
  return passes;
}

// The binomial kernel 1/4 (1, 2, 1) along each axis, `passes` times, in place; the first and
// last voxel of each line stay as they are. The volume is seen as `outer` blocks of `n` slices
// of `stride` contiguous values along the axis, so that the inner loop runs over contiguous
// values.
void Smooth(Volume<float>& v, const std::array<std::int64_t, 3>& passes) {
  const Shape s = v.shape();
  const std::int64_t outers[3] = {1, s.depths, s.depths * s.rows};
  const std::int64_t extents[3] = {s.depths, s.rows, s.cols};
  const std::int64_t strides[3] = {s.plane(), s.cols, 1};
  std::vector<float> previous, current;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::int64_t n = extents[axis], stride = strides[axis];
    previous.resize(static_cast<std::size_t>(stride));
    current.resize(static_cast<std::size_t>(stride));
    for (std::int64_t pass = 0; pass < passes[axis]; ++pass)
      for (std::int64_t o = 0; o < outers[axis]; ++o) {
        float* block = v.data() + o * n * stride;
        std::copy(block, block + stride, previous.begin());
        for (std::int64_t k = 1; k + 1 < n; ++k) {
          float* slice = block + k * stride;
          const float* next = slice + stride;
          std::copy(slice, slice + stride, current.begin());
          for (std::int64_t i = 0; i < stride; ++i)
            slice[i] = 0.25F * previous[i] + 0.5F * current[i] + 0.25F * next[i];
          std::swap(previous, current);
        }
      }
  }
}

}  // namespace

soma_shape_t Measured(const glial_cmp_t& soma, const VoxelSize& spacing) {
  soma_shape_t shape;
  const std::int64_t n = soma.n_sites();
  if (n == 0) return shape;
  // The soma's bounding box with a margin of background that the smoothing does not reach.
  const std::array<std::int64_t, 3> passes = Passes(spacing);
  const std::vector<std::int64_t>* axes[3] = {&soma.sites.depths(), &soma.sites.rows(),
                                              &soma.sites.cols()};
  std::int64_t low[3], high[3];
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const auto [min, max] = std::minmax_element(axes[axis]->begin(), axes[axis]->end());
    low[axis] = *min - passes[axis] - 1;
    high[axis] = *max + passes[axis] + 1;
  }
  Volume<float> indicator(Shape{high[0] - low[0] + 1, high[1] - low[1] + 1, high[2] - low[2] + 1},
                          0.0F);
  for (const auto [d, r, c] : soma.sites) indicator(d - low[0], r - low[1], c - low[2]) = 1.0F;
  Smooth(indicator, passes);
  const marching_cubes::mesh_h mesh = marching_cubes::MarchingCubes(indicator, 0.5, 1);

  const double scale[3] = {spacing.depth, spacing.row, spacing.col};
  for (const auto& triangle : mesh.triangles) {
    double e[2][3];
    for (std::size_t side = 0; side < 2; ++side)
      for (std::size_t axis = 0; axis < 3; ++axis)
        e[side][axis] =
            (mesh.vertices[triangle[side + 1]][axis] - mesh.vertices[triangle[0]][axis]) *
            scale[axis];
    const double x = e[0][1] * e[1][2] - e[0][2] * e[1][1];
    const double y = e[0][2] * e[1][0] - e[0][0] * e[1][2];
    const double z = e[0][0] * e[1][1] - e[0][1] * e[1][0];
    shape.surface += std::sqrt(x * x + y * y + z * z) / 2.0;
  }
  const double volume = double(n) * spacing.volume();
  if (shape.surface > 0.0)
    shape.sphericity =
        std::cbrt(std::numbers::pi) * std::pow(6.0 * volume, 2.0 / 3.0) / shape.surface;
  return shape;
}

}  // namespace glia::soma_shape

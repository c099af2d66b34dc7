// What the per-block kernels are checked with against their whole-volume counterparts: the
// chunk shapes, the volume put together from its blocks' results, bit-for-bit equality, and
// the volumes they run on (the reference cases' analysed blocks and a float volume with the
// values the normalisation and the filters treat apart).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/core/block.hpp"
#include "platform/core/chunk_grid.hpp"
#include "platform/core/volume.hpp"
#include "tests/conformance/reference_case.hpp"
#include "tests/support/cropped_volume.hpp"

namespace glia::block_check {

struct ChunkCase {
  std::string name;
  Shape chunk;
};

// The whole volume, one plane, 5^3 (below every filter halo), 7 x 13 x 17, full-depth pencils
// and a shape that divides no extent of `volume`.
inline std::vector<ChunkCase> ChunkCases(const Shape& volume) {
  return {{"whole volume", volume},
          {"one plane", {1, volume.rows, volume.cols}},
          {"5 cubed", {5, 5, 5}},
          {"7 x 13 x 17", {7, 13, 17}},
          {"full-depth pencils", {volume.depths, 8, 8}},
          {"not dividing", {volume.depths / 2 + 1, volume.rows / 3 + 1, volume.cols / 2 + 1}}};
}

// The cores of `grid`, last first: what is merged over blocks must not depend on their order.
inline std::vector<Block> CoresLastFirst(const ChunkGrid& grid) {
  std::vector<Block> cores;
  for (std::int64_t flat = grid.size() - 1; flat >= 0; --flat)
    cores.push_back(grid.BlockAt(grid.IndexAt(flat)));
  return cores;
}

// A volume of shape `volume` whose every block of `chunk` holds of_block(core), a volume of
// the core's shape.
template <class T, class OfBlock>
Volume<T> Assembled(const Shape& volume, const Shape& chunk, const OfBlock& of_block) {
  Volume<T> whole(volume);
  for (const Block& core : CoresLastFirst(ChunkGrid(volume, chunk))) {
    const Volume<T> part = of_block(core);
    const Shape s = core.shape();
    EXPECT_TRUE(part.shape() == s) << core.str();
    if (!(part.shape() == s)) continue;
    for (std::int64_t d = 0; d < s.depths; ++d)
      for (std::int64_t r = 0; r < s.rows; ++r)
        std::copy(&part(d, r, 0), &part(d, r, 0) + s.cols,
                  &whole(core.start[0] + d, core.start[1] + r, core.start[2]));
  }
  return whole;
}

// Bit-for-bit equality, which also holds for not-a-number and signed zeros.
template <class T>
bool SameBits(const Volume<T>& a, const Volume<T>& b) {
  return a.shape() == b.shape() &&
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(T)) == 0;
}

struct ReferenceVolume {
  std::string name;
  std::filesystem::path dir;
  AnyVolume image;  // the analysed block: all depths, rows and columns from 512
};

// The reference cases present (none in a clone without ../shared).
inline std::vector<ReferenceVolume> ReferenceVolumes() {
  std::vector<ReferenceVolume> volumes;
  for (const std::string& name : testing::ReferenceCases()) {
    const std::filesystem::path dir = testing::ReferenceRoot() / name;
    if (!std::filesystem::exists(dir / "volume.tif")) continue;
    const AnyVolume whole = ReadTiffVolume(dir / "volume.tif").volume;
    volumes.push_back(
        {name, dir,
         std::visit([](const auto& typed) -> AnyVolume { return Cropped(typed, 512, 512); },
                    whole)});
  }
  return volumes;
}

// Noise with a bright blob, zeros, values of -1 and below, not-a-number and both infinities
// (the infinities only when `with_infinities`, since one infinity sets every soma threshold).
inline Volume<float> FloatWithSpecialValues(const Shape& shape, bool with_infinities) {
  Volume<float> v(shape);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(0.0f, 40.0f);
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < shape.rows; ++r)
      for (std::int64_t c = 0; c < shape.cols; ++c) {
        float value = noise(random);
        const std::int64_t dd = d - shape.depths / 2, dr = r - shape.rows / 2,
                           dc = c - shape.cols / 3;
        if (dd * dd + dr * dr + dc * dc <= 9) value += 200.0f;
        if ((r + c) % 11 == 0) value = 0.0f;
        if ((d * 7 + r * 3 + c) % 97 == 0) value = -1.0f - value;
        v(d, r, c) = value;
      }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  v(0, 0, 0) = nan;
  v(shape.depths / 2, shape.rows / 2, shape.cols / 3 + 1) = nan;
  v(shape.depths - 1, shape.rows - 1, shape.cols - 1) = nan;
  if (with_infinities) {
    v(1, shape.rows / 2, 2) = std::numeric_limits<float>::infinity();
    v(shape.depths - 2, 3, shape.cols / 2) = -std::numeric_limits<float>::infinity();
  }
  return v;
}

}  // namespace glia::block_check

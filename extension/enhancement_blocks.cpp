#include "extension/enhancement_blocks.hpp"

#include <algorithm>
#include <ostream>
#include <streambuf>

#include "extension/extension_stage.hpp"
#include "platform/core/chunk_grid.hpp"
#include "platform/imaging/grey_morphology.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/parallel.hpp"

namespace glia::extension {

namespace {

// Discards what a block's run writes: its scale lines are written once for the whole volume.
class DiscardingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Copies `from` into `to` at `at` (both raster order).
void CopyInto(const Volume<float>& from, Volume<float>& to, const Block& at) {
  const Shape shape = from.shape();
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < shape.rows; ++r) {
      const float* source = &from(d, r, 0);
      std::copy(source, source + shape.cols, &to(at.start[0] + d, at.start[1] + r, at.start[2]));
    }
}

}  // namespace

Reach EnhancementHalo(const std::array<std::int64_t, 3>& top_hat) {
  Reach vesselness{};
  for (const double scale : frangi_3d::detail::ScaleSequence(DetectionVesselness().scales)) {
    const Reach at_scale = frangi_3d::detail::HessianReach(scale);
    vesselness = {std::max(vesselness.depths, at_scale.depths),
                  std::max(vesselness.rows, at_scale.rows),
                  std::max(vesselness.cols, at_scale.cols)};
  }
  return WhiteTopHatReach(top_hat) + vesselness;
}

frangi_3d::Enhancement EnhancedCoreOfBlock(const RunContext& context,
                                           Volume<double> normalised_grown, const Block& grown,
                                           const Block& core,
                                           const std::array<std::int64_t, 3>& top_hat) {
  DiscardingBuffer discarded;
  std::ostream silent(&discarded);
  const auto [enhanced, scales] =
      EnhancedForDetection(context, std::move(normalised_grown), false, silent, top_hat);
  const Block within = CoreWithin(grown, core);
  return {BlockOf(enhanced, within), BlockOf(scales, within)};
}

frangi_3d::Enhancement EnhancedByBlocks(const RunContext& context,
                                        const VolumeStore<double>& normalised, const Shape& chunk,
                                        const Reach& halo, std::ostream& out,
                                        const std::array<std::int64_t, 3>& top_hat) {
  for (const double scale : frangi_3d::detail::ScaleSequence(DetectionVesselness().scales))
    out << "    scale=" << ShortestDecimal(scale) << std::endl;
  const Shape volume = normalised.shape();
  const ChunkGrid grid(volume, chunk);
  frangi_3d::Enhancement maps{Volume<float>(volume), Volume<float>(volume)};
  parallel::For(grid.size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t flat = first; flat < last; ++flat) {
      const Block core = grid.BlockAt(grid.IndexAt(flat));
      const Block grown = Grown(core, halo, volume);
      Volume<double> block;
      normalised.Read(grown, block);
      const auto [enhanced, scales] =
          EnhancedCoreOfBlock(context, std::move(block), grown, core, top_hat);
      CopyInto(enhanced, maps.first, core);
      CopyInto(scales, maps.second, core);
    }
  });
  return maps;
}

}  // namespace glia::extension

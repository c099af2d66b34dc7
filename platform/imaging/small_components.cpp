#include "platform/imaging/small_components.hpp"

#include "platform/system/parallel.hpp"

namespace glia {

BinaryMap WithoutSmallComponents(const BinaryMap& map, std::int64_t max_area,
                                 Connectivity connectivity, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "WithoutSmallComponents");
  const Components components = LabelComponents(map, connectivity, edge);
  BinaryMap kept(map.shape());
  const std::int64_t* labels = components.labels.data();
  const std::int8_t* in = map.data();
  std::int8_t* out = kept.data();
  parallel::For(kept.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i)
      out[i] =
          labels[i] != 0 && components.areas[static_cast<std::size_t>(labels[i] - 1)] <= max_area
              ? std::int8_t{0}
              : in[i];
  });
  return kept;
}

}  // namespace glia

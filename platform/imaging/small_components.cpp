#include "platform/imaging/small_components.hpp"

namespace glia {

BinaryMap WithoutSmallComponents(const BinaryMap& map, std::int64_t max_area,
                                 Connectivity connectivity, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "WithoutSmallComponents");
  const Components components = LabelComponents(map, connectivity, edge);
  BinaryMap kept = map;
  const std::int64_t* labels = components.labels.data();
  for (std::int64_t i = 0, n = kept.size(); i < n; ++i)
    if (labels[i] != 0 && components.areas[static_cast<std::size_t>(labels[i] - 1)] <= max_area)
      kept[i] = 0;
  return kept;
}

}  // namespace glia

// The costs of the connection searches read from the stores of a chunked run, one window per
// search: the analysed input's values from its store through the chunk cache (clipped as the
// run clips them), costing 1 / (v + 1) exactly as PathCosts forms them, and blocked voxels
// from the somas (any non-zero value, from a store or a block reader), the skeleton as a
// sorted list of flat indices and the voxels that attachments took, a set that grows as they
// are made. Nothing of the size of the volume is held. Windows may be read from many threads
// at once while nothing is blocked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "model/path_costs.hpp"
#include "platform/io/chunk_store.hpp"

namespace glia::connection {

class StoreCosts final : public PathCostSource {
 public:
  // The soma labels (any non-zero value a soma voxel) of a block inside the volume.
  using SomaBlocks = std::function<AnyVolume(const glia::Block&)>;

  // `somas` reads a volume of the shape of `raw`; `skeleton` is sorted. With `clip`, every raw
  // value above it (converted to the values' type) is lowered to it before its cost is
  // formed, as the run clips the analysed block.
  StoreCosts(ChunkStore raw, SomaBlocks somas, std::vector<std::int64_t> skeleton,
             std::optional<double> clip = std::nullopt);
  // The somas from a store of that shape, which must outlive this.
  StoreCosts(ChunkStore raw, const ChunkStore& somas, std::vector<std::int64_t> skeleton,
             std::optional<double> clip = std::nullopt);

  [[nodiscard]] const Shape& shape() const override { return shape_; }
  [[nodiscard]] bool IsBlocked(const Voxel& v) const override;
  void Block(const Voxel& v) override;
  void ReadWindow(const Voxel& first, const Shape& extents,
                  std::vector<double>& costs) const override;

  // The voxels blocked since the start, by flat index.
  [[nodiscard]] const std::set<std::int64_t>& taken() const { return taken_; }

 private:
  ChunkStore raw_;
  SomaBlocks somas_;
  Shape shape_;
  std::vector<std::int64_t> skeleton_;
  std::optional<double> clip_;
  std::set<std::int64_t> taken_;
};

}  // namespace glia::connection

#include "results/store_sources.hpp"

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "morphology/process_radius.hpp"
#include "results/tree_label_planes.hpp"

namespace glia {
namespace {

void RequireStore(const ChunkStore* store, const char* what, const Shape& shape) {
  if (store == nullptr) throw std::invalid_argument(std::string("no ") + what + " store");
  const Shape& held = store->grid().volume();
  if (!(held == shape))
    throw std::invalid_argument(std::string("the ") + what + " store " + store->folder().string() +
                                " holds " + held.str() + ", not the analysed block's " +
                                shape.str());
}

void RequireIntegers(const ChunkStore& store, const char* what) {
  const ElementType type = store.element_type();
  if (type == ElementType::float32 || type == ElementType::float64)
    throw std::invalid_argument(std::string("the ") + what + " store " + store.folder().string() +
                                " holds " + NameOf(type) + " values, not labels");
}

// Voxel values of a store read one at a time, the chunk of the last one kept at hand.
class StoreVoxels {
 public:
  explicit StoreVoxels(const ChunkStore& store) : store_(store), grid_(store.grid()) {}

  [[nodiscard]] bool NotZero(std::int64_t d, std::int64_t r, std::int64_t c) {
    const Shape chunk = grid_.chunk();
    const ChunkIndex index{d / chunk.depths, r / chunk.rows, c / chunk.cols};
    if (!held_ || index != index_) {
      held_ = store_.ReadChunk(index);
      index_ = index;
      start_ = grid_.BlockAt(index).start;
    }
    return std::visit(
        [&](const auto& values) {
          return values(d - start_[0], r - start_[1], c - start_[2]) != 0;
        },
        *held_);
  }

 private:
  const ChunkStore& store_;
  const ChunkGrid& grid_;
  ChunkCache::Chunk held_;
  ChunkIndex index_{};
  std::array<std::int64_t, 3> start_{};
};

}  // namespace

StoreSources::StoreSources(const Shape& shape, StoreSourceInputs inputs)
    : shape_(shape), inputs_(std::move(inputs)) {
  RequireStore(inputs_.soma_labels, "soma label", shape);
  RequireStore(inputs_.extension_labels, "extension label", shape);
  RequireStore(inputs_.coarse_map, "coarse map", shape);
  RequireIntegers(*inputs_.soma_labels, "soma label");
  RequireIntegers(*inputs_.extension_labels, "extension label");
  if (inputs_.somas == nullptr || inputs_.extensions == nullptr)
    throw std::invalid_argument("the store sources need the soma and extension records");
  if (inputs_.maxima == nullptr || inputs_.maxima->factor() != projection::Factor(shape))
    throw std::invalid_argument("the block maxima of the projection must be gathered by " +
                                std::to_string(projection::Factor(shape)) + " x " +
                                std::to_string(projection::Factor(shape)) + " pixels");
}

LabelPlanes StoreSources::SomaLabels() const {
  const auto [low, high] = store_sources::RangeOf(*inputs_.somas, shape_.size());
  return store_sources::Planes(*inputs_.soma_labels, low, high);
}

LabelPlanes StoreSources::ExtensionLabels() const {
  const auto [low, high] = store_sources::RangeOf(*inputs_.extensions, shape_.size());
  return store_sources::Planes(*inputs_.extension_labels, low, high);
}

LabelPlanes StoreSources::TreeLabels() const {
  return tree_label_planes::Painted(*inputs_.somas, shape_);
}

std::vector<double> StoreSources::ProcessRadii(const std::vector<Voxel>& voxels,
                                               const VoxelSize& spacing) const {
  // One reader for the whole tree: its chunk at hand serves the next node too.
  StoreVoxels coarse_map(*inputs_.coarse_map);
  const auto foreground = [&](std::int64_t d, std::int64_t r, std::int64_t c) {
    return coarse_map.NotZero(d, r, c);
  };
  std::vector<double> radii;
  radii.reserve(voxels.size());
  for (const Voxel& voxel : voxels)
    radii.push_back(process_radius::AtVoxelOf(shape_, foreground, voxel, spacing));
  return radii;
}

projection::ProjectionBytes StoreSources::Projection() const {
  return projection::FromMaxima(*inputs_.maxima);
}

namespace store_sources {

LabelPlanes Planes(const ChunkStore& store, std::int64_t low, std::int64_t high) {
  RequireIntegers(store, "label");
  const Shape shape = store.grid().volume();
  auto labels =
      std::make_shared<std::vector<std::int64_t>>(static_cast<std::size_t>(shape.plane()));
  return {shape, low, high, [&store, shape, labels](std::int64_t d) {
            const AnyVolume plane = store.Read({{d, 0, 0}, {d + 1, shape.rows, shape.cols}});
            std::visit(
                [&](const auto& values) {
                  for (std::size_t k = 0; k < labels->size(); ++k)
                    (*labels)[k] = static_cast<std::int64_t>(values[static_cast<std::int64_t>(k)]);
                },
                plane);
            return static_cast<const std::int64_t*>(labels->data());
          }};
}

}  // namespace store_sources
}  // namespace glia

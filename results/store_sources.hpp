// The sources of the results of a chunked run: its label stores read plane by plane through
// their chunk caches, the tree label map painted from the records, the process radius on the
// coarse map store, and the projection and response histogram from what its passes gathered.
// The label stacks' ranges come from the records (the header is written before the pixels);
// a store holding another label makes the writer fail rather than write a wrong header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "extension/extension.hpp"
#include "platform/core/element_type.hpp"
#include "platform/imaging/block_maxima.hpp"
#include "platform/io/chunk_store.hpp"
#include "results/result_sources.hpp"
#include "soma/soma.hpp"

namespace glia {

struct StoreSourceInputs {
  ElementType element_type = ElementType::uint8;  // of the raw store
  // Label stores of integer element type (soma labels: the soma uids; extension labels: the
  // extension uids), and the coarse map store (0 is the background), all of the analysed
  // block's shape.
  const ChunkStore* soma_labels = nullptr;
  const ChunkStore* extension_labels = nullptr;
  const ChunkStore* coarse_map = nullptr;
  // Gathered by the statistics pass with the factor projection::Factor gives the shape.
  const BlockMaxima* maxima = nullptr;
  // response_histogram::Of the extension thresholds and the counts of the class pass.
  std::optional<response_histogram::Histogram> responses;
  const SomaList* somas = nullptr;
  const ExtensionList* extensions = nullptr;
};

// Every pointer must outlive the sources and every reading of them. The planes of a label
// store are read one at a time through the store's cache: with chunks deeper than one plane,
// a cache that holds a depth of chunks across the plane decodes each chunk once.
class StoreSources final : public ResultSources {
 public:
  // Throws std::invalid_argument for a store that is missing, of another shape than `shape`,
  // or of a floating-point type where labels are read, and for maxima of another factor.
  StoreSources(const Shape& shape, StoreSourceInputs inputs);

  [[nodiscard]] ElementType element_type() const override { return inputs_.element_type; }
  [[nodiscard]] LabelPlanes SomaLabels() const override;
  [[nodiscard]] LabelPlanes ExtensionLabels() const override;
  [[nodiscard]] LabelPlanes TreeLabels() const override;
  [[nodiscard]] std::vector<double> ProcessRadii(const std::vector<Voxel>& voxels,
                                                 const VoxelSize& spacing) const override;
  [[nodiscard]] projection::ProjectionBytes Projection() const override;
  [[nodiscard]] std::optional<response_histogram::Histogram> Responses() const override {
    return inputs_.responses;
  }

 private:
  Shape shape_;
  StoreSourceInputs inputs_;
};

namespace store_sources {

// The labels of `store` plane by plane, stated to range from `low` to `high`. Holds one plane
// of labels and one of the store's type besides what the store's cache keeps.
[[nodiscard]] LabelPlanes Planes(const ChunkStore& store, std::int64_t low, std::int64_t high);

// The range of a label map that holds the uid of each record on the record's voxels and 0
// elsewhere: 0 to the largest uid of a record with voxels, from the smallest one when the
// records cover all `voxels` of the map.
template <class Records>
[[nodiscard]] std::pair<std::int64_t, std::int64_t> RangeOf(const Records& records,
                                                            std::int64_t voxels) {
  std::int64_t covered = 0, low = 0, high = 0;
  bool any = false;
  for (const auto& record : records) {
    if (record->sites.empty()) continue;
    covered += record->n_sites();
    low = any ? std::min(low, record->uid) : record->uid;
    high = any ? std::max(high, record->uid) : record->uid;
    any = true;
  }
  return {covered < voxels ? 0 : low, high};
}

}  // namespace store_sources
}  // namespace glia

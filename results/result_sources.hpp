// Where the results read what the volumes of a run hold: the label stacks plane by plane, the
// extension coarse map around the voxels of the trees, the projection and the response
// histogram. An in-memory run reads views of its volumes (InMemorySources); a chunked run
// reads its stores and what its passes gathered (results/store_sources.hpp), so that neither
// holds a whole volume for the results.
#pragma once

#include <optional>
#include <vector>

#include "measure/analysis.hpp"
#include "platform/core/element_type.hpp"
#include "platform/core/voxel.hpp"
#include "platform/core/voxel_size.hpp"
#include "platform/io/imagej_stack.hpp"
#include "results/projection.hpp"
#include "results/response_histogram.hpp"

namespace glia {

class ResultSources {
 public:
  virtual ~ResultSources() = default;

  // The element type of the analysed block of the input.
  [[nodiscard]] virtual ElementType element_type() const = 0;
  // The planes of soma_labels.tif, extension_labels.tif and somas_with_extensions_labels.tif,
  // each call a new reading from the first plane on.
  [[nodiscard]] virtual LabelPlanes SomaLabels() const = 0;
  [[nodiscard]] virtual LabelPlanes ExtensionLabels() const = 0;
  [[nodiscard]] virtual LabelPlanes TreeLabels() const = 0;
  // process_radius::AtVoxel on the extension coarse map at each of `voxels` (the nodes of one
  // tree, which lie close together), in order; safe from many threads at once.
  [[nodiscard]] virtual std::vector<double> ProcessRadii(const std::vector<Voxel>& voxels,
                                                         const VoxelSize& spacing) const = 0;
  // The maximum projection along depth, downsampled by projection::Factor of the shape.
  [[nodiscard]] virtual projection::ProjectionBytes Projection() const = 0;
  // The histogram of the positive extension responses; none without a positive response.
  [[nodiscard]] virtual std::optional<response_histogram::Histogram> Responses() const = 0;
};

// The sources of a run that holds its volumes: the image, the soma and extension label maps,
// the tree label map when the last pass kept it (else painted from the records), the coarse
// map and the enhanced volume. `run` must outlive the sources and every reading of them.
class InMemorySources final : public ResultSources {
 public:
  explicit InMemorySources(const Analysis& run) : run_(run) {}

  [[nodiscard]] ElementType element_type() const override;
  [[nodiscard]] LabelPlanes SomaLabels() const override;
  [[nodiscard]] LabelPlanes ExtensionLabels() const override;
  [[nodiscard]] LabelPlanes TreeLabels() const override;
  [[nodiscard]] std::vector<double> ProcessRadii(const std::vector<Voxel>& voxels,
                                                 const VoxelSize& spacing) const override;
  [[nodiscard]] projection::ProjectionBytes Projection() const override;
  [[nodiscard]] std::optional<response_histogram::Histogram> Responses() const override;

 private:
  const Analysis& run_;
};

}  // namespace glia

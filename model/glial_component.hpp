// The record shared by somas and extensions: uid, voxels, attached extensions and the
// connection path of each attachment. ExtendWith is the one place an attachment is made.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/path_costs.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"

namespace glia {

class GlialComponent {
 public:
  // Interior voxels of one attachment's path in path order, or absent when the path has no
  // interior.
  using Connection = std::optional<VoxelList>;

  GlialComponent() = default;
  virtual ~GlialComponent() = default;
  // Records are referred to by address; they never move once built.
  GlialComponent(const GlialComponent&) = delete;
  GlialComponent& operator=(const GlialComponent&) = delete;

  // Filled by InitializeFromMap.
  std::int64_t uid = 0;
  VoxelList sites;  // raster order
  // Keyed by the attached extension's uid, in order of attachment.
  std::vector<std::pair<std::int64_t, Connection>> connection_path;
  std::vector<GlialComponent*> extensions;  // not owned; in order of attachment
  Shape image_shape;

  // Sets uid, the sites of the non-zero voxels of source_map in raster order, empty attachments
  // and image_shape.
  template <class T>
  void InitializeFromMap(const Volume<T>& source_map, std::int64_t uid_);

  [[nodiscard]] bool has_extensions() const { return !extensions.empty(); }

  // Attaches `extension` along `through` (end point of extension ... voxel of this record):
  // records the path interior, links both records and blocks the extension's voxels and
  // the path interior in `costs`.
  void ExtendWith(GlialComponent& extension, const std::vector<Voxel>& through,
                  PathCostSource& costs);

  // Called by ExtendWith on the record being attached, with the record it is attached to.
  // The base refuses: an error with an empty message.
  virtual void BackReferenceSoma(const GlialComponent& attached_to);

  // Number of voxels of the component.
  [[nodiscard]] std::int64_t n_sites() const { return static_cast<std::int64_t>(sites.size()); }
};

template <class T>
void GlialComponent::InitializeFromMap(const Volume<T>& source_map, std::int64_t uid_) {
  uid = uid_;
  sites.clear();
  const Shape s = source_map.shape();
  for (std::int64_t d = 0, i = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c, ++i)
        if (source_map[i] != 0) sites.push_back({d, r, c});
  connection_path.clear();
  extensions.clear();
  image_shape = s;
}

}  // namespace glia

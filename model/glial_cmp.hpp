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

class glial_cmp_t {
 public:
  // Interior voxels of one attachment's path in path order, or absent when the path has no
  // interior.
  using connection_t = std::optional<VoxelList>;

  glial_cmp_t() = default;
  virtual ~glial_cmp_t() = default;
  // Records are referred to by address; they never move once built.
  glial_cmp_t(const glial_cmp_t&) = delete;
  glial_cmp_t& operator=(const glial_cmp_t&) = delete;

  // Filled by InitializeFromMap.
  std::int64_t uid = 0;
  VoxelList sites;  // raster order
  // Keyed by the attached extension's uid, in order of attachment.
  std::vector<std::pair<std::int64_t, connection_t>> connection_path;
  std::vector<glial_cmp_t*> extensions;  // not owned; in order of attachment
  Shape img_shape;

  // Sets uid, the sites of the non-zero voxels of bmp in raster order, empty attachments
  // and img_shape.
  template <class T>
  void InitializeFromMap(const Volume<T>& bmp, std::int64_t uid_);

  [[nodiscard]] bool has_extensions() const { return !extensions.empty(); }

  // Attaches `extension` along `through` (end point of extension ... voxel of this record):
  // records the path interior, links both records and blocks the extension's voxels and
  // the path interior in `costs`.
  void ExtendWith(glial_cmp_t& extension, const std::vector<Voxel>& through, path_costs_t& costs);

  // Called by ExtendWith on the record being attached, with the record it is attached to.
  // The base refuses: an error with an empty message.
  virtual void BackReferenceSoma(const glial_cmp_t& glial_cmp);

  // Number of voxels of the component.
  [[nodiscard]] std::int64_t n_sites() const { return static_cast<std::int64_t>(sites.size()); }
};

template <class T>
void glial_cmp_t::InitializeFromMap(const Volume<T>& bmp, std::int64_t uid_) {
  uid = uid_;
  sites.clear();
  const Shape s = bmp.shape();
  for (std::int64_t d = 0, i = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c, ++i)
        if (bmp[i] != 0) sites.push_back({d, r, c});
  connection_path.clear();
  extensions.clear();
  img_shape = s;
}

}  // namespace glia

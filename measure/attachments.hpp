// How each extension of a finished run is attached, read back from the records: a record's
// `connection_path` keeps only the interior of a connecting path, so its two ends are found
// again next to it.
//
// - Parent: the record whose `connection_path` holds the extension's uid.
// - Phase: 1 when the parent is a soma, 2 when it is an extension: the soma-to-extension phase
//   attaches to somas only and the extension-to-extension phase to extensions only.
// - End point (first site of the path): the first of the extension's end points, in raster
//   order, that is a 26-neighbour of the first interior site; without an interior, the first
//   end point that is a 26-neighbour of a voxel of the parent.
// - Target (last site): the voxel of the parent that is a 26-neighbour of the last interior
//   site (of the end point without an interior), the nearest one, the first in raster order
//   among equally near ones.
// - Steps: the number of steps of the path, interior sites + 1.
// - Weighted length: computed as the path search computes it, the sum over the path's sites
//   after the first of cost x step length, in path order, where the cost of an interior site
//   is 1 / (v + 1) of the input intensity v (the search saw interior sites at exactly that
//   cost: only blocked voxels ever change, and a path never passes a blocked one) and the
//   target costs 0. When several end points touch the first interior site at different step
//   lengths, which one the search started from is not recorded; the first is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "extension/extension.hpp"
#include "model/glial_cmp.hpp"
#include "model/type.hpp"
#include "platform/core/volume.hpp"
#include "soma/soma.hpp"

namespace glia {

struct attachment_t {
  const glial_cmp_t* parent = nullptr;
  bool parent_is_soma = false;
  int phase = 0;
  Voxel end_point;
  std::vector<Voxel> interior;  // in path order, from the end point towards the parent
  Voxel target;
  std::int64_t steps = 0;
  double weighted_length = 0.0;
};

namespace attachments {

// The position of the extension of `uid` in `extensions` (uid - 1 for the driver's records).
// Throws std::logic_error when there is none.
[[nodiscard]] std::size_t PositionOf(const extensions_t& extensions, std::int64_t uid);

// One entry per extension of `extensions`, in their order; absent for an unattached one.
// `soma_lmp` and `ext_lmp` are the label maps the records were built from; `image` is the
// cropped input volume. Throws std::logic_error when a recorded path does not touch its
// extension's end points or its parent as a connecting path must.
[[nodiscard]] std::vector<std::optional<attachment_t>> Reconstructed(const somas_t& somas,
                                                                     const extensions_t& extensions,
                                                                     const LabelMap& soma_lmp,
                                                                     const LabelMap& ext_lmp,
                                                                     const AnyVolume& image);

}  // namespace attachments
}  // namespace glia

// 3-D rendering of a run's objects into the figures of the run: label maps as surfaces,
// connection paths as polylines, extensions as polylines along their skeleton between every
// pair of end points, and a soma with its whole tree of attached extensions.
//
// Axes: x is depth, y row, z column; a site (depth, row, column) is drawn at
// (depth x depth factor, row, column), the depth axis squeezed to at most the mean of the row and
// column extents. Every drawing operation draws into the axes given, or creates a figure of its
// own and then returns its axes (only then); it finishes by tightening the layout of the current
// figure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "extension/extension.hpp"
#include "feedback/figure.hpp"
#include "model/type.hpp"
#include "platform/core/volume.hpp"
#include "soma/soma.hpp"

namespace glia::plot {

// Everything of the component with uid u is drawn in colors_c[u % 6]: green, red, blue,
// magenta, cyan, yellow.
inline constexpr std::array<const char*, 6> colors_c = {"g", "r", "b", "m", "c", "y"};
// Step size of the surface extraction, in voxels.
inline constexpr std::int64_t mc_precision_c = 5;

[[nodiscard]] figure::color_h ColorOf(std::int64_t uid);

// The surface of each chosen label of `lmp` (marching cubes at level 0.5, step mc_precision_c),
// one mesh per label in its colour. Labels: those given, in their order, or by default every
// label from 1 to the largest of `lmp`. A label without a surface at that step prints
// "PlotLMap: label.<label>: <reason>" on `out` and is skipped.
std::optional<figure::axes_h> PlotLMap(figure::figures_t& figures, const LabelMap& lmp,
                                       std::ostream& out, std::optional<figure::axes_h> axes = {},
                                       const std::optional<std::vector<std::int64_t>>& labels = {});

// One polyline through the voxels of `connection` (in path order) in the colour of
// `soma_uid`; nothing when the connection is absent.
std::optional<figure::axes_h> PlotConnection(figure::figures_t& figures,
                                             const std::optional<VoxelList>& connection,
                                             std::int64_t soma_uid, const Shape& shape,
                                             std::optional<figure::axes_h> axes = {});

// For each extension, the shortest paths inside its skeleton between every pair of its end
// points (i < j, ascending i then j), in the colour of its soma, or of its own uid while it is
// unattached.
std::optional<figure::axes_h> PlotExtensions(figure::figures_t& figures,
                                             const std::vector<const extension_t*>& extensions,
                                             const Shape& shape,
                                             std::optional<figure::axes_h> axes = {});
std::optional<figure::axes_h> PlotExtensions(figure::figures_t& figures,
                                             const extension_t& extension, const Shape& shape,
                                             std::optional<figure::axes_h> axes = {});

// The soma's surface from `soma_lmp`, then its connection paths, then for every extension of
// its tree the extension's connection paths and the extension, all in the soma's colour.
std::optional<figure::axes_h> PlotSomaWithExtensions(figure::figures_t& figures, const soma_t& soma,
                                                     const LabelMap& soma_lmp, std::ostream& out,
                                                     std::optional<figure::axes_h> axes = {});

namespace detail {
// (depth factor, depth limit): factor min(0.5 (rows + cols) / depths, 1), limit the integer
// part of factor x depths, plus 1.
[[nodiscard]] std::pair<double, std::int64_t> DepthFactorAndLimit(const Shape& shape);
// A new figure with one 3-D axes labelled "depth: <depths>", "row: <rows>", "col: <cols>",
// limited to [0, depth_limit] x [0, rows] x [0, cols].
[[nodiscard]] figure::axes_h FigAndAxes(figure::figures_t& figures, const Shape& shape,
                                        std::int64_t depth_limit);
}  // namespace detail

}  // namespace glia::plot

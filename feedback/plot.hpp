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
inline constexpr std::int64_t marching_cubes_step_c = 5;

[[nodiscard]] figure::Color ColorOf(std::int64_t uid);

// The surface of each chosen label of `label_map` (marching cubes at level 0.5, step
// marching_cubes_step_c), one mesh per label in its colour. Labels: those given, in their order, or
// by default every label from 1 to the largest of `label_map`. A label without a surface at that
// step prints "PlotLabelMap: label.<label>: <reason>" on `out` and is skipped.
std::optional<figure::Axes> PlotLabelMap(
    figure::FigureSet& figures, const LabelMap& label_map, std::ostream& out,
    std::optional<figure::Axes> axes = {},
    const std::optional<std::vector<std::int64_t>>& labels = {});

// One polyline through the voxels of `connection` (in path order) in the colour of
// `soma_uid`; nothing when the connection is absent.
std::optional<figure::Axes> PlotConnection(figure::FigureSet& figures,
                                           const std::optional<VoxelList>& connection,
                                           std::int64_t soma_uid, const Shape& shape,
                                           std::optional<figure::Axes> axes = {});

// For each extension, the shortest paths inside its skeleton between every pair of its end
// points (i < j, ascending i then j), in the colour of its soma, or of its own uid while it is
// unattached.
std::optional<figure::Axes> PlotExtensions(figure::FigureSet& figures,
                                           const std::vector<const Extension*>& extensions,
                                           const Shape& shape,
                                           std::optional<figure::Axes> axes = {});
std::optional<figure::Axes> PlotExtensions(figure::FigureSet& figures, const Extension& extension,
                                           const Shape& shape,
                                           std::optional<figure::Axes> axes = {});

// The soma's surface from `soma_label_map`, then its connection paths, then for every extension of
// its tree the extension's connection paths and the extension, all in the soma's colour.
std::optional<figure::Axes> PlotSomaWithExtensions(figure::FigureSet& figures, const Soma& soma,
                                                   const LabelMap& soma_label_map,
                                                   std::ostream& out,
                                                   std::optional<figure::Axes> axes = {});

namespace detail {
// (depth factor, depth limit): factor min(0.5 (rows + cols) / depths, 1), limit the integer
// part of factor x depths, plus 1.
[[nodiscard]] std::pair<double, std::int64_t> DepthFactorAndLimit(const Shape& shape);
// A new figure with one 3-D axes labelled "depth: <depths>", "row: <rows>", "col: <cols>",
// limited to [0, depth_limit] x [0, rows] x [0, cols].
[[nodiscard]] figure::Axes FigureAndAxes(figure::FigureSet& figures, const Shape& shape,
                                         std::int64_t depth_limit);
}  // namespace detail

}  // namespace glia::plot

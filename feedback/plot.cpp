#include "feedback/plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "path/dijkstra_1_to_n.hpp"
#include "platform/imaging/marching_cubes.hpp"

namespace glia::plot {

figure::Color ColorOf(std::int64_t uid) {
  const std::int64_t n = std::int64_t(colors_c.size());
  return colors_c[std::size_t(((uid % n) + n) % n)];
}

namespace detail {

std::pair<double, std::int64_t> DepthFactorAndLimit(const Shape& shape) {
  const double factor = std::min(0.5 * double(shape.rows + shape.cols) / double(shape.depths), 1.0);
  return {factor, std::int64_t(factor * double(shape.depths)) + 1};
}

figure::Axes FigureAndAxes(figure::FigureSet& figures, const Shape& shape,
                           std::int64_t depth_limit) {
  const figure::Axes axes = figures.NewAxes3D();
  figure::Axes3DData& a = figures.Axes3D(axes);
  a.labels = {"depth: " + std::to_string(shape.depths), "row: " + std::to_string(shape.rows),
              "col: " + std::to_string(shape.cols)};
  a.depth_factor = DepthFactorAndLimit(shape).first;
  a.limits = {{{0.0, double(depth_limit)}, {0.0, double(shape.rows)}, {0.0, double(shape.cols)}}};
  return axes;
}

}  // namespace detail

namespace {

// The frame shared by every drawing operation: depth factor and limit from `shape`, a figure of
// its own when no axes are given, the drawing, a tight layout of the current figure, and the
// axes returned only when they were created here.
template <class Draw>
std::optional<figure::Axes> Framed(figure::FigureSet& figures, const Shape& shape,
                                   std::optional<figure::Axes> axes, const Draw& draw) {
  const auto [factor, limit] = detail::DepthFactorAndLimit(shape);
  const bool created = !axes.has_value();
  const figure::Axes target = created ? detail::FigureAndAxes(figures, shape, limit) : *axes;
  draw(target, factor);
  figures.TightenLayout();
  return created ? std::optional(target) : std::nullopt;
}

// The polyline through `voxels` in their order, depth scaled.
template <class Voxels>
figure::FigurePolyline Polyline(const Voxels& voxels, double depth_factor,
                                const figure::Color& color) {
  figure::FigurePolyline line{.color = color, .points = {}};
  for (const Voxel v : voxels)
    line.points.push_back({double(v.d) * depth_factor, double(v.r), double(v.c)});
  return line;
}

struct Box {
  std::array<std::int64_t, 3> lo{}, hi{};
  bool empty = true;

  void Add(std::int64_t d, std::int64_t r, std::int64_t c) {
    const std::array<std::int64_t, 3> p = {d, r, c};
    for (int i = 0; i < 3; ++i) {
      lo[i] = empty ? p[i] : std::min(lo[i], p[i]);
      hi[i] = empty ? p[i] : std::max(hi[i], p[i]);
    }
    empty = false;
  }
};

// Bounding boxes of the given labels, in one pass over the map.
std::unordered_map<std::int64_t, Box> LabelBoxes(const LabelMap& label_map,
                                                 const std::vector<std::int64_t>& labels) {
  std::unordered_map<std::int64_t, Box> boxes;
  for (const std::int64_t label : labels) boxes.try_emplace(label);
  const Shape& s = label_map.shape();
  for (std::int64_t d = 0, i = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c, ++i)
        if (label_map[i] != 0)
          if (const auto it = boxes.find(label_map[i]); it != boxes.end()) it->second.Add(d, r, c);
  return boxes;
}

// The surface of one label, extracted from the part of the grid of step marching_cubes_step_c that
// holds the label's samples and their neighbours: the grid cells elsewhere have no corner in the
// label, so the mesh is the one of the whole map. Vertices in voxel coordinates of `label_map`.
marching_cubes::TriangleMesh LabelSurface(const LabelMap& label_map, std::int64_t label,
                                          const Box& box) {
  constexpr std::int64_t step = marching_cubes_step_c;
  const Shape& s = label_map.shape();
  const std::array<std::int64_t, 3> extent = {s.depths, s.rows, s.cols};
  std::array<std::int64_t, 3> origin{}, size{};
  for (int i = 0; i < 3; ++i) {
    const std::int64_t last = extent[i] > 0 ? (extent[i] - 1) / step : 0;  // last sample
    std::int64_t first_sample = 0, last_sample = last;
    if (!box.empty) {
      const std::int64_t first_inside = (box.lo[i] + step - 1) / step;
      const std::int64_t last_inside = box.hi[i] / step;
      first_sample =
          std::clamp<std::int64_t>(first_inside - 1, 0, std::max<std::int64_t>(last - 1, 0));
      last_sample =
          std::clamp<std::int64_t>(last_inside + 1, std::min(last, first_sample + 1), last);
    }
    origin[i] = first_sample * step;
    size[i] = extent[i] > 0 ? (last_sample - first_sample) * step + 1 : 0;
  }
  Volume<float> mask({size[0], size[1], size[2]});
  for (std::int64_t d = 0; d < size[0]; ++d)
    for (std::int64_t r = 0; r < size[1]; ++r) {
      const std::int64_t* row = &label_map(origin[0] + d, origin[1] + r, origin[2]);
      float* out = &mask(d, r, 0);
      for (std::int64_t c = 0; c < size[2]; ++c) out[c] = row[c] == label ? 1.f : 0.f;
    }
  marching_cubes::TriangleMesh mesh = marching_cubes::MarchingCubes(mask, 0.5, step);
  for (auto& v : mesh.vertices)
    for (int i = 0; i < 3; ++i) v[i] += double(origin[i]);
  return mesh;
}

// Shortest skeleton paths between every pair of the extension's end points. The search runs on
// a scratch cost volume over the extension's bounding box: +inf, 1 on its sites. Only its sites
// are open, so the paths are those of a scratch volume of the whole shape.
void DrawExtension(figure::Axes3DData& axes, const Extension& extension, double depth_factor,
                   std::vector<float>& scratch) {
  const VoxelList& ends = extension.end_points;
  const std::size_t n = ends.size();
  if (n < 2) return;
  Box box;
  for (const auto [d, r, c] : extension.sites) box.Add(d, r, c);
  const std::array<std::int64_t, 3> size = {box.hi[0] - box.lo[0] + 1, box.hi[1] - box.lo[1] + 1,
                                            box.hi[2] - box.lo[2] + 1};
  scratch.assign(std::size_t(size[0] * size[1] * size[2]), std::numeric_limits<float>::infinity());
  const auto local = [&](const Voxel& v) {
    return Voxel{v.d - box.lo[0], v.r - box.lo[1], v.c - box.lo[2]};
  };
  for (const Voxel site : extension.sites) {
    const Voxel at = local(site);
    scratch[std::size_t((at.d * size[1] + at.r) * size[2] + at.c)] = 1.f;
  }
  const dijkstra_1_to_n::CostVolumeView<float> costs{scratch, {size[0], size[1], size[2]}};
  const figure::Color color = ColorOf(extension.soma_uid.value_or(extension.uid));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      WeightedPath found = dijkstra_1_to_n::DijkstraShortestPath(
          costs, local(ends[i]), local(ends[j]), dijkstra_1_to_n::no_pruning_c);
      for (Voxel& v : found.path) v = {v.d + box.lo[0], v.r + box.lo[1], v.c + box.lo[2]};
      axes.polylines.push_back(Polyline(found.path, depth_factor, color));
    }
}

}  // namespace

std::optional<figure::Axes> PlotLabelMap(figure::FigureSet& figures, const LabelMap& label_map,
                                         std::ostream& out, std::optional<figure::Axes> axes,
                                         const std::optional<std::vector<std::int64_t>>& labels) {
  return Framed(figures, label_map.shape(), axes, [&](figure::Axes target, double depth_factor) {
    std::vector<std::int64_t> chosen;
    if (labels) {
      chosen = *labels;
    } else {
      const auto values = label_map.values();
      const std::int64_t largest =
          values.empty() ? 0 : *std::max_element(values.begin(), values.end());
      for (std::int64_t label = 1; label <= largest; ++label) chosen.push_back(label);
    }
    const auto boxes = LabelBoxes(label_map, chosen);
    for (const std::int64_t label : chosen) {
      marching_cubes::TriangleMesh surface;
      try {
        surface = LabelSurface(label_map, label, boxes.at(label));
      } catch (const std::runtime_error& e) {
        out << "PlotLMap: label." << label << ": " << e.what() << "\n" << std::flush;
        continue;
      }
      figure::FigureMesh mesh{.face_color = ColorOf(label), .vertices = {}, .triangles = {}};
      mesh.vertices.reserve(surface.vertices.size());
      for (const auto& v : surface.vertices)
        mesh.vertices.push_back({v[0] * depth_factor, v[1], v[2]});
      mesh.triangles = std::move(surface.triangles);
      figures.Axes3D(target).meshes.push_back(std::move(mesh));
    }
  });
}

std::optional<figure::Axes> PlotConnection(figure::FigureSet& figures,
                                           const std::optional<VoxelList>& connection,
                                           std::int64_t soma_uid, const Shape& shape,
                                           std::optional<figure::Axes> axes) {
  return Framed(figures, shape, axes, [&](figure::Axes target, double depth_factor) {
    if (!connection) return;
    figures.Axes3D(target).polylines.push_back(
        Polyline(*connection, depth_factor, ColorOf(soma_uid)));
  });
}

std::optional<figure::Axes> PlotExtensions(figure::FigureSet& figures,
                                           const std::vector<const Extension*>& extensions,
                                           const Shape& shape, std::optional<figure::Axes> axes) {
  return Framed(figures, shape, axes, [&](figure::Axes target, double depth_factor) {
    std::vector<float> scratch;  // reused by all extensions of the call
    for (const Extension* extension : extensions)
      DrawExtension(figures.Axes3D(target), *extension, depth_factor, scratch);
  });
}

std::optional<figure::Axes> PlotExtensions(figure::FigureSet& figures, const Extension& extension,
                                           const Shape& shape, std::optional<figure::Axes> axes) {
  return PlotExtensions(figures, std::vector<const Extension*>{&extension}, shape, axes);
}

std::optional<figure::Axes> PlotSomaWithExtensions(figure::FigureSet& figures, const Soma& soma,
                                                   const LabelMap& soma_label_map,
                                                   std::ostream& out,
                                                   std::optional<figure::Axes> axes) {
  const Shape& shape = soma_label_map.shape();
  return Framed(figures, shape, axes, [&](figure::Axes target, double) {
    PlotLabelMap(figures, soma_label_map, out, target, std::vector<std::int64_t>{soma.uid});
    for (const auto& [uid, path] : soma.connection_path)
      PlotConnection(figures, path, soma.uid, shape, target);
    for (const GlialComponent* component : soma.Extensions()) {
      const auto* extension = dynamic_cast<const Extension*>(component);
      if (extension == nullptr)
        throw std::logic_error("soma " + std::to_string(soma.uid) + " holds a non-extension");
      for (const auto& [uid, path] : extension->connection_path)
        PlotConnection(figures, path, soma.uid, shape, target);
      PlotExtensions(figures, *extension, shape, target);
    }
  });
}

}  // namespace glia::plot

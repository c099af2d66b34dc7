#include "results/paper_figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/io/png_image.hpp"
#include "results/projection.hpp"
#include "results/svg_document.hpp"

namespace glia::paper_figures {
namespace {

using Points = std::vector<std::pair<double, double>>;

constexpr const char* palette_c[] = {"#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4",
                                     "#42d4f4", "#f032e6", "#bfef45", "#fabed4", "#469990",
                                     "#dcbeff", "#9a6324", "#fffac8", "#aaffc3"};

std::string Colour(std::int64_t uid) {
  return palette_c[static_cast<std::size_t>(uid - 1) % std::size(palette_c)];
}

// The largest of 1, 2 and 5 times a power of ten that is at most `limit`.
double RoundLength(double limit) {
  const double decade = std::pow(10.0, std::floor(std::log10(limit)));
  for (const double factor : {5.0, 2.0, 1.0})
    if (factor * decade <= limit) return factor * decade;
  return decade;
}

// A rectangle of the analysed block in voxels: rows [r0, r1), columns [c0, c1).
struct Box {
  std::int64_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
};

// Drawing in the block's frame: x = column x column size, y = row x row size.
struct Frame {
  double row = 1.0, col = 1.0;
  std::string unit;

  [[nodiscard]] double X(double c) const { return c * col; }
  [[nodiscard]] double Y(double r) const { return r * row; }
};

// The soma's projection along depth: its (row, column) pixels, sorted.
std::vector<std::pair<std::int64_t, std::int64_t>> Footprint(const Soma& soma) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pixels;
  for (const auto [d, r, c] : soma.sites) pixels.emplace_back(r, c);
  std::sort(pixels.begin(), pixels.end());
  pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
  return pixels;
}

// The outline of the footprint: every pixel side with no footprint pixel beyond it.
std::string OutlinePath(const Soma& soma, const Frame& frame) {
  const auto pixels = Footprint(soma);
  const auto inside = [&](std::int64_t r, std::int64_t c) {
    return std::binary_search(pixels.begin(), pixels.end(), std::make_pair(r, c));
  };
  std::string d;
  const auto side = [&](double r0, double c0, double r1, double c1) {
    d += "M" + svg::Number(frame.X(c0)) + "," + svg::Number(frame.Y(r0)) + "L" +
         svg::Number(frame.X(c1)) + "," + svg::Number(frame.Y(r1));
  };
  for (const auto& [r, c] : pixels) {
    const double top = double(r), left = double(c);
    if (!inside(r - 1, c)) side(top, left, top, left + 1);
    if (!inside(r + 1, c)) side(top + 1, left, top + 1, left + 1);
    if (!inside(r, c - 1)) side(top, left, top + 1, left);
    if (!inside(r, c + 1)) side(top, left + 1, top + 1, left + 1);
  }
  return d;
}

// The tree's edges, each from parent to child through the voxel centres.
std::string TreePath(const std::vector<CellNode>& nodes, const Frame& frame) {
  std::string d;
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    const CellNode& a = nodes[static_cast<std::size_t>(nodes[k].parent)];
    const CellNode& b = nodes[k];
    d += "M" + svg::Number(frame.X(a.at[2] + 0.5)) + "," + svg::Number(frame.Y(a.at[1] + 0.5)) +
         "L" + svg::Number(frame.X(b.at[2] + 0.5)) + "," + svg::Number(frame.Y(b.at[1] + 0.5));
  }
  return d;
}

// The part of the projection over `box`, as a PNG placed over its voxels.
void ProjectionImage(svg::Document& svg, const projection::ProjectionBytes& p, const Box& box,
                     const Frame& frame) {
  const std::int64_t f = p.factor;
  const std::int64_t pr0 = box.r0 / f, pr1 = (box.r1 + f - 1) / f;
  const std::int64_t pc0 = box.c0 / f, pc1 = (box.c1 + f - 1) / f;
  std::vector<std::uint8_t> crop;
  crop.reserve(static_cast<std::size_t>((pr1 - pr0) * (pc1 - pc0)));
  for (std::int64_t r = pr0; r < pr1; ++r)
    for (std::int64_t c = pc0; c < pc1; ++c)
      crop.push_back(p.bytes[static_cast<std::size_t>(r * p.cols + c)]);
  svg.Image(frame.X(double(pc0 * f)), frame.Y(double(pr0 * f)), frame.X(double((pc1 - pc0) * f)),
            frame.Y(double((pr1 - pr0) * f)), png_image::Grey(pc1 - pc0, pr1 - pr0, crop));
}

// A text that reads on any background: a dark halo drawn first, the light text over it.
void HaloText(svg::Document& svg, double x, double y, std::string_view text, double size,
              std::string_view anchor) {
  const std::string common =
      "font-size=\"" + svg::Number(size) + "\" text-anchor=\"" + std::string(anchor) + "\"";
  svg.Text(x, y, text,
           common + " fill=\"none\" stroke=\"#000\" stroke-width=\"" + svg::Number(size * 0.2) +
               "\" stroke-linejoin=\"round\"");
  svg.Text(x, y, text, common + " fill=\"#ffff00\"");
}

// A scale bar in the bottom right corner of the view [x0, x0 + width] x [y0, y0 + height].
void ScaleBar(svg::Document& svg, double x0, double y0, double width, double height,
              const Frame& frame) {
  const double length = RoundLength(width / 5.0);
  const double font = std::max(width, height) * 0.04;
  const double right = x0 + width - font, bottom = y0 + height - font;
  svg.Add("<rect class=\"scale-bar\" x=\"" + svg::Number(right - length) + "\" y=\"" +
          svg::Number(bottom - font * 0.3) + "\" width=\"" + svg::Number(length) + "\" height=\"" +
          svg::Number(font * 0.3) + "\" fill=\"#fff\" stroke=\"#000\" stroke-width=\"" +
          svg::Number(font * 0.05) + "\"/>");
  const std::string label = svg::Number(length) + " " + frame.unit;
  HaloText(svg, right - length / 2.0, bottom - font * 0.6, label, font, "middle");
}

Frame FrameOf(const std::optional<VoxelSize>& voxel_size_um) {
  if (!voxel_size_um) return {1.0, 1.0, "voxels"};
  return {voxel_size_um->row, voxel_size_um->col, "µm"};
}

// The soma's and its tree's rows and columns, with a margin, inside the block.
Box CellBox(const Soma& soma, const std::vector<CellNode>& tree, const Shape& shape) {
  double r0 = double(shape.rows), r1 = 0.0, c0 = double(shape.cols), c1 = 0.0;
  const auto take = [&](double r, double c) {
    r0 = std::min(r0, r), r1 = std::max(r1, r + 1.0), c0 = std::min(c0, c),
    c1 = std::max(c1, c + 1.0);
  };
  for (const auto [d, r, c] : soma.sites) take(double(r), double(c));
  for (std::size_t k = 1; k < tree.size(); ++k) take(tree[k].at[1], tree[k].at[2]);
  if (r1 <= r0 || c1 <= c0)
    return {0, std::min<std::int64_t>(shape.rows, 1), 0, std::min<std::int64_t>(shape.cols, 1)};
  const double margin = std::max(5.0, 0.1 * std::max(r1 - r0, c1 - c0));
  return {std::max<std::int64_t>(0, std::int64_t(std::floor(r0 - margin))),
          std::min<std::int64_t>(shape.rows, std::int64_t(std::ceil(r1 + margin))),
          std::max<std::int64_t>(0, std::int64_t(std::floor(c0 - margin))),
          std::min<std::int64_t>(shape.cols, std::int64_t(std::ceil(c1 + margin)))};
}

void CellOverlay(svg::Document& svg, const Soma& soma, const std::vector<CellNode>& tree,
                 const Frame& frame, double line) {
  const std::string colour = Colour(soma.uid);
  if (tree.size() > 1)
    svg.Add("<path id=\"tree-" + std::to_string(soma.uid) + "\" d=\"" + TreePath(tree, frame) +
            "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + svg::Number(line) +
            "\" stroke-linecap=\"round\"/>");
  svg.Add("<path id=\"outline-" + std::to_string(soma.uid) + "\" d=\"" + OutlinePath(soma, frame) +
          "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + svg::Number(line) +
          "\" stroke-linecap=\"square\"/>");
}

Figure ProjectionFigure(const Analysis& run, const Inputs& inputs,
                        const projection::ProjectionBytes& p, const Frame& frame) {
  const Shape& shape = run.image_shape;
  const double width = frame.X(double(shape.cols)), height = frame.Y(double(shape.rows));
  svg::Document svg(width, height, 800.0);
  ProjectionImage(svg, p, {0, shape.rows, 0, shape.cols}, frame);
  const double line = std::max(width, height) / 400.0;
  const double font = std::min(width, height) * 0.035;
  for (std::size_t s = 0; s < run.somas.size(); ++s)
    CellOverlay(svg, *run.somas[s], (*inputs.cell_trees)[s], frame, line);
  for (const auto& soma : run.somas) {
    const std::array<double, 3> centroid = cell_tree::Centroid(*soma);
    HaloText(svg, frame.X(centroid[2] + 0.5), frame.Y(centroid[1] + 0.5) + font * 0.35,
             std::to_string(soma->uid), font, "middle");
  }
  ScaleBar(svg, 0.0, 0.0, width, height, frame);
  return {"figure_projection.svg", svg.Finished(), 0, {}};
}

// Ticks at a round step, from 0 to at least `top`: the step and the last tick.
std::pair<double, double> Ticks(double top) {
  const double step = std::max(RoundLength(std::max(top, 1e-9) / 4.0), 1e-9);
  return {step, std::ceil(top / step) * step};
}

Figure ShollFigure(const Analysis& run, const Inputs& inputs, const Frame& frame) {
  const double width = 480.0, height = 320.0;
  const double left = 58.0, right = 14.0, top = 14.0, bottom = 46.0;
  const double plot_width = width - left - right, plot_height = height - top - bottom;
  double largest_radius = 0.0;
  std::int64_t largest_count = 0;
  for (const CellMorphology& cell : *inputs.cells) {
    if (!cell.sholl.radii.empty())
      largest_radius = std::max(largest_radius, cell.sholl.radii.back());
    largest_count = std::max(largest_count, cell.sholl.max_intersections);
  }
  const auto [x_step, x_top] = Ticks(largest_radius);
  const auto [y_step, y_top] = Ticks(double(std::max<std::int64_t>(largest_count, 1)));
  const auto x_at = [&](double v) { return left + plot_width * v / x_top; };
  const auto y_at = [&](double v) { return top + plot_height * (1.0 - v / y_top); };
  svg::Document svg(width, height, width);
  svg.Add("<rect width=\"" + svg::Number(width) + "\" height=\"" + svg::Number(height) +
          "\" fill=\"#fff\"/>");
  const std::string tick_text = "font-size=\"11\" fill=\"#222\"";
  for (double v = 0.0; v <= x_top + x_step * 1e-9; v += x_step) {
    svg.Polyline({{x_at(v), top + plot_height}, {x_at(v), top + plot_height + 4}},
                 "stroke=\"#222\"");
    svg.Text(x_at(v), top + plot_height + 16, svg::Number(v),
             tick_text + " text-anchor=\"middle\"");
  }
  for (double v = 0.0; v <= y_top + y_step * 1e-9; v += y_step) {
    svg.Polyline({{left - 4, y_at(v)}, {left, y_at(v)}}, "stroke=\"#222\"");
    svg.Text(left - 7, y_at(v) + 4, svg::Number(v), tick_text + " text-anchor=\"end\"");
  }
  svg.Polyline({{left, top}, {left, top + plot_height}, {left + plot_width, top + plot_height}},
               "stroke=\"#222\"");
  svg.Text(left + plot_width / 2, height - 8, "distance from the soma (" + frame.unit + ")",
           "font-size=\"12\" text-anchor=\"middle\" fill=\"#222\"");
  svg.Text(16, top + plot_height / 2, "intersections",
           "font-size=\"12\" text-anchor=\"middle\" fill=\"#222\" transform=\"rotate(-90 16 " +
               svg::Number(top + plot_height / 2) + ")\"");
  // A legend for the first curves, as many as fit beside the plot.
  constexpr std::int64_t legend_rows_c = 14;
  std::int64_t legend_rows = 0;
  for (std::size_t s = 0; s < run.somas.size(); ++s) {
    const ShollProfile& profile = (*inputs.cells)[s].sholl;
    if (profile.radii.empty()) continue;
    Points points;
    for (std::size_t k = 0; k < profile.radii.size(); ++k)
      points.emplace_back(x_at(profile.radii[k]), y_at(double(profile.intersections[k])));
    const std::int64_t uid = run.somas[s]->uid;
    const double legend_y = top + 8.0 + 14.0 * double(legend_rows++);
    if (legend_rows <= legend_rows_c) {
      svg.Polyline({{width - right - 70, legend_y}, {width - right - 52, legend_y}},
                   "stroke=\"" + Colour(uid) + "\" stroke-width=\"1.5\"");
      svg.Text(width - right - 48, legend_y + 4, "cell " + std::to_string(uid),
               "font-size=\"11\" fill=\"#222\"");
    }
    svg.Polyline(points, "id=\"sholl-cell-" + std::to_string(uid) +
                             "\" class=\"sholl-curve\" stroke=\"" + Colour(uid) +
                             "\" stroke-width=\"1.5\" stroke-linejoin=\"round\"");
  }
  return {"figure_sholl.svg", svg.Finished(), 0, {}};
}

Figure CellPanel(const Analysis& run, const Inputs& inputs, const projection::ProjectionBytes& p,
                 const Frame& frame, std::size_t s) {
  const Soma& soma = *run.somas[s];
  const std::vector<CellNode>& tree = (*inputs.cell_trees)[s];
  const Box box = CellBox(soma, tree, run.image_shape);
  const double x0 = frame.X(double(box.c0)), y0 = frame.Y(double(box.r0));
  const double width = frame.X(double(box.c1 - box.c0)), height = frame.Y(double(box.r1 - box.r0));
  svg::Document svg(width, height, 260.0);
  svg.Add("<g transform=\"translate(" + svg::Number(-x0) + "," + svg::Number(-y0) + ")\">");
  ProjectionImage(svg, p, box, frame);
  CellOverlay(svg, soma, tree, frame, std::max(width, height) / 150.0);
  const double font = std::max(width, height) * 0.06;
  std::vector<std::string> flags = Flags((*inputs.flags)[s]);
  std::string title = "cell " + std::to_string(soma.uid);
  HaloText(svg, x0 + font * 0.5, y0 + font * 1.2, title, font, "start");
  for (std::size_t k = 0; k < flags.size(); ++k)
    HaloText(svg, x0 + font * 0.5, y0 + font * (2.3 + 1.0 * double(k)), flags[k], font * 0.8,
             "start");
  ScaleBar(svg, x0, y0, width, height, frame);
  svg.Add("</g>");
  return {"figure_cell_" + std::to_string(soma.uid) + ".svg", svg.Finished(), soma.uid,
          std::move(flags)};
}

}  // namespace

std::vector<std::string> Flags(const CellFlags& flags) {
  std::vector<std::string> words;
  if (flags.touches_lateral_edge) words.emplace_back("touches the lateral edge");
  if (flags.touches_depth_edge) words.emplace_back("touches the depth edge");
  if (!flags.has_tree) words.emplace_back("no tree");
  return words;
}

std::vector<Figure> Figures(const Analysis& run, const Inputs& inputs) {
  const Frame frame = FrameOf(inputs.voxel_size_um);
  const projection::ProjectionBytes& p = *inputs.projection;
  std::vector<Figure> figures;
  figures.push_back(ProjectionFigure(run, inputs, p, frame));
  figures.push_back(ShollFigure(run, inputs, frame));
  for (std::size_t s = 0; s < run.somas.size(); ++s)
    figures.push_back(CellPanel(run, inputs, p, frame, s));
  return figures;
}

}  // namespace glia::paper_figures

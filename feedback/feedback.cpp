#include "feedback/feedback.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "feedback/plot.hpp"
#include "platform/system/progress.hpp"

namespace glia::feedback {

void PrintConnectedExtensions(const ExtensionList& extensions, std::ostream& out) {
  std::vector<std::int64_t> attached;
  for (const auto& extension : extensions)
    if (!extension->is_unconnected()) attached.push_back(extension->uid);

  std::ostringstream text;
  text << "    Connected Ext = " << attached.size() << "/" << extensions.size() << "\n    (";
  for (std::size_t k = 0; k < attached.size(); ++k) text << (k > 0 ? ", " : "") << attached[k];
  text << (attached.size() == 1 ? ",)" : ")") << "\n";
  out << text.str();
}

namespace detail {

template <class T>
figure::MatrixImage MaxProjectionAlongDepth(const Volume<T>& volume) {
  const Shape& s = volume.shape();
  figure::MatrixImage image{.rows = s.rows, .cols = s.cols, .values = {}};
  image.values.assign(std::size_t(s.plane()), -std::numeric_limits<double>::infinity());
  for (std::int64_t d = 0; d < s.depths; ++d) {
    const T* slice = &volume[d * s.plane()];
    for (std::int64_t i = 0; i < s.plane(); ++i)
      image.values[std::size_t(i)] = std::max(image.values[std::size_t(i)], double(slice[i]));
  }
  return image;
}

template figure::MatrixImage MaxProjectionAlongDepth(const Volume<std::int8_t>&);
template figure::MatrixImage MaxProjectionAlongDepth(const Volume<std::int64_t>&);
template figure::MatrixImage MaxProjectionAlongDepth(const Volume<double>&);

}  // namespace detail

namespace {

// A projection of a label map, to be drawn with distinct colours per label.
figure::MatrixImage LabelImage(figure::MatrixImage image) {
  image.labels = true;
  return image;
}

// "(4, 9)", "(7,)", "()".
std::string UidTuple(const std::vector<GlialComponent*>& components) {
  std::string text = "(";
  for (std::size_t k = 0; k < components.size(); ++k)
    text += (k > 0 ? ", " : "") + std::to_string(components[k]->uid);
  return text + (components.size() == 1 ? ",)" : ")");
}

}  // namespace

void PlotSomas(const RunContext& context, figure::FigureSet& figures, const SomaList& somas,
               const SomaMaps& soma_maps, SomaAxes& axes, std::ostream& out) {
  progress::Step progress(context, "figures: soma");
  figures.SetStage("somas");
  for (const auto& soma : somas) {
    progress.Update(soma->uid, static_cast<std::int64_t>(somas.size()));
    axes[soma->uid] = *plot::PlotLabelMap(figures, soma_maps.label_map, out, {},
                                          std::vector<std::int64_t>{soma->uid});
    figures.SetTitle("Soma." + std::to_string(soma->uid));
  }
  figures.NewMatrixImage(LabelImage(detail::MaxProjectionAlongDepth(soma_maps.influence_map)));
  figures.SetTitle("Soma Influencess");
  figures.NewMatrixImage(detail::MaxProjectionAlongDepth(soma_maps.distance_to_closest));
  figures.SetTitle("Soma Distances");
}

void PlotExtensions(const RunContext& context, figure::FigureSet& figures,
                    const ExtensionList& extensions, const ExtensionMaps& extension_maps,
                    const Shape& image_shape) {
  progress::Step progress(context, "figures: extension");
  figures.SetStage("extensions");
  for (const auto& extension : extensions) {
    progress.Update(extension->uid, static_cast<std::int64_t>(extensions.size()));
    (void)plot::PlotExtensions(figures, *extension, image_shape);
    figures.SetTitle("Extension." + std::to_string(extension->uid));
  }
  figures.NewMatrixImage(LabelImage(detail::MaxProjectionAlongDepth(extension_maps.map)));
  figures.SetTitle("Extensions Extremities");
}

void PlotSomasWithExtensions(const RunContext& context, figure::FigureSet& figures,
                             const SomaList& somas, const SomaMaps& soma_maps,
                             ConnectionPhase ended, std::ostream& out) {
  progress::Step progress(context, "figures: soma with extensions");
  // After the first connection stage the trees hold direct extensions; after the second,
  // the whole trees.
  figures.SetStage(ended == ConnectionPhase::soma_to_extension ? "connections" : "trees");
  bool any = false;
  for (const auto& soma : somas) {
    progress.Update(soma->uid, static_cast<std::int64_t>(somas.size()));
    if (!soma->has_extensions()) continue;
    (void)plot::PlotSomaWithExtensions(figures, *soma, soma_maps.label_map, out);
    figures.SetTitle("Soma." + std::to_string(soma->uid) + " + Ext." + UidTuple(soma->extensions));
    any = true;
  }
  if (!any) return;
  if (soma_maps.tree_label_map)
    figures.NewMatrixImage(LabelImage(detail::MaxProjectionAlongDepth(*soma_maps.tree_label_map)));
  else
    figures.NewMatrixImage(LabelImage(
        detail::MaxProjectionAlongDepth(Soma::SomasLabelMap(somas, soma_maps.label_map.shape()))));
  figures.SetTitle("Somas + Extensions");
}

}  // namespace glia::feedback

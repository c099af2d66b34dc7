// Feedback of a run: the connected-extension report written after each connection phase, and
// the figures a run builds when it is asked for figures: the somas after soma detection, the
// extensions after extension detection, and the somas with their attached extensions after each
// connection phase. 3-D figures come from the plot module; 2-D figures are maximum projections
// along depth of the run's maps, each in a figure of its own. Each figure is titled as it is
// made.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>

#include "extension/extension.hpp"
#include "feedback/figure.hpp"
#include "model/information_maps.hpp"
#include "platform/core/volume.hpp"
#include "platform/system/run_context.hpp"
#include "soma/soma.hpp"

namespace glia::feedback {

// Two lines: "    Connected Ext = <attached>/<all>" and four blanks followed by the uids of the
// attached extensions in the order of `extensions`, written as a tuple: (), (5,), (3, 7, 12).
void PrintConnectedExtensions(const ExtensionList& extensions, std::ostream& out);

// Soma uid -> the 3-D axes of that soma's figure.
using SomaAxes = std::map<std::int64_t, figure::Axes>;

// "Soma.<uid>" for every soma (its surface from soma_maps.label_map; the axes stored in `axes`),
// then "Soma Influencess" and "Soma Distances", the projections of influence_map and
// distance_to_closest.
void PlotSomas(const RunContext& context, figure::FigureSet& figures, const SomaList& somas,
               const SomaMaps& soma_maps, SomaAxes& axes, std::ostream& out);

// "Extension.<uid>" for every extension (its skeleton paths), then "Extensions Extremities",
// the projection of extension_maps.map.
void PlotExtensions(const RunContext& context, figure::FigureSet& figures,
                    const ExtensionList& extensions, const ExtensionMaps& extension_maps,
                    const Shape& image_shape);

// "Soma.<uid> + Ext.(<uids of its direct extensions>)" for every soma with a direct extension,
// its tree drawn in its colour, then, when there was one, "Somas + Extensions": the projection of
// soma_maps.tree_label_map, or while that is absent (after the first connection phase) of the
// somas' tree map as it stands, computed for the figure. `ended` names the figures' stage:
// "connections" after the soma-to-extension phase, "trees" after the extension-to-extension
// phase; the figures are drawn alike.
enum class ConnectionPhase { soma_to_extension, extension_to_extension };
void PlotSomasWithExtensions(const RunContext& context, figure::FigureSet& figures,
                             const SomaList& somas, const SomaMaps& soma_maps,
                             ConnectionPhase ended, std::ostream& out);

namespace detail {
// The rows x cols image whose every value is the largest of its column of voxels.
template <class T>
[[nodiscard]] figure::MatrixImage MaxProjectionAlongDepth(const Volume<T>& volume);
}  // namespace detail

}  // namespace glia::feedback

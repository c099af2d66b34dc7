// The two connection phases: extension end points linked to soma contours (phase 1), then
// the remaining extensions linked to extensions already in a soma's tree, in passes until a
// pass attaches nothing (phase 2). Each attempt is one path search from an end point to the
// targets that a soma's close-point query lists, accepted when its length is within bounds.
// Steps and kinds (doc/development.md): the costs and the blocked soma and skeleton voxels are
// local, reach 0; the candidates a reduction; each phase sequential, every attempt seeing the
// attachments made before it. The searches read their costs through a PathCostSource: in
// place from costs held in memory, or from a window over the box they search. On several
// threads, consecutive candidates that cannot affect one another are searched at once and
// then tried in order, each taking its search made ahead only when nothing it read has changed
// since, so every attempt line and attachment is that of the run on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "extension/extension.hpp"
#include "extension/junction_split.hpp"
#include "model/information_maps.hpp"
#include "model/path_costs.hpp"
#include "model/type.hpp"
#include "path/soma_nearness.hpp"
#include "path/tree_map.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "platform/system/run_context.hpp"
#include "soma/soma.hpp"

namespace glia::connection {

// One end point that may be linked to a soma.
struct CandidateConnection {
  std::int64_t end_point_index;  // position in the extension's EndPointsForSoma(soma) sequence
  Soma* soma;                    // the soma in whose influence zone the end point lies
  Extension* extension;          // the extension owning the end point
  Voxel end_point;
};
using CandidateConnectionList = std::vector<CandidateConnection>;

// A soma's close-point query: the targets within a squared distance of a point, or absent.
using ClosePointsFunction = std::function<std::optional<ClosePointList>(const Voxel&, double)>;

// The end points of the extensions unattached at the time of the call, in the influence zone
// of a soma, whose distance to the nearest labelled voxel (the distance itself, as read from
// `distance_to_closest`) is at most `max_straight_sq_dist`; in soma, extension and end-point order,
// then stably sorted by that distance.
[[nodiscard]] CandidateConnectionList CandidateConnections(
    const SomaList& somas, const LabelMap& influence_map, const Volume<double>& distance_to_closest,
    const ExtensionList& extensions,
    double max_straight_sq_dist = std::numeric_limits<double>::infinity());

// The same list from the somas' contour points and their label map `soma_label_map`, without the
// whole-volume maps (see path/soma_nearness.hpp).
[[nodiscard]] CandidateConnectionList CandidateConnections(
    const SomaList& somas, const LabelMap& soma_label_map, const ExtensionList& extensions,
    double max_straight_sq_dist = std::numeric_limits<double>::infinity());

// The same list with the soma labels read through `soma_label_at` over a volume of `shape`.
[[nodiscard]] CandidateConnectionList CandidateConnections(
    const SomaList& somas, const Shape& shape, const SomaLabelFunction& soma_label_at,
    const ExtensionList& extensions,
    double max_straight_sq_dist = std::numeric_limits<double>::infinity());

// One path search from `point` towards the targets of `candidate_points`. With no target
// within reach: an empty path of infinite length, `costs` untouched. Otherwise the point and
// the targets are opened (cost 0) for the search alone and blocked (+inf) again afterwards,
// whatever its outcome.
[[nodiscard]] WeightedPath ShortestPathFromToN(
    const Voxel& point, PathCostSource& costs, const ClosePointsFunction& candidate_points,
    double max_straight_sq_dist = std::numeric_limits<double>::infinity());

// An attempt succeeds when its length is at most `max_weighted_length`; no length counts as
// infinite and never succeeds.
[[nodiscard]] bool IsAccepted(const WeightedPath& result, double max_weighted_length);

// One attachment as a phase made it: the accepted path runs from `end_point`, an end point of
// `extension`, through `interior` to `target`, a voxel of `parent`.
// How near a tree an unattached piece may lie in the sensitive mode to be tried from its
// nearest site, in voxels.
inline constexpr double loose_piece_reach_c = 3.0;

struct AttachmentRecord {
  const Extension* extension = nullptr;
  const GlialComponent* parent = nullptr;  // a soma in phase 1, an extension in phase 2
  bool parent_is_soma = false;
  int phase = 0;
  Voxel end_point;
  std::vector<Voxel> interior;  // in path order, from the end point towards the parent
  Voxel target;
  std::int64_t steps = 0;        // steps of the path: interior voxels + 1
  double weighted_length = 0.0;  // the length the search found
};

// One attempt, as its console line says it: the soma whose targets were searched for, the
// extension and the position of its end point (CandidateConnection::end_point_index), and whether
// the path was accepted.
struct Attempt {
  int phase = 0;
  std::int64_t soma_uid = 0;
  std::int64_t extension_uid = 0;
  std::int64_t end_point = 0;
  bool made = false;
};

// What a phase did: its passes (1 for phase 1), attempt lines and attachments, both also as
// records in the order made, and why the other attempts failed: no target within the
// straight distance, no path to a target (every way blocked), or a path longer than the
// weighted length allows (with the smallest such).
struct PhaseSummary {
  std::int64_t passes = 0;
  std::int64_t attempts = 0;
  std::int64_t attachments = 0;
  std::int64_t failed_straight_distance = 0;
  std::int64_t failed_no_path = 0;
  std::int64_t failed_weighted_length = 0;
  std::optional<double> smallest_failed_weighted_length;
  std::vector<AttachmentRecord> made;
  std::vector<Attempt> tried;
};

// Phase 1: each candidate by the nearest soma of soma_maps.label_map, nearest first, tries the
// soma's contour points; a success attaches the extension to the soma. Writes one attempt line per
// tried candidate to `out`. Soma and skeleton voxels must be blocked in `costs` beforehand.
PhaseSummary SomaToExtensionPhase(const RunContext& context, SomaList& somas,
                                  ExtensionList& extensions, const SomaMaps& soma_maps,
                                  PathCostSource& costs, double max_straight_sq_dist,
                                  double max_weighted_length, std::ostream& out);

// Phase 1 with the soma labels read through `soma_label_at` over a volume of `shape`, where no
// label map is held whole.
PhaseSummary SomaToExtensionPhase(const RunContext& context, SomaList& somas,
                                  ExtensionList& extensions, const Shape& shape,
                                  const SomaLabelFunction& soma_label_at, PathCostSource& costs,
                                  double max_straight_sq_dist, double max_weighted_length,
                                  std::ostream& out);

// Phase 2: passes until one attaches nothing. Each pass takes the candidates of the tree
// map as it stands (the end points in the influence zone of each soma's tree, as the
// influence maps of the tree map give them, see path/tree_nearness.hpp), then tries each
// against the voxels of its soma's tree; a success attaches the extension to the tree's
// extension that holds the path's last site. The final tree map goes to tree_label_map of
// `soma_maps`; its distance and influence maps stay those of the somas. `image_shape` shapes the
// tree map when there is no soma.
// With `continuations` (labels k of extension k - 1), the first pass starts with the
// unattached partners of the branches that phase 1 attached, and every attachment is
// followed at once by the unattached partners of its branch (and theirs in turn), each
// tried from its end next to the junction with the attached branch's sites within twice
// extension::pair_reach_c as the targets, by the same search and bound.
// With `loose_piece_reach` > 0, a pass that attaches nothing is followed by one for the
// extensions that have no end point near a tree but a site within that many voxels of one:
// each is tried from that site, nearest first, by the same search and bound; when any
// attaches, the passes go on.
PhaseSummary ExtensionToExtensionPhase(
    const RunContext& context, SomaList& somas, ExtensionList& extensions, SomaMaps& soma_maps,
    PathCostSource& costs, double max_straight_sq_dist, double max_weighted_length,
    const Shape& image_shape, std::ostream& out,
    const std::vector<extension::Continuation>& continuations = {}, double loose_piece_reach = 0.0);

// Phase 2 with the tree map held sparse: `trees` ends as the final map, and no volume is made.
PhaseSummary ExtensionToExtensionPhase(
    const RunContext& context, SomaList& somas, ExtensionList& extensions, PathCostSource& costs,
    double max_straight_sq_dist, double max_weighted_length, const Shape& image_shape,
    TreeMap& trees, std::ostream& out,
    const std::vector<extension::Continuation>& continuations = {}, double loose_piece_reach = 0.0);

}  // namespace glia::connection

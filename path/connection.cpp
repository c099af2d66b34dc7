#include "path/connection.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "path/dijkstra_1_to_n.hpp"
#include "platform/system/progress.hpp"

namespace glia::connection {
namespace {

constexpr double blocked_c = std::numeric_limits<double>::infinity();

void CheckInside(const Shape& shape, const Voxel& voxel, const char* what) {
  if (!shape.contains(voxel))
    throw std::out_of_range(std::string("ShortestPathFromToN: ") + what +
                            " lies outside the cost volume of shape " + shape.str());
}

// Blocks the opened voxels again when the search ends, also when it fails.
class reblock_guard_t {
 public:
  reblock_guard_t(Volume<double>& costs, const Voxel& point, const std::vector<Voxel>& targets)
      : costs_(costs), point_(point), targets_(targets) {}
  reblock_guard_t(const reblock_guard_t&) = delete;
  reblock_guard_t& operator=(const reblock_guard_t&) = delete;
  ~reblock_guard_t() {
    costs_(point_) = blocked_c;
    for (const Voxel& target : targets_) costs_(target) = blocked_c;
  }

 private:
  Volume<double>& costs_;
  const Voxel& point_;
  const std::vector<Voxel>& targets_;
};

// "    Soma.<uid> <-?-> Ext.<uid>(<ep_idx>)", completed after the search.
void WriteAttemptStart(std::ostream& out, const candidate_connection_t& candidate) {
  out << "    Soma." << candidate.soma->uid << " <-?-> Ext." << candidate.extension->uid << "("
      << candidate.ep_idx << ")";
}

void WriteAttemptEnd(std::ostream& out, bool made) { out << (made ? ": Made\n" : "\n"); }

}  // namespace

candidate_conn_nfo_h CandidateConnections(const somas_t& somas, const LabelMap& influence_map,
                                          const Volume<double>& dist_to_closest,
                                          const extensions_t& extensions,
                                          double max_straight_sq_dist) {
  if (dist_to_closest.shape() != influence_map.shape())
    throw std::invalid_argument("CandidateConnections: distance map of shape " +
                                dist_to_closest.shape().str() + " for an influence map of shape " +
                                influence_map.shape().str());
  std::vector<extension_t*> unattached;
  for (const auto& extension : extensions)
    if (extension->is_unconnected()) unattached.push_back(extension.get());

  candidate_conn_nfo_h candidates;
  for (const auto& soma : somas)
    for (extension_t* extension : unattached) {
      const std::vector<Voxel> end_points = extension->EndPointsForSoma(soma->uid, influence_map);
      for (std::size_t ep_idx = 0; ep_idx < end_points.size(); ++ep_idx) {
        const Voxel& end_point = end_points[ep_idx];
        // The distance itself, not its square, is compared with max_straight_sq_dist despite
        // the name: this bound decides which attempts a run makes and prints.
        if (dist_to_closest(end_point) <= max_straight_sq_dist)
          candidates.push_back(
              {static_cast<std::int64_t>(ep_idx), soma.get(), extension, end_point});
      }
    }
  const auto distance_of = [&](const candidate_connection_t& candidate) {
    return dist_to_closest(candidate.end_point);
  };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const candidate_connection_t& a, const candidate_connection_t& b) {
                     return distance_of(a) < distance_of(b);
                   });
  return candidates;
}

path_nfo_h ShortestPathFromToN(const Voxel& point, Volume<double>& costs,
                               const close_points_fct_h& candidate_points_fct,
                               double max_straight_sq_dist) {
  const std::optional<close_points_h> close = candidate_points_fct(point, max_straight_sq_dist);
  if (!close) return {{}, blocked_c};

  const std::vector<Voxel>& targets = close->points;
  CheckInside(costs.shape(), point, "end point");
  for (const Voxel& target : targets) CheckInside(costs.shape(), target, "target");

  costs(point) = 0.0;
  for (const Voxel& target : targets) costs(target) = 0.0;
  const reblock_guard_t reblock(costs, point, targets);
  return dijkstra_1_to_n::DijkstraShortestPath(dijkstra_1_to_n::CostView(costs), point, targets,
                                               dijkstra_1_to_n::full_pruning_c);
}

bool IsAccepted(const path_nfo_h& result, double max_weighted_length) {
  return result.length && std::isfinite(*result.length) && *result.length <= max_weighted_length;
}

namespace {

// Tries each candidate whose extension is still unattached, in order: writes its attempt
// line, searches towards the targets that `close_points` lists for the candidate's soma and,
// when the path is accepted, calls `attach` with the candidate and the path.
template <class ClosePoints, class Attach>
void TryCandidates(const candidate_conn_nfo_h& candidates, Volume<double>& costs,
                   double max_straight_sq_dist, double max_weighted_length,
                   ClosePoints close_points, Attach attach, progress::step_t& progress,
                   phase_summary_t& summary, std::ostream& out) {
  const auto total = static_cast<std::int64_t>(candidates.size());
  std::int64_t reached = 0;
  for (const candidate_connection_t& candidate : candidates) {
    progress.Update(++reached, total);
    if (!candidate.extension->is_unconnected()) continue;
    ++summary.attempts;
    WriteAttemptStart(out, candidate);
    const soma_t& soma = *candidate.soma;
    bool in_reach = false;
    const path_nfo_h result = ShortestPathFromToN(
        candidate.end_point, costs,
        [&soma, &close_points, &in_reach](const Voxel& point, double max_distance) {
          std::optional<close_points_h> close = close_points(soma, point, max_distance);
          in_reach = close.has_value();
          return close;
        },
        max_straight_sq_dist);
    const bool made = IsAccepted(result, max_weighted_length);
    if (made) {
      attach(candidate, result.path);
      ++summary.attachments;
    } else if (!in_reach) {
      ++summary.failed_straight_distance;
    } else if (!result.length || !std::isfinite(*result.length)) {
      ++summary.failed_no_path;
    } else {
      ++summary.failed_weighted_length;
      if (!summary.smallest_failed_weighted_length ||
          *result.length < *summary.smallest_failed_weighted_length)
        summary.smallest_failed_weighted_length = result.length;
    }
    WriteAttemptEnd(out, made);
  }
}

}  // namespace

phase_summary_t SomaToExtensionPhase(somas_t& somas, extensions_t& extensions,
                                     const som_nfo_t& som_nfo, Volume<double>& costs,
                                     double max_straight_sq_dist, double max_weighted_length,
                                     std::ostream& out) {
  phase_summary_t summary;
  summary.passes = 1;
  const candidate_conn_nfo_h candidates = CandidateConnections(
      somas, som_nfo.influence_map, som_nfo.dist_to_closest, extensions, max_straight_sq_dist);
  progress::step_t progress("soma <-> extension: candidate");
  TryCandidates(
      candidates, costs, max_straight_sq_dist, max_weighted_length,
      [](const soma_t& soma, const Voxel& point, double max_distance) {
        return soma.ContourPointsCloseTo(point, max_distance);
      },
      [&costs](const candidate_connection_t& candidate, const std::vector<Voxel>& path) {
        candidate.soma->ExtendWith(*candidate.extension, path, costs);
      },
      progress, summary, out);
  return summary;
}

phase_summary_t ExtensionToExtensionPhase(somas_t& somas, extensions_t& extensions,
                                          som_nfo_t& som_nfo, Volume<double>& costs,
                                          double max_straight_sq_dist, double max_weighted_length,
                                          const Shape& img_shape, std::ostream& out) {
  phase_summary_t summary;
  progress::step_t progress("extension <-> extension");
  const auto attach_to_tree = [&extensions, &costs](const candidate_connection_t& candidate,
                                                    const std::vector<Voxel>& path) {
    extension_t* target = extension_t::ExtensionWithSite(extensions, path.back());
    if (target == nullptr)
      throw std::logic_error(
          "ExtensionToExtensionPhase: no extension holds the last site of the path from "
          "extension " +
          std::to_string(candidate.extension->uid));
    target->ExtendWith(*candidate.extension, path, costs);
  };
  bool should_look_for_connections = true;
  while (should_look_for_connections) {
    const std::int64_t attached_before = summary.attachments;
    ++summary.passes;
    progress.Relabel("extension <-> extension pass " + std::to_string(summary.passes) +
                     ": candidate");
    som_nfo.soma_w_ext_lmp = soma_t::SomasLMap(somas, img_shape);
    auto [dist_to_closest, influence_map] = soma_t::InfluenceMaps(*som_nfo.soma_w_ext_lmp);
    som_nfo.dist_to_closest = std::move(dist_to_closest);
    som_nfo.influence_map = std::move(influence_map);
    const candidate_conn_nfo_h candidates = CandidateConnections(
        somas, som_nfo.influence_map, som_nfo.dist_to_closest, extensions, max_straight_sq_dist);
    TryCandidates(
        candidates, costs, max_straight_sq_dist, max_weighted_length,
        [](const soma_t& soma, const Voxel& point, double max_distance) {
          return soma.ExtensionPointsCloseTo(point, max_distance);
        },
        attach_to_tree, progress, summary, out);
    should_look_for_connections = summary.attachments > attached_before;
  }
  return summary;
}

}  // namespace glia::connection

#include "path/connection.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "path/continuation_partners.hpp"
#include "path/dijkstra_1_to_n.hpp"
#include "path/soma_nearness.hpp"
#include "path/sphere_union.hpp"
#include "path/tree_nearness.hpp"
#include "platform/system/parallel.hpp"
#include "platform/system/progress.hpp"

namespace glia::connection {
namespace {

constexpr double no_length_c = std::numeric_limits<double>::infinity();
// How far from its end a branch looks for the partner it continues, in voxels.
constexpr double continuation_reach_c = 2.0 * extension::pair_reach_c;

void CheckInside(const Shape& shape, const Voxel& voxel, const char* what) {
  if (!shape.contains(voxel))
    throw std::out_of_range(std::string("ShortestPathFromToN: ") + what +
                            " lies outside the cost volume of shape " + shape.str());
}

// Blocks the ends of a search when it ends, also when it fails.
class ReblockGuard {
 public:
  ReblockGuard(PathCostSource& costs, const Voxel& point, const std::vector<Voxel>& targets)
      : costs_(costs), point_(point), targets_(targets) {}
  ReblockGuard(const ReblockGuard&) = delete;
  ReblockGuard& operator=(const ReblockGuard&) = delete;
  ~ReblockGuard() {
    costs_.Block(point_);
    for (const Voxel& target : targets_) costs_.Block(target);
  }

 private:
  PathCostSource& costs_;
  const Voxel& point_;
  const std::vector<Voxel>& targets_;
};

// Opens the ends of one search in costs held in memory, then gives them back their states.
class OpenedEnds {
 public:
  OpenedEnds(PathCosts& costs, const Voxel& point, const std::vector<Voxel>& targets)
      : costs_(costs) {
    before_.reserve(targets.size() + 1);
    Open(point);
    for (const Voxel& target : targets) Open(target);
  }
  OpenedEnds(const OpenedEnds&) = delete;
  OpenedEnds& operator=(const OpenedEnds&) = delete;
  ~OpenedEnds() {
    for (auto at = before_.rbegin(); at != before_.rend(); ++at)
      costs_.Restore(at->first, at->second);
  }

 private:
  void Open(const Voxel& v) {
    before_.emplace_back(v, costs_.State(v));
    costs_.Open(v);
  }
  PathCosts& costs_;
  std::vector<std::pair<Voxel, PathCosts::VoxelState>> before_;
};

// The search from `point` to the nearest of `targets` with both ends opened for it alone: read
// in place from costs held in memory, else from a window over its box. The states of `costs`
// are those of before afterwards.
WeightedPath SearchBetweenOpenEnds(PathCostSource& costs, const Voxel& point,
                                   const std::vector<Voxel>& targets) {
  if (PathCosts* whole = costs.whole()) {
    const OpenedEnds opened(*whole, point, targets);
    return dijkstra_1_to_n::DijkstraShortestPath(*whole, point, targets,
                                                 dijkstra_1_to_n::full_pruning_c);
  }
  std::vector<Voxel> opened;
  opened.reserve(targets.size() + 1);
  opened.push_back(point);
  opened.insert(opened.end(), targets.begin(), targets.end());
  return dijkstra_1_to_n::DijkstraShortestPathOnWindow(costs, point, targets, opened);
}

// A search made ahead of its turn, on the costs and attachments of the start of its round.
struct SearchAhead {
  bool searched = false;
  std::vector<Voxel> targets;
  dijkstra_1_to_n::detail::Box box;  // the box it searched
  WeightedPath result;
};

// Whether `ahead` is the search its candidate would make now: on the same targets, with no
// voxel of its box blocked since it ran (`blocked_since`).
bool StillHolds(const SearchAhead& ahead, const std::vector<Voxel>& targets,
                const std::vector<Voxel>& blocked_since) {
  if (!ahead.searched || ahead.targets != targets) return false;
  const dijkstra_1_to_n::detail::Box& box = ahead.box;
  return std::none_of(blocked_since.begin(), blocked_since.end(), [&box](const Voxel& v) {
    return v.d >= box.lo[0] && v.d <= box.hi[0] && v.r >= box.lo[1] && v.r <= box.hi[1] &&
           v.c >= box.lo[2] && v.c <= box.hi[2];
  });
}

// A search made ahead and what has been blocked since: what an attempt may take in place of
// its own search.
struct Lookahead {
  const SearchAhead* ahead = nullptr;
  const std::vector<Voxel>* blocked_since = nullptr;
};

// ShortestPathFromToN, taking the search made ahead when it still holds.
WeightedPath SearchFromToN(const Voxel& point, PathCostSource& costs,
                           const ClosePointsFunction& candidate_points, double max_straight_sq_dist,
                           const Lookahead& lookahead) {
  const std::optional<ClosePointList> close = candidate_points(point, max_straight_sq_dist);
  if (!close) return {{}, no_length_c};

  const std::vector<Voxel>& targets = close->points;
  CheckInside(costs.shape(), point, "end point");
  for (const Voxel& target : targets) CheckInside(costs.shape(), target, "target");

  const ReblockGuard reblock(costs, point, targets);
  if (lookahead.ahead != nullptr && StillHolds(*lookahead.ahead, targets, *lookahead.blocked_since))
    return lookahead.ahead->result;
  return SearchBetweenOpenEnds(costs, point, targets);
}

// "    Soma.<uid> <-?-> Ext.<uid>(<end point>)", completed after the search.
void WriteAttemptStart(std::ostream& out, const Attempt& attempt) {
  out << "    Soma." << attempt.soma_uid << " <-?-> Ext." << attempt.extension_uid << "("
      << attempt.end_point << ")";
}

void WriteAttemptEnd(std::ostream& out, bool made) { out << (made ? ": Made\n" : "\n"); }

}  // namespace

namespace {

void CheckEndPointInside(const Shape& shape, const Extension& extension, const Voxel& point,
                         const char* what) {
  if (!shape.contains(point))
    throw std::out_of_range("CandidateConnections: end point " + VoxelText(point) +
                            " of extension " + std::to_string(extension.uid) + " lies outside " +
                            what + " of shape " + shape.str());
}

// CandidateConnections with the nearest tree voxel of each end point as `nearest` gives it:
// (label, distance).
template <class Nearest>
CandidateConnectionList CandidatesBy(const SomaList& somas, const ExtensionList& extensions,
                                     double max_straight_sq_dist, const Nearest& nearest) {
  std::vector<Extension*> unattached;
  for (const auto& extension : extensions)
    if (extension->is_unconnected()) unattached.push_back(extension.get());

  struct Ranked {
    CandidateConnection candidate;
    double distance;
  };
  // The nearest tree voxel of every end point, asked once.
  std::vector<std::vector<std::pair<std::int64_t, double>>> nearest_of(unattached.size());
  for (std::size_t k = 0; k < unattached.size() && !somas.empty(); ++k)
    for (const Voxel& end_point : unattached[k]->end_points)
      nearest_of[k].push_back(nearest(*unattached[k], end_point));
  std::vector<Ranked> ranked;
  for (const auto& soma : somas)
    for (std::size_t k = 0; k < unattached.size(); ++k) {
      Extension* extension = unattached[k];
      // The end points in the soma's zone, numbered in end-point order.
      std::int64_t end_point_index = 0;
      std::size_t at = 0;
      for (const Voxel& end_point : extension->end_points) {
        const auto [label, distance] = nearest_of[k][at++];
        if (label != soma->uid) continue;
        // The distance itself, not its square, is compared with max_straight_sq_dist despite
        // the name: this bound decides which attempts a run makes and prints.
        if (distance <= max_straight_sq_dist)
          ranked.push_back({{end_point_index, soma.get(), extension, end_point}, distance});
        ++end_point_index;
      }
    }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });
  CandidateConnectionList candidates;
  candidates.reserve(ranked.size());
  for (const Ranked& r : ranked) candidates.push_back(r.candidate);
  return candidates;
}

}  // namespace

CandidateConnectionList CandidateConnections(const SomaList& somas, const LabelMap& influence_map,
                                             const Volume<double>& distance_to_closest,
                                             const ExtensionList& extensions,
                                             double max_straight_sq_dist) {
  if (distance_to_closest.shape() != influence_map.shape())
    throw std::invalid_argument("CandidateConnections: distance map of shape " +
                                distance_to_closest.shape().str() +
                                " for an influence map of shape " + influence_map.shape().str());
  return CandidatesBy(
      somas, extensions, max_straight_sq_dist, [&](const Extension& extension, const Voxel& point) {
        CheckEndPointInside(influence_map.shape(), extension, point, "the influence map");
        return std::pair<std::int64_t, double>{influence_map(point), distance_to_closest(point)};
      });
}

CandidateConnectionList CandidateConnections(const SomaList& somas, const LabelMap& soma_label_map,
                                             const ExtensionList& extensions,
                                             double max_straight_sq_dist) {
  return CandidateConnections(
      somas, soma_label_map.shape(),
      [&soma_label_map](const Voxel& v) { return soma_label_map(v); }, extensions,
      max_straight_sq_dist);
}

CandidateConnectionList CandidateConnections(const SomaList& somas, const Shape& shape,
                                             const SomaLabelFunction& soma_label_at,
                                             const ExtensionList& extensions,
                                             double max_straight_sq_dist) {
  const SomaNearness nearness(somas, shape, soma_label_at);
  return CandidatesBy(somas, extensions, max_straight_sq_dist,
                      [&](const Extension& extension, const Voxel& point) {
                        CheckEndPointInside(shape, extension, point, "the soma label map");
                        return nearness.At(point);
                      });
}

WeightedPath ShortestPathFromToN(const Voxel& point, PathCostSource& costs,
                                 const ClosePointsFunction& candidate_points,
                                 double max_straight_sq_dist) {
  return SearchFromToN(point, costs, candidate_points, max_straight_sq_dist, {});
}

bool IsAccepted(const WeightedPath& result, double max_weighted_length) {
  return result.length && std::isfinite(*result.length) && *result.length <= max_weighted_length;
}

namespace {

// The record of an accepted path from the candidate's end point to a voxel of `parent`.
AttachmentRecord Attachment(const CandidateConnection& candidate, const GlialComponent& parent,
                            int phase, const WeightedPath& result) {
  const std::vector<Voxel>& path = result.path;
  AttachmentRecord record;
  record.extension = candidate.extension;
  record.parent = &parent;
  record.parent_is_soma = phase == 1;
  record.phase = phase;
  record.end_point = path.front();
  record.interior.assign(path.begin() + 1, path.end() - 1);
  record.target = path.back();
  record.steps = static_cast<std::int64_t>(path.size()) - 1;
  record.weighted_length = *result.length;
  return record;
}

// Tries one candidate: records and writes its attempt line, searches towards the targets that
// `close_points` lists for the candidate's soma (or takes the search made ahead when it still
// holds) and, when the path is accepted, calls `attach` with the candidate, the path and the
// costs, which returns the record the extension was attached to, and records the attachment.
// Whether it was made.
template <class ClosePoints, class Attach>
bool TryCandidate(const CandidateConnection& candidate, PathCostSource& costs,
                  double max_straight_sq_dist, double max_weighted_length, int phase,
                  const ClosePoints& close_points, const Attach& attach, PhaseSummary& summary,
                  std::ostream& out, const Lookahead& lookahead = {}) {
  ++summary.attempts;
  Attempt& attempt = summary.tried.emplace_back(
      Attempt{phase, candidate.soma->uid, candidate.extension->uid, candidate.end_point_index});
  WriteAttemptStart(out, attempt);
  const Soma& soma = *candidate.soma;
  bool in_reach = false;
  const WeightedPath result = SearchFromToN(
      candidate.end_point, costs,
      [&soma, &close_points, &in_reach](const Voxel& point, double max_distance) {
        std::optional<ClosePointList> close = close_points(soma, point, max_distance);
        in_reach = close.has_value();
        return close;
      },
      max_straight_sq_dist, lookahead);
  const bool made = IsAccepted(result, max_weighted_length);
  attempt.made = made;
  if (made) {
    const GlialComponent& parent = attach(candidate, result.path, costs);
    summary.made.push_back(Attachment(candidate, parent, phase, result));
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
  return made;
}

// Forwards to `costs`, keeping the voxels that Block blocks anew.
class BlockRecorder final : public PathCostSource {
 public:
  explicit BlockRecorder(PathCostSource& costs) : costs_(costs) {}

  [[nodiscard]] const Shape& shape() const override { return costs_.shape(); }
  [[nodiscard]] bool IsBlocked(const Voxel& v) const override { return costs_.IsBlocked(v); }
  void Block(const Voxel& v) override {
    if (!costs_.IsBlocked(v)) blocked_.push_back(v);
    costs_.Block(v);
  }
  void ReadWindow(const Voxel& first, const Shape& extents,
                  std::vector<double>& costs) const override {
    costs_.ReadWindow(first, extents, costs);
  }
  [[nodiscard]] PathCosts* whole() override { return costs_.whole(); }

  [[nodiscard]] const std::vector<Voxel>& blocked() const { return blocked_; }
  void Clear() { blocked_.clear(); }

 private:
  PathCostSource& costs_;
  std::vector<Voxel> blocked_;
};

// How far from its end point a candidate's search can reach along any axis: its targets lie
// within sqrt(B) of it, and each sphere within sqrt(3) more, B = max_straight_sq_dist.
std::int64_t SearchReach(double max_straight_sq_dist) {
  return static_cast<std::int64_t>(std::floor(std::sqrt(max_straight_sq_dist) + std::sqrt(3.0)));
}

// The search of `candidate` made ahead of its turn, when its box lies in the cube of
// half-width `reach` around its end point (so that searches of disjoint cubes never meet).
// Left unsearched otherwise, or when it fails: the attempt then searches in its turn.
template <class ClosePoints>
SearchAhead SearchedAhead(const CandidateConnection& candidate, PathCostSource& costs,
                          double max_straight_sq_dist, std::int64_t reach,
                          const ClosePoints& close_points) {
  using dijkstra_1_to_n::detail::Position;
  SearchAhead ahead;
  try {
    std::optional<ClosePointList> close =
        close_points(*candidate.soma, candidate.end_point, max_straight_sq_dist);
    if (!close) return ahead;
    const Voxel& point = candidate.end_point;
    const Shape& s = costs.shape();
    if (!s.contains(point)) return ahead;
    std::vector<Position> targets;
    for (const Voxel& target : close->points) {
      if (!s.contains(target)) return ahead;
      targets.push_back({target.d, target.r, target.c});
    }
    ahead.box = dijkstra_1_to_n::detail::SphereUnion({point.d, point.r, point.c}, targets,
                                                     {s.depths, s.rows, s.cols})
                    .bounding_box();
    const Position centre{point.d, point.r, point.c};
    for (std::size_t axis = 0; axis < 3; ++axis)
      if (ahead.box.lo[axis] < centre[axis] - reach || ahead.box.hi[axis] > centre[axis] + reach)
        return ahead;
    ahead.result = SearchBetweenOpenEnds(costs, point, close->points);
    ahead.targets = std::move(close->points);
    ahead.searched = true;
  } catch (const std::exception&) {
    ahead.searched = false;  // the attempt meets the same failure in its turn
  }
  return ahead;
}

// Whether `later` can be searched ahead beside `earlier` in one round: other extensions,
// cubes of half-width `reach` that do not meet, and, when attachments add targets
// (`growing_targets`, phase 2), no voxel of the earlier extension within reach of the later
// end point for the same soma.
bool Independent(const CandidateConnection& earlier, const CandidateConnection& later,
                 std::int64_t reach, double max_straight_sq_dist, bool growing_targets) {
  if (earlier.extension == later.extension) return false;
  const Voxel& a = earlier.end_point;
  const Voxel& b = later.end_point;
  const std::int64_t apart =
      std::max({std::abs(a.d - b.d), std::abs(a.r - b.r), std::abs(a.c - b.c)});
  if (apart <= 2 * reach) return false;
  if (!growing_targets || earlier.soma != later.soma) return true;
  return std::none_of(earlier.extension->sites.begin(), earlier.extension->sites.end(),
                      [&](const Voxel& site) {
                        const double dd = double(site.d - b.d), dr = double(site.r - b.r),
                                     dc = double(site.c - b.c);
                        return dd * dd + dr * dr + dc * dc <= max_straight_sq_dist;
                      });
}

// Candidates searched ahead in one round, per thread.
constexpr std::size_t round_per_thread_c = 4;

// Tries each candidate in order whose extension is still unattached; `made` follows each
// attachment, with the attached extension and the costs. On several threads, rounds of
// consecutive candidates that cannot affect one another are searched at once, then tried in
// order, each taking its search made ahead when that still holds: every attempt, line and
// attachment is that of the run on one thread.
template <class ClosePoints, class Attach, class Made>
void TryCandidates(const RunContext& context, const CandidateConnectionList& candidates,
                   PathCostSource& costs, double max_straight_sq_dist, double max_weighted_length,
                   int phase, const ClosePoints& close_points, const Attach& attach,
                   const Made& made, progress::Step& progress, PhaseSummary& summary,
                   std::ostream& out) {
  const auto total = static_cast<std::int64_t>(candidates.size());
  std::int64_t reached = 0;
  const int threads = context.threads().count();
  if (threads <= 1 || !std::isfinite(max_straight_sq_dist) || max_straight_sq_dist < 0) {
    for (const CandidateConnection& candidate : candidates) {
      progress.Update(++reached, total);
      if (!candidate.extension->is_unconnected()) continue;
      if (TryCandidate(candidate, costs, max_straight_sq_dist, max_weighted_length, phase,
                       close_points, attach, summary, out))
        made(*candidate.extension, costs);
    }
    return;
  }
  const std::int64_t reach = SearchReach(max_straight_sq_dist);
  const std::size_t round_limit = round_per_thread_c * static_cast<std::size_t>(threads);
  BlockRecorder recorder(costs);
  for (std::size_t next = 0; next < candidates.size();) {
    // The round: from `next`, every unattached candidate independent of those before it.
    std::vector<std::size_t> searched;
    std::size_t end = next;
    for (; end < candidates.size() && searched.size() < round_limit; ++end) {
      const CandidateConnection& candidate = candidates[end];
      if (!candidate.extension->is_unconnected()) continue;
      const bool independent = std::all_of(searched.begin(), searched.end(), [&](std::size_t k) {
        return Independent(candidates[k], candidate, reach, max_straight_sq_dist, phase == 2);
      });
      if (!independent) break;
      searched.push_back(end);
    }
    std::vector<SearchAhead> ahead(end - next);
    context.Use([&] {
      parallel::For(static_cast<std::int64_t>(searched.size()), 1,
                    [&](std::int64_t first, std::int64_t last) {
                      for (std::int64_t k = first; k < last; ++k) {
                        const std::size_t at = searched[static_cast<std::size_t>(k)];
                        ahead[at - next] = SearchedAhead(candidates[at], costs,
                                                         max_straight_sq_dist, reach, close_points);
                      }
                    });
    });
    recorder.Clear();
    for (std::size_t at = next; at < end; ++at) {
      const CandidateConnection& candidate = candidates[at];
      progress.Update(++reached, total);
      if (!candidate.extension->is_unconnected()) continue;
      if (TryCandidate(candidate, recorder, max_straight_sq_dist, max_weighted_length, phase,
                       close_points, attach, summary, out,
                       Lookahead{&ahead[at - next], &recorder.blocked()}))
        made(*candidate.extension, recorder);
    }
    next = end;
  }
}

}  // namespace

PhaseSummary SomaToExtensionPhase(const RunContext& context, SomaList& somas,
                                  ExtensionList& extensions, const SomaMaps& soma_maps,
                                  PathCostSource& costs, double max_straight_sq_dist,
                                  double max_weighted_length, std::ostream& out) {
  const LabelMap& labels = soma_maps.label_map;
  return SomaToExtensionPhase(
      context, somas, extensions, labels.shape(), [&labels](const Voxel& v) { return labels(v); },
      costs, max_straight_sq_dist, max_weighted_length, out);
}

PhaseSummary SomaToExtensionPhase(const RunContext& context, SomaList& somas,
                                  ExtensionList& extensions, const Shape& shape,
                                  const SomaLabelFunction& soma_label_at, PathCostSource& costs,
                                  double max_straight_sq_dist, double max_weighted_length,
                                  std::ostream& out) {
  PhaseSummary summary;
  summary.passes = 1;
  const CandidateConnectionList candidates =
      CandidateConnections(somas, shape, soma_label_at, extensions, max_straight_sq_dist);
  progress::Step progress(context, "soma <-> extension: candidate");
  TryCandidates(
      context, candidates, costs, max_straight_sq_dist, max_weighted_length, 1,
      [](const Soma& soma, const Voxel& point, double max_distance) {
        return soma.ContourPointsCloseTo(point, max_distance);
      },
      [](const CandidateConnection& candidate, const std::vector<Voxel>& path,
         PathCostSource& blocked) -> const GlialComponent& {
        candidate.soma->ExtendWith(*candidate.extension, path, blocked);
        return *candidate.soma;
      },
      [](const Extension&, PathCostSource&) {}, progress, summary, out);
  return summary;
}

namespace {

// The soma record of `uid`, or null.
Soma* SomaOf(const SomaList& somas, std::int64_t uid) {
  const auto soma = std::find_if(somas.begin(), somas.end(),
                                 [&](const auto& candidate) { return candidate->uid == uid; });
  return soma == somas.end() ? nullptr : soma->get();
}

// `partner` tried from its end next to the junction, towards the tree of `attached`.
std::optional<CandidateConnection> PartnerCandidate(const SomaList& somas,
                                                    const Extension& attached,
                                                    const Partner& partner) {
  Soma* soma = SomaOf(somas, *attached.soma_uid);
  if (soma == nullptr) return std::nullopt;
  const VoxelList& ends = partner.branch->end_points;
  const auto at = std::find(ends.begin(), ends.end(), partner.end);
  return CandidateConnection{at - ends.begin(), soma, partner.branch, partner.end};
}

// The sites of `partner` within continuation_reach_c of `point`: the targets of a branch that
// continues it.
std::optional<ClosePointList> PartnerSitesNear(const Extension& partner, const Voxel& point) {
  ClosePointList close;
  for (const Voxel& site : partner.sites) {
    const double dd = double(site.d - point.d), dr = double(site.r - point.r),
                 dc = double(site.c - point.c);
    if (dd * dd + dr * dr + dc * dc <= continuation_reach_c * continuation_reach_c)
      close.points.push_back(site);
  }
  if (close.points.empty()) return std::nullopt;
  return close;
}

// The unattached extensions with a site within `reach` voxels of a voxel of `trees`, each
// from its site nearest to a tree towards that tree's soma (the smallest squared distance,
// then the first site and the first tree voxel in raster order), nearest first.
CandidateConnectionList LoosePieceCandidates(const SomaList& somas, const ExtensionList& extensions,
                                             const TreeMap& trees, double reach) {
  const Shape& s = trees.shape();
  const auto span = static_cast<std::int64_t>(std::floor(reach));
  const double reach_sq = reach * reach;
  struct Ranked {
    CandidateConnection candidate;
    std::int64_t squared;
  };
  std::vector<Ranked> ranked;
  for (const auto& extension : extensions) {
    if (!extension->is_unconnected()) continue;
    std::int64_t best = -1, label = 0;
    Voxel from;
    for (const Voxel& site : extension->sites)
      for (std::int64_t dd = -span; dd <= span; ++dd)
        for (std::int64_t dr = -span; dr <= span; ++dr)
          for (std::int64_t dc = -span; dc <= span; ++dc) {
            const Voxel v{site.d + dd, site.r + dr, site.c + dc};
            const std::int64_t squared = dd * dd + dr * dr + dc * dc;
            if (double(squared) > reach_sq || (best >= 0 && squared >= best) || !s.contains(v) ||
                trees.At(v) == 0)
              continue;
            best = squared;
            label = trees.At(v);
            from = site;
          }
    Soma* soma = best >= 0 ? SomaOf(somas, label) : nullptr;
    if (soma == nullptr) continue;
    const VoxelList& ends = extension->end_points;
    const auto at = std::find(ends.begin(), ends.end(), from);
    ranked.push_back({{at - ends.begin(), soma, extension.get(), from}, best});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.squared < b.squared; });
  CandidateConnectionList candidates;
  for (const Ranked& r : ranked) candidates.push_back(r.candidate);
  return candidates;
}

}  // namespace

PhaseSummary ExtensionToExtensionPhase(const RunContext& context, SomaList& somas,
                                       ExtensionList& extensions, PathCostSource& costs,
                                       double max_straight_sq_dist, double max_weighted_length,
                                       const Shape& image_shape, TreeMap& trees, std::ostream& out,
                                       const std::vector<extension::Continuation>& continuations,
                                       double loose_piece_reach) {
  PhaseSummary summary;
  progress::Step progress(context, "extension <-> extension");
  const ContinuationPartners partners(extensions, continuations);
  // The voxels that join a tree in a pass: the attached extension's and the path's interior.
  std::vector<std::pair<const Extension*, std::vector<Voxel>>> attached_in_pass;
  const auto attach_to_tree = [&](const CandidateConnection& candidate,
                                  const std::vector<Voxel>& path,
                                  PathCostSource& blocked) -> const GlialComponent& {
    Extension* target = Extension::ExtensionWithSite(extensions, path.back());
    if (target == nullptr)
      throw std::logic_error(
          "ExtensionToExtensionPhase: no extension holds the last site of the path from "
          "extension " +
          std::to_string(candidate.extension->uid));
    target->ExtendWith(*candidate.extension, path, blocked);
    attached_in_pass.emplace_back(
        candidate.extension, path.size() > 2 ? std::vector<Voxel>(path.begin() + 1, path.end() - 1)
                                             : std::vector<Voxel>{});
    return *target;
  };
  // A branch that attaches brings the partners it continues into, each tried against its
  // sites, and theirs in turn.
  const auto bring_partners = [&](const Extension& attached, PathCostSource& blocked) {
    std::vector<const Extension*> joined{&attached};
    for (std::size_t k = 0; k < joined.size(); ++k)
      for (const Partner& partner : partners.Of(*joined[k])) {
        if (!partner.branch->is_unconnected()) continue;
        const std::optional<CandidateConnection> candidate =
            PartnerCandidate(somas, *joined[k], partner);
        if (!candidate) continue;
        const Extension& sites = *joined[k];
        if (TryCandidate(
                *candidate, blocked, max_straight_sq_dist, max_weighted_length, 2,
                [&sites](const Soma&, const Voxel& point, double) {
                  return PartnerSitesNear(sites, point);
                },
                attach_to_tree, summary, out))
          joined.push_back(partner.branch);
      }
  };
  // The tree map grows pass by pass: the trees never overlap (paths and attached extensions
  // are blocked for later searches), so painting what joined gives the map of the trees.
  trees = TreeMap::OfSomas(somas, image_shape);
  TreeNearness nearness;
  nearness.Rebuild(trees, extensions);
  while (true) {
    const std::int64_t attached_before = summary.attachments;
    ++summary.passes;
    progress.Relabel("extension <-> extension pass " + std::to_string(summary.passes) +
                     ": candidate");
    attached_in_pass.clear();
    // The partners of the branches that phase 1 attached come first: later attachments
    // bring theirs at once, and a search that failed would not succeed later (the costs
    // only grow).
    if (summary.passes == 1)
      for (const auto& extension : extensions)
        if (!extension->is_unconnected()) bring_partners(*extension, costs);
    const CandidateConnectionList candidates =
        CandidatesBy(somas, extensions, max_straight_sq_dist,
                     [&](const Extension&, const Voxel& point) { return nearness.At(point); });
    TryCandidates(
        context, candidates, costs, max_straight_sq_dist, max_weighted_length, 2,
        [](const Soma& soma, const Voxel& point, double max_distance) {
          return soma.ExtensionPointsCloseTo(point, max_distance);
        },
        attach_to_tree, bring_partners, progress, summary, out);
    if (summary.attachments == attached_before && loose_piece_reach > 0.0)
      TryCandidates(
          context, LoosePieceCandidates(somas, extensions, trees, loose_piece_reach), costs,
          max_straight_sq_dist, max_weighted_length, 2,
          [](const Soma& soma, const Voxel& point, double max_distance) {
            return soma.ExtensionPointsCloseTo(point, max_distance);
          },
          attach_to_tree, bring_partners, progress, summary, out);
    if (summary.attachments == attached_before) break;
    std::vector<std::int64_t> joined;
    bool overlap = false;
    const auto paint = [&](const Voxel& v, std::int64_t uid) {
      const std::int64_t i = trees.shape().index(v.d, v.r, v.c);
      const std::int64_t label = trees.At(i);
      if (label == uid) return;
      overlap |= label != 0;
      trees.Set(i, uid);
      joined.push_back(i);
    };
    for (const auto& [extension, interior] : attached_in_pass) {
      const std::int64_t uid = extension->soma_uid.value_or(0);
      for (const Voxel& v : interior) paint(v, uid);
      for (const Voxel v : extension->sites) paint(v, uid);
    }
    // A voxel of one tree taken by another would break the growth rule: start afresh.
    if (overlap) trees = TreeMap::OfSomas(somas, image_shape);
    if (overlap || !nearness.Add(trees, joined)) nearness.Rebuild(trees, extensions);
  }
  return summary;
}

PhaseSummary ExtensionToExtensionPhase(const RunContext& context, SomaList& somas,
                                       ExtensionList& extensions, SomaMaps& soma_maps,
                                       PathCostSource& costs, double max_straight_sq_dist,
                                       double max_weighted_length, const Shape& image_shape,
                                       std::ostream& out,
                                       const std::vector<extension::Continuation>& continuations,
                                       double loose_piece_reach) {
  TreeMap trees;
  PhaseSummary summary = ExtensionToExtensionPhase(
      context, somas, extensions, costs, max_straight_sq_dist, max_weighted_length, image_shape,
      trees, out, continuations, loose_piece_reach);
  soma_maps.tree_label_map = trees.Whole();
  return summary;
}

}  // namespace glia::connection

// Connected-component labelling: two raster scans with union-find.
//
// Pass 1 visits the voxels in raster order and gives each foreground voxel a provisional
// label from its already visited neighbours, merging the sets of the neighbours that it
// joins. The visited neighbourhood of voxel x (full connectivity: 13 neighbours):
//
//   plane d-1          plane d
//   a b c   row r-1    j k l   row r-1
//   d e f   row r      m x     row r
//   g h i   row r+1
//
// Face connectivity keeps e, k and m only. For full connectivity a decision tree avoids
// most unions: e touches all other twelve; k touches all but g h i (h touches g and i);
// m touches all but l, c, f, i (f touches c and i).
//
// The neighbours are read from two rolling planes of labels (previous and current), each
// padded by a zero row and column on every side, so that they are fixed flat offsets with no
// bound checks. Sets are linked towards the smaller label, so each root is the label of the
// component's first voxel in raster order, and the roots numbered in increasing order give
// the final labels. Pass 2 repeats the scan and writes each voxel's final label once: the
// result is never read back.
//
// On several threads the depths are cut into slabs, each scanned on its own with labels of
// its own, numbered after those of the slabs before it. The sets that meet across a slab
// boundary (the last plane of one slab, the first of the next) are then merged, again
// towards the smaller label. Labels of earlier slabs are smaller and the slabs follow the
// raster order, so each root is still the label of its component's first voxel: the final
// labels and areas are those of a single scan, whatever the number of slabs.
#include "platform/imaging/labeling.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

template <class L>
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t expected) {
    parent_.reserve(expected);
    parent_.push_back(0);  // label 0 is the background
  }

  L Add() {
    const L label = static_cast<L>(parent_.size());
    parent_.push_back(label);
    return label;
  }

  L Find(L label) {
    while (parent_[label] != label) {
      parent_[label] = parent_[parent_[label]];  // path halving
      label = parent_[label];
    }
    return label;
  }

  // Merges the sets of a and b; returns the common root, the smaller of the two roots.
  L Unite(L a, L b) {
    a = Find(a);
    b = Find(b);
    if (a < b) {
      parent_[b] = a;
      return a;
    }
    parent_[a] = b;
    return b;
  }

  [[nodiscard]] std::size_t size() const { return parent_.size(); }
  [[nodiscard]] L parent(std::size_t label) const { return parent_[label]; }

 private:
  std::vector<L> parent_;
};

// The visited neighbourhood of the voxels of one row (letters as drawn above), as label rows
// of the two rolling planes; the accessors take the voxel's column.
template <class L>
struct Window {
  const L* above_previous;  // plane d-1, row r-1: a b c
  const L* previous;        // plane d-1, row r:   d e f
  const L* below_previous;  // plane d-1, row r+1: g h i
  const L* above;           // plane d,   row r-1: j k l
  L* here;                  // plane d,   row r:   m x

  L a(std::int64_t x) const { return above_previous[x - 1]; }
  L b(std::int64_t x) const { return above_previous[x]; }
  L c(std::int64_t x) const { return above_previous[x + 1]; }
  L d(std::int64_t x) const { return previous[x - 1]; }
  L e(std::int64_t x) const { return previous[x]; }
  L f(std::int64_t x) const { return previous[x + 1]; }
  L g(std::int64_t x) const { return below_previous[x - 1]; }
  L h(std::int64_t x) const { return below_previous[x]; }
  L i(std::int64_t x) const { return below_previous[x + 1]; }
  L j(std::int64_t x) const { return above[x - 1]; }
  L k(std::int64_t x) const { return above[x]; }
  L l(std::int64_t x) const { return above[x + 1]; }
  L m(std::int64_t x) const { return here[x - 1]; }
};

// Visits the foreground voxels of depths [z_begin, z_end) of `map` in raster order, with the
// window of the voxel's row, its column and its flat index; stores the label that `visit`
// returns in the current plane, 0 at background voxels. The plane before z_begin counts as
// background. `at_plane_end(z, plane)` is called with each finished padded plane of labels.
template <class L, class Visit, class PlaneEnd>
void ScanForeground(const BinaryMap& map, std::int64_t z_begin, std::int64_t z_end,
                    std::vector<L>& planes, Visit&& visit, PlaneEnd&& at_plane_end) {
  const Shape s = map.shape();
  const std::int64_t cols = s.cols;
  const std::int64_t pc = cols + 2;
  const std::int64_t pp = (s.rows + 2) * pc;
  std::fill(planes.begin(), planes.end(), L{0});
  const std::int8_t* in = map.data();
  for (std::int64_t z = z_begin; z < z_end; ++z) {
    const L* previous = planes.data() + ((z + 1) % 2) * pp;
    L* current = planes.data() + (z % 2) * pp;
    for (std::int64_t y = 0; y < s.rows; ++y) {
      const std::int64_t row_start = (z * s.rows + y) * cols;
      const std::int8_t* row = in + row_start;
      const std::int64_t padded_row = (y + 1) * pc + 1;
      const Window<L> window{previous + padded_row - pc, previous + padded_row,
                             previous + padded_row + pc, current + padded_row - pc,
                             current + padded_row};
      std::fill(window.here, window.here + cols, L{0});
      for (std::int64_t x = 0;; ++x) {
        // Skip background, eight voxels at a time where possible.
        std::uint64_t word;
        while (x + 8 <= cols && (std::memcpy(&word, row + x, 8), word == 0)) x += 8;
        while (x < cols && row[x] == 0) ++x;
        if (x >= cols) break;
        window.here[x] = visit(window, x, row_start + x);
      }
    }
    at_plane_end(z, static_cast<const L*>(current));
  }
}

// The label of a voxel from its visited neighbours in pass 1, uniting their sets.
template <class L>
L ProvisionalLabel(const Window<L>& w, std::int64_t x, Connectivity connectivity,
                   DisjointSets<L>& sets) {
  const auto join = [&sets](L label, L other) { return label ? sets.Unite(label, other) : other; };
  L label = 0;
  if (connectivity == Connectivity::Face6) {
    label = w.e(x);
    if (w.k(x)) label = join(label, w.k(x));
    if (w.m(x)) label = join(label, w.m(x));
  } else if (w.e(x)) {
    label = w.e(x);
  } else if (w.k(x)) {
    label = w.k(x);
    if (w.h(x)) {
      label = sets.Unite(label, w.h(x));
    } else {
      if (w.g(x)) label = sets.Unite(label, w.g(x));
      if (w.i(x)) label = sets.Unite(label, w.i(x));
    }
  } else if (w.m(x)) {
    label = w.m(x);
    if (w.l(x)) label = sets.Unite(label, w.l(x));
    if (w.f(x)) {
      label = sets.Unite(label, w.f(x));
    } else {
      if (w.c(x)) label = sets.Unite(label, w.c(x));
      if (w.i(x)) label = sets.Unite(label, w.i(x));
    }
  } else {
    for (const L other :
         {w.a(x), w.b(x), w.c(x), w.d(x), w.f(x), w.g(x), w.h(x), w.i(x), w.j(x), w.l(x)})
      if (other) label = join(label, other);
  }
  return label ? label : sets.Add();
}

// One slab of depths with its own provisional labels, and the padded label planes of its
// first and last depth.
template <class L>
struct Slab {
  std::int64_t z_begin = 0, z_end = 0;
  DisjointSets<L> sets{1024};
  L offset = 0;  // its labels are numbered after those of the slabs before it
  std::vector<L> first_plane, last_plane;
};

template <class L>
Components Label(const BinaryMap& map, Connectivity connectivity) {
  const Shape s = map.shape();
  const std::int64_t pc = s.cols + 2;
  const std::int64_t pp = (s.rows + 2) * pc;
  const std::int64_t slab_count = std::clamp<std::int64_t>(parallel::Threads(), 1, s.depths);
  std::vector<Slab<L>> slabs(static_cast<std::size_t>(slab_count));
  for (std::int64_t k = 0; k < slab_count; ++k) {
    slabs[k].z_begin = s.depths * k / slab_count;
    slabs[k].z_end = s.depths * (k + 1) / slab_count;
  }

  // Pass 1, slab by slab: provisional labels and their unions.
  parallel::For(slab_count, 1, [&](std::int64_t first, std::int64_t last) {
    std::vector<L> planes(static_cast<std::size_t>(2 * pp));
    for (std::int64_t k = first; k < last; ++k) {
      Slab<L>& slab = slabs[k];
      ScanForeground(
          map, slab.z_begin, slab.z_end, planes,
          [&](const Window<L>& w, std::int64_t x, std::int64_t) {
            return ProvisionalLabel(w, x, connectivity, slab.sets);
          },
          [&](std::int64_t z, const L* plane) {
            if (slab_count == 1) return;
            if (z == slab.z_begin) slab.first_plane.assign(plane, plane + pp);
            if (z == slab.z_end - 1) slab.last_plane.assign(plane, plane + pp);
          });
    }
  });

  // One forest over the labels of every slab, then the unions across the slab boundaries.
  std::size_t total = 1;
  for (Slab<L>& slab : slabs) {
    slab.offset = static_cast<L>(total - 1);
    total += slab.sets.size() - 1;
  }
  DisjointSets<L> sets(total);
  for (const Slab<L>& slab : slabs)
    for (std::size_t label = 1; label < slab.sets.size(); ++label) {
      const L added = sets.Add();
      const L parent = slab.sets.parent(label);
      if (parent != label) sets.Unite(added, static_cast<L>(parent + slab.offset));
    }
  for (std::size_t k = 1; k < slabs.size(); ++k) {
    const Slab<L>& before = slabs[k - 1];
    const Slab<L>& after = slabs[k];
    for (std::int64_t y = 1; y <= s.rows; ++y)
      for (std::int64_t x = 1; x <= s.cols; ++x) {
        const L label = after.first_plane[y * pc + x];
        if (!label) continue;
        const auto unite_with = [&](std::int64_t at) {
          if (const L other = before.last_plane[at])
            sets.Unite(static_cast<L>(label + after.offset), static_cast<L>(other + before.offset));
        };
        if (connectivity == Connectivity::Face6) {
          unite_with(y * pc + x);
        } else {
          for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) unite_with((y + dy) * pc + x + dx);
        }
      }
  }

  // Final labels: roots numbered in increasing order, which is the raster order of the
  // components' first voxels; every other label's parent is smaller and already numbered.
  std::vector<L> final_label(sets.size(), 0);
  std::int64_t count = 0;
  for (std::size_t label = 1; label < sets.size(); ++label) {
    const L parent = sets.parent(label);
    final_label[label] = parent == label ? static_cast<L>(++count) : final_label[parent];
  }

  // Pass 2, slab by slab: the same scan with final labels. A voxel with a visited foreground
  // neighbour of its slab takes that neighbour's final label (they are all in one
  // component); one without started a new provisional label in pass 1, the next in order.
  Components result{LabelMap(s, 0), count,
                    std::vector<std::int64_t>(static_cast<std::size_t>(count), 0)};
  std::int64_t* labels = result.labels.data();
  std::int64_t* areas = result.areas.data();  // areas[label - 1], label >= 1
  const L* finals = final_label.data();
  const bool full = connectivity == Connectivity::Full26;
  parallel::For(slab_count, 1, [&](std::int64_t first, std::int64_t last) {
    std::vector<L> planes(static_cast<std::size_t>(2 * pp));
    for (std::int64_t k = first; k < last; ++k) {
      L provisional = slabs[k].offset;
      ScanForeground(
          map, slabs[k].z_begin, slabs[k].z_end, planes,
          [&](const Window<L>& w, std::int64_t x, std::int64_t index) {
            L label = w.e(x) | w.k(x) | w.m(x);  // all zero or all the same final label
            if (!label && full)
              label = w.a(x) | w.b(x) | w.c(x) | w.d(x) | w.f(x) | w.g(x) | w.h(x) | w.i(x) |
                      w.j(x) | w.l(x);
            if (!label) label = finals[++provisional];
            labels[index] = static_cast<std::int64_t>(label);
            if (slab_count == 1)
              ++areas[label - 1];
            else
              std::atomic_ref<std::int64_t>(areas[label - 1])
                  .fetch_add(1, std::memory_order_relaxed);
            return label;
          },
          [](std::int64_t, const L*) {});
    }
  });
  return result;
}

}  // namespace

Components LabelComponents(const BinaryMap& map, Connectivity connectivity, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "LabelComponents");
  // 32-bit provisional labels when every voxel could have its own, 64-bit beyond.
  const Shape s = map.shape();
  if (s.size() == 0) return Components{LabelMap(s), 0, {}};
  if (s.size() < std::int64_t{std::numeric_limits<std::uint32_t>::max()})
    return Label<std::uint32_t>(map, connectivity);
  return Label<std::uint64_t>(map, connectivity);
}

}  // namespace glia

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
// most unions: e touches all other twelve; k touches all but g h i (which touch each other);
// m touches all but l, c, f, i (f touches c and i).
//
// Provisional labels live in a buffer padded by one zero plane in front and one zero row and
// column on each side, so that neighbours are fixed flat offsets with no bound checks. Sets
// are linked towards the smaller label, so each root is the label of the component's first
// voxel in raster order; pass 2 numbers the roots in increasing order and writes the labels.
#include "platform/labeling.hpp"

#include <array>
#include <limits>
#include <stdexcept>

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

template <class L>
Components Label(const BinaryMap& map, Connectivity connectivity) {
  const Shape s = map.shape();
  const std::int64_t pc = s.cols + 2;        // padded row length
  const std::int64_t pp = (s.rows + 2) * pc;  // padded plane size
  std::vector<L> provisional(static_cast<std::size_t>((s.depths + 1) * pp), 0);
  DisjointSets<L> sets(1024);

  // Flat offsets of the visited neighbours in the padded buffer (letters as drawn above).
  const std::int64_t a = -pp - pc - 1, b = -pp - pc, c = -pp - pc + 1;
  const std::int64_t d = -pp - 1, e = -pp, f = -pp + 1;
  const std::int64_t g = -pp + pc - 1, h = -pp + pc, i = -pp + pc + 1;
  const std::int64_t j = -pc - 1, k = -pc, l = -pc + 1, m = -1;

  const std::int8_t* in = map.data();
  L* p = provisional.data();
  for (std::int64_t z = 0; z < s.depths; ++z)
    for (std::int64_t y = 0; y < s.rows; ++y) {
      const std::int8_t* row = in + (z * s.rows + y) * s.cols;
      L* out = p + (z + 1) * pp + (y + 1) * pc + 1;
      for (std::int64_t x = 0; x < s.cols; ++x) {
        if (row[x] == 0) continue;
        L* v = out + x;
        if (connectivity == Connectivity::Face6) {
          L label = v[e];
          if (v[k]) label = label ? sets.Unite(label, v[k]) : v[k];
          if (v[m]) label = label ? sets.Unite(label, v[m]) : v[m];
          *v = label ? label : sets.Add();
          continue;
        }
        if (v[e]) {
          *v = v[e];
        } else if (v[k]) {
          L label = v[k];
          if (v[h]) label = sets.Unite(label, v[h]);
          else if (v[g]) label = sets.Unite(label, v[g]);
          if (v[i] && !v[h]) label = sets.Unite(label, v[i]);
          *v = label;
        } else if (v[m]) {
          L label = v[m];
          if (v[l]) label = sets.Unite(label, v[l]);
          if (v[f]) {
            label = sets.Unite(label, v[f]);
          } else {
            if (v[c]) label = sets.Unite(label, v[c]);
            if (v[i]) label = sets.Unite(label, v[i]);
          }
          *v = label;
        } else {
          L label = 0;
          for (const std::int64_t o : {a, b, c, d, f, g, h, i, j, l}) {
            if (v[o]) label = label ? sets.Unite(label, v[o]) : v[o];
          }
          *v = label ? label : sets.Add();
        }
      }
    }

  // Final labels: roots numbered in increasing order, which is the raster order of the
  // components' first voxels; every other label's parent is smaller and already numbered.
  std::vector<std::int64_t> final_label(sets.size(), 0);
  std::int64_t count = 0;
  for (std::size_t label = 1; label < sets.size(); ++label) {
    const L parent = sets.parent(label);
    final_label[label] = parent == label ? ++count : final_label[parent];
  }

  Components result{LabelMap(s), count, std::vector<std::int64_t>(static_cast<std::size_t>(count), 0)};
  std::int64_t* labels = result.labels.data();
  for (std::int64_t z = 0; z < s.depths; ++z)
    for (std::int64_t y = 0; y < s.rows; ++y) {
      const L* src = p + (z + 1) * pp + (y + 1) * pc + 1;
      std::int64_t* dst = labels + (z * s.rows + y) * s.cols;
      for (std::int64_t x = 0; x < s.cols; ++x) {
        const std::int64_t label = final_label[src[x]];
        dst[x] = label;
        if (label) ++result.areas[label - 1];
      }
    }
  return result;
}

}  // namespace

Components LabelComponents(const BinaryMap& map, Connectivity connectivity) {
  // 32-bit provisional labels when every voxel could have its own, 64-bit beyond.
  const Shape s = map.shape();
  if (s.size() == 0) return Components{LabelMap(s), 0, {}};
  if ((s.depths + 1) * (s.rows + 2) * (s.cols + 2) < std::numeric_limits<std::uint32_t>::max())
    return Label<std::uint32_t>(map, connectivity);
  return Label<std::uint64_t>(map, connectivity);
}

}  // namespace glia

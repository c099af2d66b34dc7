#include "path/tree_map.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace glia::connection {

TreeMap::TreeMap(const LabelMap& labels) : shape_(labels.shape()) {
  for (std::int64_t i = 0, n = labels.size(); i < n; ++i)
    if (labels[i] != 0) labels_[i] = labels[i];
}

TreeMap TreeMap::OfSomas(const SomaList& somas, const Shape& shape) {
  TreeMap trees(somas.empty() ? shape : somas.front()->image_shape);
  const auto write = [&trees](const auto& voxels, std::int64_t uid) {
    for (const Voxel v : voxels) {
      if (!trees.shape_.contains(v))
        throw std::out_of_range("TreeMap: voxel " + VoxelText(v) + " of component " +
                                std::to_string(uid) + " lies outside the map of shape " +
                                trees.shape_.str());
      trees.Set(trees.shape_.index(v), uid);
    }
  };
  const auto write_paths = [&write](const GlialComponent& record, std::int64_t uid) {
    for (const auto& [extension_uid, interior] : record.connection_path)
      if (interior) write(*interior, uid);
  };
  for (const auto& soma : somas) {
    write(soma->sites, soma->uid);
    write_paths(*soma, soma->uid);
    for (const GlialComponent* extension : soma->Extensions()) {
      write_paths(*extension, soma->uid);
      write(extension->sites, soma->uid);
    }
  }
  return trees;
}

std::vector<std::pair<std::int64_t, std::int64_t>> TreeMap::Sorted() const {
  std::vector<std::pair<std::int64_t, std::int64_t>> sorted(labels_.begin(), labels_.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

LabelMap TreeMap::Whole() const {
  LabelMap whole(shape_, 0);
  for (const auto& [i, label] : labels_) whole[i] = label;
  return whole;
}

}  // namespace glia::connection

// A crowded scene for the connection phases: small box somas, random walks as extensions that
// keep off each other, branches continued by others whose end lies within 24 voxels, and
// random intensities. Candidates crowd: one extension near two somas, chains of attachments
// within a pass, search windows that overlap, and partners attached beside other searches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "extension/extension.hpp"
#include "extension/junction_split.hpp"
#include "platform/core/volume.hpp"

namespace glia::testing_support {

struct CrowdedScene {
  Volume<std::uint8_t> image;
  LabelMap soma_labels, extension_labels;
  std::int64_t somas = 0, extensions = 0;
  std::vector<extension::Continuation> continuations;
};

inline CrowdedScene Crowded(std::uint32_t seed, const Shape& s, int somas, int extensions) {
  std::mt19937 random(seed);
  const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
  };
  CrowdedScene scene;
  scene.image = Volume<std::uint8_t>(s);
  for (std::int64_t i = 0; i < s.size(); ++i)
    scene.image[i] = static_cast<std::uint8_t>(uniform(0, 255));
  scene.soma_labels = LabelMap(s, 0);
  scene.extension_labels = LabelMap(s, 0);
  const std::int64_t soma_depths = std::min<std::int64_t>(2, s.depths);
  for (int k = 1; k <= somas; ++k) {
    const Voxel at{uniform(0, s.depths - soma_depths), uniform(0, s.rows - 3),
                   uniform(0, s.cols - 3)};
    for (std::int64_t d = 0; d < soma_depths; ++d)
      for (std::int64_t r = 0; r < 3; ++r)
        for (std::int64_t c = 0; c < 3; ++c)
          if (scene.soma_labels(at.d + d, at.r + r, at.c + c) == 0)
            scene.soma_labels(at.d + d, at.r + r, at.c + c) = k;
  }
  scene.somas = somas;
  const auto free_voxel = [&](const Voxel& v) {
    return s.contains(v) && scene.soma_labels(v) == 0 && scene.extension_labels(v) == 0;
  };
  std::int64_t uid = 0;
  for (int k = 0; k < extensions; ++k) {
    Voxel at{uniform(0, s.depths - 1), uniform(0, s.rows - 1), uniform(0, s.cols - 1)};
    if (!free_voxel(at)) continue;
    ++uid;
    scene.extension_labels(at) = uid;
    const std::int64_t steps = uniform(2, 12);
    for (std::int64_t step = 0; step < steps; ++step) {
      const Voxel next{at.d + uniform(-1, 1), at.r + uniform(-1, 1), at.c + uniform(-1, 1)};
      if (!free_voxel(next)) continue;
      scene.extension_labels(next) = uid;
      at = next;
    }
  }
  scene.extensions = uid;
  const ExtensionList records =
      Extension::AllFromMap(scene.extension_labels, Volume<float>(s, 1.0f), scene.extensions);
  for (const auto& a : records)
    for (const auto& b : records) {
      if (a->uid >= b->uid || a->end_points.empty() || b->end_points.empty()) continue;
      const Voxel end_a = a->end_points.back(), end_b = b->end_points.front();
      const double dd = double(end_a.d - end_b.d), dr = double(end_a.r - end_b.r),
                   dc = double(end_a.c - end_b.c);
      if (dd * dd + dr * dr + dc * dc <= 24.0 * 24.0 && uniform(0, 1) == 0)
        scene.continuations.push_back({a->uid, end_a, b->uid, end_b});
    }
  return scene;
}

}  // namespace glia::testing_support

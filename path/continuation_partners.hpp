// The branches that continue each other through a junction (the continuations of
// extension::SplitAtJunctions), indexed by branch: a branch that attaches brings its
// partners with it, so that a process keeps to one cell past a crossing.
#pragma once

#include <cstdint>
#include <vector>

#include "extension/extension.hpp"
#include "extension/junction_split.hpp"
#include "platform/core/voxel.hpp"

namespace glia::connection {

// A partner of a branch, with its end next to the junction.
struct Partner {
  Extension* branch = nullptr;
  Voxel end;
};

class ContinuationPartners {
 public:
  // Labels k of `continuations` stand for extensions[k - 1]; labels outside are ignored.
  ContinuationPartners(const ExtensionList& extensions,
                       const std::vector<extension::Continuation>& continuations);

  // The partners of `branch` in continuation order.
  [[nodiscard]] const std::vector<Partner>& Of(const Extension& branch) const;

 private:
  std::vector<std::vector<Partner>> by_uid_;  // index: extension uid
};

}  // namespace glia::connection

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
struct partner_t {
  extension_t* branch = nullptr;
  Voxel end;
};

class continuation_partners_t {
 public:
  // Labels k of `continuations` stand for extensions[k - 1]; labels outside are ignored.
  continuation_partners_t(const extensions_t& extensions,
                          const std::vector<extension::continuation_t>& continuations);

  // The partners of `branch` in continuation order.
  [[nodiscard]] const std::vector<partner_t>& Of(const extension_t& branch) const;

 private:
  std::vector<std::vector<partner_t>> by_uid_;  // index: extension uid
};

}  // namespace glia::connection

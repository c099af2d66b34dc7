// What a neighbourhood kernel reads where its window reaches past the volume. Each kernel
// implements one rule and takes it as an argument, so that the rule shows at every call; a
// kernel given another rule than its own refuses it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace glia {

enum class EdgeRule {
  // Mirror with the edge sample repeated: before a b c ... the samples read c b a.
  MirrorEdgeRepeated,
  // Every position outside the volume reads 0.
  OutsideIsZero,
  // Every position outside the volume is background: in no map, connected to nothing.
  OutsideIsBackground,
  // Differences at the first and last sample of an axis are one-sided: that sample and its
  // one neighbour inside.
  OneSidedAtEnds,
};

[[nodiscard]] constexpr std::string_view EdgeRuleName(EdgeRule rule) {
  switch (rule) {
    case EdgeRule::MirrorEdgeRepeated:
      return "mirror with the edge repeated";
    case EdgeRule::OutsideIsZero:
      return "outside counts as zero";
    case EdgeRule::OutsideIsBackground:
      return "outside counts as background";
    case EdgeRule::OneSidedAtEnds:
      return "one-sided at the ends";
  }
  return "unknown";
}

// Throws std::invalid_argument naming `kernel` unless `given` is the rule it implements.
inline void RequireEdgeRule(EdgeRule given, EdgeRule implemented, std::string_view kernel) {
  if (given != implemented)
    throw std::invalid_argument(std::string(kernel) + " implements the edge rule \"" +
                                std::string(EdgeRuleName(implemented)) + "\", not \"" +
                                std::string(EdgeRuleName(given)) + "\"");
}

}  // namespace glia

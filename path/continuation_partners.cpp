#include "path/continuation_partners.hpp"

#include <algorithm>

namespace glia::connection {

ContinuationPartners::ContinuationPartners(
    const ExtensionList& extensions, const std::vector<extension::Continuation>& continuations) {
  std::int64_t largest_uid = 0;
  for (const auto& extension : extensions) largest_uid = std::max(largest_uid, extension->uid);
  by_uid_.resize(static_cast<std::size_t>(largest_uid + 1));
  const auto record = [&](std::int64_t label) {
    return label >= 1 && label <= std::int64_t(extensions.size())
               ? extensions[static_cast<std::size_t>(label - 1)].get()
               : nullptr;
  };
  for (const extension::Continuation& pair : continuations) {
    Extension* a = record(pair.a);
    Extension* b = record(pair.b);
    if (a == nullptr || b == nullptr || a == b) continue;
    by_uid_[static_cast<std::size_t>(a->uid)].push_back({b, pair.end_b});
    by_uid_[static_cast<std::size_t>(b->uid)].push_back({a, pair.end_a});
  }
}

const std::vector<Partner>& ContinuationPartners::Of(const Extension& branch) const {
  static const std::vector<Partner> none;
  const auto uid = static_cast<std::size_t>(branch.uid);
  return branch.uid >= 0 && uid < by_uid_.size() ? by_uid_[uid] : none;
}

}  // namespace glia::connection

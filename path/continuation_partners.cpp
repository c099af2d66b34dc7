#include "path/continuation_partners.hpp"

#include <algorithm>

namespace glia::connection {

continuation_partners_t::continuation_partners_t(
    const extensions_t& extensions, const std::vector<extension::continuation_t>& continuations) {
  std::int64_t largest_uid = 0;
  for (const auto& extension : extensions) largest_uid = std::max(largest_uid, extension->uid);
  by_uid_.resize(static_cast<std::size_t>(largest_uid + 1));
  const auto record = [&](std::int64_t label) {
    return label >= 1 && label <= std::int64_t(extensions.size())
               ? extensions[static_cast<std::size_t>(label - 1)].get()
               : nullptr;
  };
  for (const extension::continuation_t& pair : continuations) {
    extension_t* a = record(pair.a);
    extension_t* b = record(pair.b);
    if (a == nullptr || b == nullptr || a == b) continue;
    by_uid_[static_cast<std::size_t>(a->uid)].push_back({b, pair.end_b});
    by_uid_[static_cast<std::size_t>(b->uid)].push_back({a, pair.end_a});
  }
}

const std::vector<partner_t>& continuation_partners_t::Of(const extension_t& branch) const {
  static const std::vector<partner_t> none;
  const auto uid = static_cast<std::size_t>(branch.uid);
  return branch.uid >= 0 && uid < by_uid_.size() ? by_uid_[uid] : none;
}

}  // namespace glia::connection

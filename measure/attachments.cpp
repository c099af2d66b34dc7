#include "measure/attachments.hpp"

#include <stdexcept>
#include <string>

namespace glia::attachments {

std::size_t PositionOf(const ExtensionList& extensions, std::int64_t uid) {
  const auto fits = [&](std::size_t k) { return extensions[k]->uid == uid; };
  if (uid >= 1 && static_cast<std::size_t>(uid) <= extensions.size() &&
      fits(static_cast<std::size_t>(uid - 1)))
    return static_cast<std::size_t>(uid - 1);
  for (std::size_t k = 0; k < extensions.size(); ++k)
    if (fits(k)) return k;
  throw std::logic_error("no extension of uid " + std::to_string(uid) + " in the run");
}

std::vector<std::optional<AttachmentRecord>> ByExtension(
    const ExtensionList& extensions, const std::vector<AttachmentRecord>& made) {
  std::vector<std::optional<AttachmentRecord>> result(extensions.size());
  for (const AttachmentRecord& a : made) {
    const std::int64_t uid = a.extension->uid;
    const std::size_t k = PositionOf(extensions, uid);
    if (extensions[k].get() != a.extension)
      throw std::logic_error("extension " + std::to_string(uid) + " is not one of the run's");
    if (result[k])
      throw std::logic_error("extension " + std::to_string(uid) + " is attached twice");
    result[k] = a;
  }
  return result;
}

}  // namespace glia::attachments

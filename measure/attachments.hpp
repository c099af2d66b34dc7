// The attachments of a finished run by extension: the records the connection phases made
// (connection::AttachmentRecord), looked up by the position of each extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "extension/extension.hpp"
#include "path/connection.hpp"

namespace glia {

using AttachmentRecord = connection::AttachmentRecord;

namespace attachments {

// The position of the extension of `uid` in `extensions` (uid - 1 for the driver's records).
// Throws std::logic_error when there is none.
[[nodiscard]] std::size_t PositionOf(const ExtensionList& extensions, std::int64_t uid);

// One entry per extension of `extensions`, in their order: its record among `made`, absent
// for an unattached one. Throws std::logic_error for a record of an extension that is not
// in `extensions` or for an extension attached twice.
[[nodiscard]] std::vector<std::optional<AttachmentRecord>> ByExtension(
    const ExtensionList& extensions, const std::vector<AttachmentRecord>& made);

}  // namespace attachments
}  // namespace glia

// A path as messages name it: between single quotes, as it was given.
#pragma once

#include <filesystem>
#include <string>

namespace glia {

[[nodiscard]] inline std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace glia

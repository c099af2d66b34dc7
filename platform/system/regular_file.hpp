// The whole content of a file that must be a regular file: a folder, a pipe or a device in
// its place is refused by name, without reading from it or waiting on it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace glia {

// What a refused read says: what() is "'path': reason", reason() the part after the name
// ("it is a folder, not a file", "No such file or directory"), for messages that name the
// file their own way.
class unreadable_file_t : public std::runtime_error {
 public:
  unreadable_file_t(const std::filesystem::path& path, std::string reason);
  [[nodiscard]] const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Throws unreadable_file_t when `path` cannot be opened or read or is not a regular file.
[[nodiscard]] std::string RegularFileText(const std::filesystem::path& path);

}  // namespace glia

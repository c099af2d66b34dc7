// Input files that must be regular files: opened without blocking (a FIFO would wait for a
// writer), checked to be regular before a byte is read (a device such as /dev/zero never
// ends), and refused by their size before they are read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

namespace glia {

// What a refused read says: what() is "'path': reason", reason() the part after the name
// ("it is a folder, not a file", "No such file or directory"), for messages that name the
// file their own way.
class UnreadableFile : public std::runtime_error {
 public:
  UnreadableFile(const std::filesystem::path& path, std::string reason);
  [[nodiscard]] const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// An open regular file. Every failure throws UnreadableFile.
class RegularFile {
 public:
  // Refuses what cannot be opened (the system's reason) and what is not a regular file.
  explicit RegularFile(const std::filesystem::path& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  [[nodiscard]] std::uintmax_t size() const { return size_; }

  // Up to `count` bytes from `offset`, fewer at the end of the file.
  [[nodiscard]] std::string ReadAt(std::uintmax_t offset, std::size_t count) const;

  // The whole file; one larger than `max_bytes` is refused by its size before reading.
  [[nodiscard]] std::string ReadAll(std::uintmax_t max_bytes) const;

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
  std::uintmax_t size_ = 0;
};

// Whether `path` names a regular file that this process can open for reading.
[[nodiscard]] bool IsReadableRegularFile(const std::filesystem::path& path);

// The whole regular file `path` of at most `max_bytes`; throws as RegularFile does.
[[nodiscard]] std::string RegularFileText(
    const std::filesystem::path& path,
    std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());

}  // namespace glia

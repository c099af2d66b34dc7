#include "platform/system/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/system/quoted.hpp"

namespace glia {

UnreadableFile::UnreadableFile(const std::filesystem::path& path, std::string reason)
    : std::runtime_error(Quoted(path) + ": " + reason), reason_(std::move(reason)) {}

RegularFile::RegularFile(const std::filesystem::path& path) : path_(path) {
  // Without blocking: opening a FIFO for reading would wait for a writer.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor_ < 0) throw UnreadableFile(path, std::strerror(errno));
  struct stat status {};
  std::string refusal;
  if (::fstat(descriptor_, &status) != 0)
    refusal = std::strerror(errno);
  else if (S_ISDIR(status.st_mode))
    refusal = "it is a folder, not a file";
  else if (!S_ISREG(status.st_mode))
    refusal = "it is not a regular file (a device, a pipe or a socket)";
  if (!refusal.empty()) {
    ::close(descriptor_);
    throw UnreadableFile(path, refusal);
  }
  size_ = static_cast<std::uintmax_t>(status.st_size);
}

RegularFile::~RegularFile() { ::close(descriptor_); }

bool IsReadableRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && std::ifstream(path).is_open();
}

std::string RegularFile::ReadAt(std::uintmax_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got =
        ::pread(descriptor_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw UnreadableFile(path_, std::strerror(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::string RegularFile::ReadAll(std::uintmax_t max_bytes) const {
  if (size_ > max_bytes)
    throw UnreadableFile(path_, "it holds " + std::to_string(size_) + " bytes, more than the " +
                                    std::to_string(max_bytes) + " expected");
  // One byte more than the size tells a file that grew since it was opened.
  std::string bytes = ReadAt(0, static_cast<std::size_t>(size_) + 1);
  if (bytes.size() > size_) throw UnreadableFile(path_, "it grows while it is read");
  return bytes;
}

std::string RegularFileText(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  return RegularFile(path).ReadAll(max_bytes);
}

}  // namespace glia

#include "platform/system/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/system/quoted.hpp"

namespace glia {
namespace {

class descriptor_t {
 public:
  explicit descriptor_t(int fd) : fd_(fd) {}
  ~descriptor_t() {
    if (fd_ >= 0) ::close(fd_);
  }
  descriptor_t(const descriptor_t&) = delete;
  descriptor_t& operator=(const descriptor_t&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

unreadable_file_t::unreadable_file_t(const std::filesystem::path& path, std::string reason)
    : std::runtime_error(Quoted(path) + ": " + reason), reason_(std::move(reason)) {}

std::string RegularFileText(const std::filesystem::path& path) {
  // Without blocking: opening a FIFO for reading would wait for a writer.
  const descriptor_t file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) throw unreadable_file_t(path, std::strerror(errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw unreadable_file_t(path, std::strerror(errno));
  if (S_ISDIR(status.st_mode)) throw unreadable_file_t(path, "it is a folder, not a file");
  if (!S_ISREG(status.st_mode))
    throw unreadable_file_t(path, "it is not a regular file (a device, a pipe or a socket)");
  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw unreadable_file_t(path, std::strerror(errno));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace glia

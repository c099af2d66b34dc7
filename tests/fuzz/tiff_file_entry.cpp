#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/io/tiff_io.hpp"
#include "tests/fuzz/fuzz_entries.hpp"

namespace glia::fuzz {
namespace {

// Samples the harness lets the reader allocate; larger volumes a run refuses beforehand
// when they do not fit in memory.
constexpr std::int64_t max_sample_bytes_c = std::int64_t{64} << 20;

// A file in memory, reached through /proc/self/fd, rewritten for every input.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz.tif", 0)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  [[nodiscard]] std::string Holding(const std::uint8_t* data, std::size_t size) const {
    if (ftruncate(fd_, 0) != 0) throw std::runtime_error("ftruncate failed");
    for (std::size_t written = 0; written < size;) {
      const ssize_t n = pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
      if (n <= 0) throw std::runtime_error("pwrite failed");
      written += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd_);
  }

 private:
  int fd_;
};

}  // namespace

void TiffFile(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  const std::string path = file.Holding(data, size);
  try {
    const TiffShape header = ReadTiffShape(path);
    if (header.shape.size() * header.bytes_per_sample <= max_sample_bytes_c) {
      const TiffVolume read = ReadTiffVolume(path);
      if (ShapeOf(read.volume) != header.shape || read.pages != header.shape.depths)
        __builtin_trap();  // the headers and the pixels must tell the same shape
    }
  } catch (const std::runtime_error&) {
  }
  try {
    (void)ReadTiffCalibration(path);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace glia::fuzz

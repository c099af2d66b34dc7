#include "platform/system/mapped_memory.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace glia {

MappedFloatBuffer::MappedFloatBuffer(std::size_t count, Sharing sharing) : count_(count) {
  if (count == 0) return;
  if (count > SIZE_MAX / sizeof(float))
    throw std::length_error("mapped buffer of " + std::to_string(count) + " floats is too large");
  const int visibility = sharing == Sharing::shared_with_children ? MAP_SHARED : MAP_PRIVATE;
  void* mapping = mmap(nullptr, count * sizeof(float), PROT_READ | PROT_WRITE,
                       visibility | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED)
    throw std::system_error(errno, std::generic_category(),
                            "cannot map a buffer of " + std::to_string(count) + " floats");
  if (sharing == Sharing::private_to_process)
    madvise(mapping, count * sizeof(float), MADV_HUGEPAGE);  // a hint: failure is harmless
  data_ = static_cast<float*>(mapping);                      // anonymous mappings start zero-filled
}

MappedFloatBuffer::~MappedFloatBuffer() { Release(); }

MappedFloatBuffer::MappedFloatBuffer(MappedFloatBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}

MappedFloatBuffer& MappedFloatBuffer::operator=(MappedFloatBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

void MappedFloatBuffer::Release() noexcept {
  if (data_ != nullptr) munmap(data_, count_ * sizeof(float));
  data_ = nullptr;
  count_ = 0;
}

}  // namespace glia

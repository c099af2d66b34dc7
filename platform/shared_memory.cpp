#include "platform/shared_memory.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace glia {

SharedFloatBuffer::SharedFloatBuffer(std::size_t count) : count_(count) {
  if (count == 0) return;
  if (count > SIZE_MAX / sizeof(float))
    throw std::length_error("shared buffer of " + std::to_string(count) + " floats is too large");
  void* mapping = mmap(nullptr, count * sizeof(float), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED)
    throw std::system_error(errno, std::generic_category(),
                            "cannot map a shared buffer of " + std::to_string(count) + " floats");
  data_ = static_cast<float*>(mapping);  // anonymous mappings start zero-filled
}

SharedFloatBuffer::~SharedFloatBuffer() { Release(); }

SharedFloatBuffer::SharedFloatBuffer(SharedFloatBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}

SharedFloatBuffer& SharedFloatBuffer::operator=(SharedFloatBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

void SharedFloatBuffer::Release() noexcept {
  if (data_ != nullptr) munmap(data_, count_ * sizeof(float));
  data_ = nullptr;
  count_ = 0;
}

}  // namespace glia

// Memory shared with forked worker processes.
#pragma once

#include <cstddef>
#include <span>

namespace glia {

// A zero-initialised buffer of 32-bit floats in an anonymous shared mapping: a process
// forked after its creation writes into the same memory that the parent reads. Unmapped
// when the owner goes out of scope. Throws std::system_error when the mapping fails.
class SharedFloatBuffer {
 public:
  explicit SharedFloatBuffer(std::size_t count);
  ~SharedFloatBuffer();
  SharedFloatBuffer(SharedFloatBuffer&& other) noexcept;
  SharedFloatBuffer& operator=(SharedFloatBuffer&& other) noexcept;
  SharedFloatBuffer(const SharedFloatBuffer&) = delete;
  SharedFloatBuffer& operator=(const SharedFloatBuffer&) = delete;

  [[nodiscard]] std::span<float> values() { return {data_, count_}; }
  [[nodiscard]] std::span<const float> values() const { return {data_, count_}; }

 private:
  void Release() noexcept;

  float* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace glia

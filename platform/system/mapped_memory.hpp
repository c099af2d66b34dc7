// Large float arrays in anonymous memory mappings.
#pragma once

#include <cstddef>
#include <span>

namespace glia {

// A zero-initialised array of 32-bit floats in an anonymous mapping, unmapped when the
// owner goes out of scope. A shared one is the same memory in processes forked after its
// creation (workers write, the parent reads); a private one is backed by huge pages where
// the system allows, which saves most page faults of a large array written once.
// Throws std::system_error when the mapping fails.
class MappedFloatBuffer {
 public:
  enum class Sharing { private_to_process, shared_with_children };

  MappedFloatBuffer(std::size_t count, Sharing sharing);
  ~MappedFloatBuffer();
  MappedFloatBuffer(MappedFloatBuffer&& other) noexcept;
  MappedFloatBuffer& operator=(MappedFloatBuffer&& other) noexcept;
  MappedFloatBuffer(const MappedFloatBuffer&) = delete;
  MappedFloatBuffer& operator=(const MappedFloatBuffer&) = delete;

  [[nodiscard]] float* data() { return data_; }
  [[nodiscard]] const float* data() const { return data_; }
  [[nodiscard]] std::span<float> values() { return {data_, count_}; }
  [[nodiscard]] std::span<const float> values() const { return {data_, count_}; }

 private:
  void Release() noexcept;

  float* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace glia

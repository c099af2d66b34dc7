// Storage of a volume's voxels. Blocks of 4 MiB or more are anonymous memory mappings aligned
// to 2 MiB and marked for transparent huge pages: they arrive zero-filled from the system, so
// a volume filled with zeros costs nothing until a voxel is written, and each page is then
// faulted in by the thread that first writes it (one fault per 2 MiB where the system gives
// huge pages, else per 4 KiB). Smaller blocks come from the heap.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace glia {

template <class T>
class VolumeStorage {
  static_assert(std::is_trivially_copyable_v<T>, "voxels are plain values");

 public:
  static constexpr std::size_t huge_page = std::size_t{2} << 20;
  static constexpr std::size_t smallest_mapped_block = 2 * huge_page;

  VolumeStorage() = default;
  VolumeStorage(std::size_t count, T fill) : VolumeStorage(count) {
    if (!mapped_ || !IsZero(fill)) std::fill(data_, data_ + count_, fill);
  }
  VolumeStorage(const VolumeStorage& other) : VolumeStorage(other.count_) {
    if (count_ > 0) std::memcpy(data_, other.data_, count_ * sizeof(T));
  }
  VolumeStorage(VolumeStorage&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        count_(std::exchange(other.count_, 0)),
        mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
        mapped_(std::exchange(other.mapped_, nullptr)) {}
  // Copying into storage of the same size reuses it (no new pages to fault in).
  VolumeStorage& operator=(const VolumeStorage& other) {
    if (this == &other) return *this;
    if (count_ == other.count_) {
      if (count_ > 0) std::memcpy(data_, other.data_, count_ * sizeof(T));
      return *this;
    }
    VolumeStorage copy(other);
    swap(copy);
    return *this;
  }
  VolumeStorage& operator=(VolumeStorage&& other) noexcept {
    VolumeStorage taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~VolumeStorage() { Release(); }

  void swap(VolumeStorage& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(mapped_bytes_, other.mapped_bytes_);
    std::swap(mapped_, other.mapped_);
  }

  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] T* data() { return data_; }
  [[nodiscard]] const T* data() const { return data_; }
  [[nodiscard]] T* begin() { return data_; }
  [[nodiscard]] T* end() { return data_ + count_; }
  [[nodiscard]] const T* begin() const { return data_; }
  [[nodiscard]] const T* end() const { return data_ + count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  operator std::span<T>() { return {data_, count_}; }
  operator std::span<const T>() const { return {data_, count_}; }

  friend bool operator==(const VolumeStorage& a, const VolumeStorage& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  explicit VolumeStorage(std::size_t count) : count_(count) {
    if (count == 0) return;
    if (count > static_cast<std::size_t>(-1) / sizeof(T) - huge_page)
      throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < smallest_mapped_block) {
      data_ = static_cast<T*>(::operator new(bytes));
      return;
    }
    // Map a huge page more than needed, then give back the ends around an aligned block.
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* raw = mmap(nullptr, rounded + huge_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = start + rounded + huge_page - (aligned + rounded);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    mapped_ = reinterpret_cast<void*>(aligned);
    mapped_bytes_ = rounded;
    madvise(mapped_, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    data_ = static_cast<T*>(mapped_);
  }

  static bool IsZero(const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return std::all_of(bytes, bytes + sizeof(T), [](unsigned char b) { return b == 0; });
  }

  void Release() noexcept {
    if (mapped_ != nullptr)
      munmap(mapped_, mapped_bytes_);
    else
      ::operator delete(data_);
    data_ = nullptr;
    mapped_ = nullptr;
    count_ = mapped_bytes_ = 0;
  }

  T* data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t mapped_bytes_ = 0;
  void* mapped_ = nullptr;
};

}  // namespace glia

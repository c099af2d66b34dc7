// Allocator for volume storage: blocks of 4 MiB or more are aligned to 2 MiB and marked for
// transparent huge pages, so that first touching a fresh volume costs one page fault per
// 2 MiB instead of one per 4 KiB (most of the time of a pass that writes a new volume once).
// Where the system gives no huge pages the advice is ignored and ordinary pages are used.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace glia {

template <class T>
struct LargePageAllocator {
  using value_type = T;

  static constexpr std::size_t huge_page = std::size_t{2} << 20;
  static constexpr std::size_t smallest_large_block = 2 * huge_page;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < smallest_large_block) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* block = std::aligned_alloc(huge_page, rounded);
    if (block == nullptr) throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t n) noexcept {
    if (n * sizeof(T) < smallest_large_block)
      ::operator delete(block);
    else
      std::free(block);
  }

  template <class U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace glia

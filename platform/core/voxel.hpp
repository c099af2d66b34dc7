// Voxel positions: one voxel as a fixed (depth, row, column) triple, and a list of voxels held
// as three coordinate arrays (all depths, all rows, all columns), the form in which a
// component's voxels are written to or read from a volume at once.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace glia {

// One voxel. Planar data uses depth 0.
struct Voxel {
  std::int64_t d = 0;
  std::int64_t r = 0;
  std::int64_t c = 0;

  // Raster order: depth, then row, then column.
  friend auto operator<=>(const Voxel&, const Voxel&) = default;
};

// "(d, r, c)", as messages print a voxel.
[[nodiscard]] inline std::string VoxelText(const Voxel& v) {
  return "(" + std::to_string(v.d) + ", " + std::to_string(v.r) + ", " + std::to_string(v.c) + ")";
}

// Voxels in a given order, one coordinate array per axis.
class VoxelList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Voxel;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Voxel;

    const_iterator() = default;
    const_iterator(const VoxelList* list, std::size_t k) : list_(list), k_(k) {}
    Voxel operator*() const { return (*list_)[k_]; }
    Voxel operator[](difference_type n) const { return (*list_)[k_ + n]; }
    const_iterator& operator++() { return ++k_, *this; }
    const_iterator operator++(int) { return {list_, k_++}; }
    const_iterator& operator--() { return --k_, *this; }
    const_iterator operator--(int) { return {list_, k_--}; }
    const_iterator& operator+=(difference_type n) { return k_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return k_ -= n, *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.k_) - static_cast<difference_type>(b.k_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.k_ == b.k_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.k_ <=> b.k_;
    }

   private:
    const VoxelList* list_ = nullptr;
    std::size_t k_ = 0;
  };

  VoxelList() = default;
  VoxelList(std::initializer_list<Voxel> voxels) {
    reserve(voxels.size());
    for (const Voxel& v : voxels) push_back(v);
  }
  template <class It>
  VoxelList(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }

  [[nodiscard]] std::size_t size() const { return d_.size(); }
  [[nodiscard]] bool empty() const { return d_.empty(); }
  [[nodiscard]] Voxel operator[](std::size_t k) const { return {d_[k], r_[k], c_[k]}; }
  [[nodiscard]] Voxel front() const { return (*this)[0]; }
  [[nodiscard]] Voxel back() const { return (*this)[size() - 1]; }
  [[nodiscard]] const_iterator begin() const { return {this, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, size()}; }

  // The coordinate arrays, each of size().
  [[nodiscard]] const std::vector<std::int64_t>& depths() const { return d_; }
  [[nodiscard]] const std::vector<std::int64_t>& rows() const { return r_; }
  [[nodiscard]] const std::vector<std::int64_t>& cols() const { return c_; }

  void push_back(const Voxel& v) {
    d_.push_back(v.d);
    r_.push_back(v.r);
    c_.push_back(v.c);
  }
  void reserve(std::size_t n) {
    d_.reserve(n);
    r_.reserve(n);
    c_.reserve(n);
  }
  void clear() {
    d_.clear();
    r_.clear();
    c_.clear();
  }

  friend bool operator==(const VoxelList&, const VoxelList&) = default;

 private:
  std::vector<std::int64_t> d_, r_, c_;
};

}  // namespace glia

// A three-dimensional array indexed (depth, row, column) with contiguous
// raster-order storage: column fastest, depth slowest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/volume_storage.hpp"
#include "platform/core/voxel.hpp"

namespace glia {

struct Shape {
  std::int64_t depths = 0;
  std::int64_t rows = 0;
  std::int64_t cols = 0;

  // Throws std::overflow_error when the count of voxels does not fit in 64 bits.
  [[nodiscard]] std::int64_t size() const {
    const std::optional<std::int64_t> count = VoxelCount();
    if (!count)
      throw std::overflow_error("the volume shape " + str() +
                                " holds more voxels than 64 bits count");
    return *count;
  }
  // Absent when the product of the extents overflows.
  [[nodiscard]] std::optional<std::int64_t> VoxelCount() const {
    std::int64_t count = 0;
    if (__builtin_mul_overflow(depths, rows, &count) || __builtin_mul_overflow(count, cols, &count))
      return std::nullopt;
    return count;
  }
  [[nodiscard]] std::int64_t plane() const { return rows * cols; }
  [[nodiscard]] bool contains(std::int64_t d, std::int64_t r, std::int64_t c) const {
    return d >= 0 && d < depths && r >= 0 && r < rows && c >= 0 && c < cols;
  }
  [[nodiscard]] bool contains(const Voxel& v) const { return contains(v.d, v.r, v.c); }
  [[nodiscard]] std::int64_t index(std::int64_t d, std::int64_t r, std::int64_t c) const {
    return (d * rows + r) * cols + c;
  }
  [[nodiscard]] std::int64_t index(const Voxel& v) const { return index(v.d, v.r, v.c); }
  [[nodiscard]] std::string str() const {
    return std::to_string(depths) + " x " + std::to_string(rows) + " x " + std::to_string(cols);
  }
  friend bool operator==(const Shape&, const Shape&) = default;
};

template <class T>
class Volume {
 public:
  using value_type = T;

  Volume() = default;
  explicit Volume(Shape shape, T fill = T{})
      : shape_(shape), data_(static_cast<std::size_t>(checked_size(shape)), fill) {}

  [[nodiscard]] const Shape& shape() const { return shape_; }
  [[nodiscard]] std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
  [[nodiscard]] bool empty() const { return data_.empty(); }

  [[nodiscard]] T* data() { return data_.data(); }
  [[nodiscard]] const T* data() const { return data_.data(); }
  [[nodiscard]] std::span<T> values() { return data_; }
  [[nodiscard]] std::span<const T> values() const { return data_; }

  T& operator[](std::int64_t i) { return data_[static_cast<std::size_t>(i)]; }
  const T& operator[](std::int64_t i) const { return data_[static_cast<std::size_t>(i)]; }
  T& operator()(std::int64_t d, std::int64_t r, std::int64_t c) {
    return (*this)[shape_.index(d, r, c)];
  }
  const T& operator()(std::int64_t d, std::int64_t r, std::int64_t c) const {
    return (*this)[shape_.index(d, r, c)];
  }
  T& operator()(const Voxel& v) { return (*this)[shape_.index(v)]; }
  const T& operator()(const Voxel& v) const { return (*this)[shape_.index(v)]; }

  void fill(T value) { std::fill(data_.begin(), data_.end(), value); }

  friend bool operator==(const Volume&, const Volume&) = default;

 private:
  static std::int64_t checked_size(Shape s) {
    if (s.depths < 0 || s.rows < 0 || s.cols < 0)
      throw std::invalid_argument("negative volume shape " + s.str());
    return s.size();
  }

  Shape shape_;
  VolumeStorage<T> data_;
};

// Element-wise conversion to another element type (static_cast per voxel).
template <class To, class From>
[[nodiscard]] Volume<To> Converted(const Volume<From>& in) {
  Volume<To> out(in.shape());
  const From* src = in.data();
  To* dst = out.data();
  for (std::int64_t i = 0, n = in.size(); i < n; ++i) dst[i] = static_cast<To>(src[i]);
  return out;
}

// A volume of any element type a TIFF file may hold.
using AnyVolume =
    std::variant<Volume<std::uint8_t>, Volume<std::int8_t>, Volume<std::uint16_t>,
                 Volume<std::int16_t>, Volume<std::uint32_t>, Volume<std::int32_t>,
                 Volume<std::uint64_t>, Volume<std::int64_t>, Volume<float>, Volume<double>>;

[[nodiscard]] inline const Shape& ShapeOf(const AnyVolume& v) {
  return std::visit([](const auto& vol) -> const Shape& { return vol.shape(); }, v);
}

// Binary maps hold 0 or 1 as 8-bit signed integers; label maps are 64-bit signed.
using BinaryMap = Volume<std::int8_t>;
using LabelMap = Volume<std::int64_t>;

}  // namespace glia

// A window on voxels held elsewhere: its shape, the strides between neighbours along each
// axis (in elements) and its origin, the position of its first voxel in the analysed volume.
// A view of T reads and writes; a view of const T only reads. It owns nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "platform/core/block.hpp"
#include "platform/core/volume.hpp"

namespace glia {

using Origin = std::array<std::int64_t, 3>;  // depth, row, column in the analysed volume

template <class T>
class VolumeView {
 public:
  using value_type = std::remove_const_t<T>;

  VolumeView() = default;
  VolumeView(T* data, Shape shape, std::array<std::int64_t, 3> strides, Origin origin)
      : data_(data), shape_(shape), strides_(strides), origin_(origin) {}
  // All of `volume`, whose first voxel lies at `origin`.
  VolumeView(Volume<value_type>& volume, Origin origin = {}) requires(!std::is_const_v<T>)
      : VolumeView(volume.data(), volume.shape(), ContiguousStrides(volume.shape()), origin) {}
  VolumeView(const Volume<value_type>& volume, Origin origin = {}) requires std::is_const_v<T>
      : VolumeView(volume.data(), volume.shape(), ContiguousStrides(volume.shape()), origin) {}
  // A read-only view of a writable one.
  VolumeView(const VolumeView<value_type>& other) requires std::is_const_v<T>
      : VolumeView(other.data(), other.shape(), other.strides(), other.origin()) {}

  [[nodiscard]] T* data() const { return data_; }
  [[nodiscard]] const Shape& shape() const { return shape_; }
  [[nodiscard]] const std::array<std::int64_t, 3>& strides() const { return strides_; }
  [[nodiscard]] const Origin& origin() const { return origin_; }
  [[nodiscard]] std::int64_t size() const { return shape_.size(); }
  // The voxels it covers, in the coordinates of the analysed volume.
  [[nodiscard]] Block block() const {
    return {origin_,
            {origin_[0] + shape_.depths, origin_[1] + shape_.rows, origin_[2] + shape_.cols}};
  }
  // Raster order without gaps: a kernel may then walk data() as a volume's.
  [[nodiscard]] bool contiguous() const { return strides_ == ContiguousStrides(shape_); }
  // Each row's voxels side by side: a kernel may walk a row from &(*this)(d, r, 0).
  [[nodiscard]] bool rows_contiguous() const { return strides_[2] == 1; }

  // The voxel at (d, r, c) of the view, counted from its first voxel.
  T& operator()(std::int64_t d, std::int64_t r, std::int64_t c) const {
    return data_[d * strides_[0] + r * strides_[1] + c * strides_[2]];
  }
  // The part of the view over `part`, given in the coordinates of the analysed volume and
  // inside block().
  [[nodiscard]] VolumeView Part(const Block& part) const {
    return {&(*this)(part.start[0] - origin_[0], part.start[1] - origin_[1],
                     part.start[2] - origin_[2]),
            part.shape(), strides_, part.start};
  }

  [[nodiscard]] static std::array<std::int64_t, 3> ContiguousStrides(const Shape& s) {
    return {s.rows * s.cols, s.cols, 1};
  }

 private:
  T* data_ = nullptr;
  Shape shape_;
  std::array<std::int64_t, 3> strides_{};
  Origin origin_{};
};

// The voxels of a view copied into a volume of their own, a row at a time.
template <class T>
[[nodiscard]] Volume<std::remove_const_t<T>> Copied(const VolumeView<T>& view) {
  Volume<std::remove_const_t<T>> out(view.shape());
  const Shape& s = view.shape();
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r) {
      auto* target = s.cols > 0 ? &out(d, r, 0) : nullptr;
      if (view.rows_contiguous()) {
        std::copy(&view(d, r, 0), &view(d, r, 0) + s.cols, target);
        continue;
      }
      for (std::int64_t c = 0; c < s.cols; ++c) target[c] = view(d, r, c);
    }
  return out;
}

}  // namespace glia

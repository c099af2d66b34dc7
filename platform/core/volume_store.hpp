// Where a stage reads its input volume and writes its output, block by block, in the
// coordinates of the analysed volume. The in-memory store holds the whole volume as its one
// block: reading a block of it gives a view into it, without a copy.
#pragma once

#include <stdexcept>
#include <utility>

#include "platform/core/block.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/volume_view.hpp"

namespace glia {

template <class T>
class VolumeStore {
 public:
  virtual ~VolumeStore() = default;
  // The shape of the analysed volume the store covers.
  [[nodiscard]] virtual Shape shape() const = 0;
  // The voxels of `block`, copied into `out` (resized to the block's shape).
  virtual void Read(const Block& block, Volume<T>& out) const = 0;
  // Sets the voxels of `values.block()` to those of `values`.
  virtual void Write(const VolumeView<const T>& values) = 0;
};

template <class T>
class InMemoryStore final : public VolumeStore<T> {
 public:
  InMemoryStore() = default;
  explicit InMemoryStore(Volume<T> whole) : whole_(std::move(whole)) {}

  [[nodiscard]] Shape shape() const override { return whole_.shape(); }
  void Read(const Block& block, Volume<T>& out) const override { out = Copied(View(block)); }
  void Write(const VolumeView<const T>& values) override {
    const VolumeView<T> target = View(values.block());
    const Shape& s = values.shape();
    for (std::int64_t d = 0; d < s.depths; ++d)
      for (std::int64_t r = 0; r < s.rows; ++r)
        for (std::int64_t c = 0; c < s.cols; ++c) target(d, r, c) = values(d, r, c);
  }

  // The voxels of `block` in place. Throws std::out_of_range naming the block and the shape
  // when it does not fit.
  [[nodiscard]] VolumeView<T> View(const Block& block) {
    Require(block);
    return VolumeView<T>(whole_).Part(block);
  }
  [[nodiscard]] VolumeView<const T> View(const Block& block) const {
    Require(block);
    return VolumeView<const T>(whole_).Part(block);
  }
  // The whole volume, for the kernels that take one.
  [[nodiscard]] Volume<T>& whole() { return whole_; }
  [[nodiscard]] const Volume<T>& whole() const { return whole_; }

 private:
  void Require(const Block& block) const {
    if (!block.FitsIn(whole_.shape()))
      throw std::out_of_range("the block " + block.str() +
                              " does not fit in the stored volume of " + whole_.shape().str());
  }

  Volume<T> whole_;
};

}  // namespace glia

#include "python/array_volume.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace glia::python {
namespace {

namespace py = pybind11;

std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
    text += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// The voxels of `block` of the array at `data` (strides in bytes), copied into a volume of T.
template <class T>
AnyVolume BlockCopy(const char* data, const std::array<py::ssize_t, 3>& strides,
                    const Block& block) {
  Volume<T> out(block.shape());
  const Shape& s = out.shape();
  T* target = out.data();
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r) {
      const char* row = data + (block.start[0] + d) * strides[0] +
                        (block.start[1] + r) * strides[1] + block.start[2] * strides[2];
      if (strides[2] == static_cast<py::ssize_t>(sizeof(T))) {
        std::memcpy(target, row, static_cast<std::size_t>(s.cols) * sizeof(T));
        target += s.cols;
      } else {
        for (std::int64_t c = 0; c < s.cols; ++c, ++target)
          std::memcpy(target, row + c * strides[2], sizeof(T));
      }
    }
  return out;
}

// The array's elements are T (in native byte order).
template <class T>
bool Holds(const py::array& array) {
  return py::isinstance<py::array_t<T>>(array);
}

}  // namespace

ArrayVolumeView ArrayVolume(const py::array& given) {
  py::array array = given;
  if (array.ndim() != 3)
    throw std::invalid_argument("the volume array has " + std::to_string(array.ndim()) +
                                " dimension(s), shape " + ShapeText(array) +
                                "; a 3-D array (depths, rows, columns) is needed");
  const char kind = array.dtype().kind();
  if (kind != 'u' && kind != 'i' && kind != 'f')
    throw std::invalid_argument("the volume array holds " + std::string(py::str(array.dtype())) +
                                " values; integers of 8 to 64 bits, float32 or float64 are needed");
  if (array.dtype().byteorder() == '>')  // the analysis reads native values
    array = array.attr("astype")(array.dtype().attr("newbyteorder")("="));

  ArrayVolumeView volume;
  volume.shape = Shape{array.shape(0), array.shape(1), array.shape(2)};
  volume.bytes_per_sample = static_cast<int>(array.itemsize());
  const std::array<py::ssize_t, 3> strides{array.strides(0), array.strides(1), array.strides(2)};
  const char* data = static_cast<const char*>(array.data());
  const auto with = [&](auto sample) -> std::function<AnyVolume(const Block&)> {
    using T = decltype(sample);
    return [=](const Block& block) { return BlockCopy<T>(data, strides, block); };
  };
  if (Holds<std::uint8_t>(array))
    volume.block_of = with(std::uint8_t{});
  else if (Holds<std::int8_t>(array))
    volume.block_of = with(std::int8_t{});
  else if (Holds<std::uint16_t>(array))
    volume.block_of = with(std::uint16_t{});
  else if (Holds<std::int16_t>(array))
    volume.block_of = with(std::int16_t{});
  else if (Holds<std::uint32_t>(array))
    volume.block_of = with(std::uint32_t{});
  else if (Holds<std::int32_t>(array))
    volume.block_of = with(std::int32_t{});
  else if (Holds<std::uint64_t>(array))
    volume.block_of = with(std::uint64_t{});
  else if (Holds<std::int64_t>(array))
    volume.block_of = with(std::int64_t{});
  else if (Holds<float>(array))
    volume.block_of = with(float{});
  else if (Holds<double>(array))
    volume.block_of = with(double{});
  else
    throw std::invalid_argument("the volume array holds " + std::string(py::str(array.dtype())) +
                                " values; integers of 8 to 64 bits, float32 or float64 are needed");
  volume.array = std::move(array);
  return volume;
}

}  // namespace glia::python

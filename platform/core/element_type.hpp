// The element types of AnyVolume, named and sized without a volume at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "platform/core/volume.hpp"

namespace glia {

// In the order of AnyVolume's alternatives.
enum class ElementType : std::uint8_t {
  uint8,
  int8,
  uint16,
  int16,
  uint32,
  int32,
  uint64,
  int64,
  float32,
  float64
};

[[nodiscard]] inline const char* NameOf(ElementType type) {
  constexpr const char* names[] = {"uint8", "int8",   "uint16", "int16",   "uint32",
                                   "int32", "uint64", "int64",  "float32", "float64"};
  return names[static_cast<std::size_t>(type)];
}

[[nodiscard]] inline int BytesOf(ElementType type) {
  constexpr int bytes[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
  return bytes[static_cast<std::size_t>(type)];
}

[[nodiscard]] inline ElementType ElementTypeOf(const AnyVolume& volume) {
  return static_cast<ElementType>(volume.index());
}

namespace detail {
template <class T, std::size_t I = 0>
constexpr std::size_t AlternativeOf() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, AnyVolume>, Volume<T>>)
    return I;
  else
    return AlternativeOf<T, I + 1>();
}

template <std::size_t I = 0>
AnyVolume AllocatedVolume(std::size_t index, const Shape& shape) {
  if constexpr (I < std::variant_size_v<AnyVolume>) {
    if (index == I) return std::variant_alternative_t<I, AnyVolume>(shape);
    return AllocatedVolume<I + 1>(index, shape);
  } else {
    throw std::logic_error("AllocatedVolume: no such element type");
  }
}
}  // namespace detail

template <class T>
[[nodiscard]] constexpr ElementType ElementTypeFor() {
  return static_cast<ElementType>(detail::AlternativeOf<T>());
}

// A zero-filled volume of `shape` holding elements of `type`.
[[nodiscard]] inline AnyVolume AllocatedVolume(ElementType type, const Shape& shape) {
  return detail::AllocatedVolume(static_cast<std::size_t>(type), shape);
}

}  // namespace glia

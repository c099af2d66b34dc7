// The exact percentile of clip_percentile over a volume read in pieces, without holding its
// values: a select over the bits of each value's order key, 16 bits per read, from the top.
// Each read counts, among the values whose key starts with the bits chosen so far, how many
// fall on each value of the next bits; the counts of the pieces add up, and the bin that holds
// the wanted rank gives the next bits. 8- and 16-bit values take one read, 32-bit two, 64-bit
// four. Not-a-number takes no part; zeros of both signs share a key, and the clip value of
// such a rank is +0.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/volume.hpp"

namespace glia::chunked {

// Bits of the order key of T.
template <class T>
inline constexpr int key_bits_c = 8 * sizeof(T);

// Reads (levels) of the select for values of `bits` bits.
[[nodiscard]] constexpr int SelectLevels(int bits) { return (bits + 15) / 16; }

// The key of `v` (not not-a-number): unsigned, in the order of the values.
template <class T>
[[nodiscard]] std::uint64_t KeyOf(T v) {
  constexpr int bits = key_bits_c<T>;
  constexpr std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  if constexpr (std::is_floating_point_v<T>) {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    const auto raw = static_cast<std::uint64_t>(std::bit_cast<Bits>(v == T(0) ? T(0) : v));
    return (raw & sign) ? (~raw & (sign | (sign - 1))) : (raw | sign);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v)) ^ sign;
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

// The value of a key.
template <class T>
[[nodiscard]] T ValueOfKey(std::uint64_t key) {
  constexpr int bits = key_bits_c<T>;
  constexpr std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  if constexpr (std::is_floating_point_v<T>) {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    const std::uint64_t raw = (key & sign) ? (key & ~sign) : (~key & (sign | (sign - 1)));
    return std::bit_cast<T>(static_cast<Bits>(raw));
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(key ^ sign));
  } else {
    return static_cast<T>(key);
  }
}

// Where the select stands before a read: the bits chosen (the top `level` x 16 of the key) and
// the rank still wanted among the values that start with them.
struct SelectState {
  int level = 0;
  std::uint64_t prefix = 0;
  std::int64_t rank = 1;     // from 1
  std::int64_t counted = 0;  // values that are not not-a-number
  std::int64_t above = 0;    // values known to lie above the wanted one
  std::int64_t equal = 0;    // after the last read: the values equal to the wanted one
};

// The counts of one read: (bin, count) for every bin that some value falls on.
using BinCounts = std::vector<std::pair<std::uint32_t, std::int64_t>>;

// Adds to `counts` (dense, of 2^(bits of the level) bins) the values of `piece` that start with
// the state's prefix.
template <class T>
void CountLevel(const Volume<T>& piece, const SelectState& state,
                std::vector<std::int64_t>& counts) {
  constexpr int bits = key_bits_c<T>;
  const int low = std::max(0, bits - 16 * (state.level + 1));
  const int chosen = bits - 16 * state.level;  // bits not yet chosen, from the bottom
  const std::uint64_t mask = (std::uint64_t{1} << (chosen - low)) - 1;
  for (const T v : piece.values()) {
    if constexpr (std::is_floating_point_v<T>)
      if (v != v) continue;
    const std::uint64_t key = KeyOf(v);
    if (chosen < 64 && (key >> chosen) != state.prefix) continue;
    ++counts[static_cast<std::size_t>((key >> low) & mask)];
  }
}

// The bins of the level for values of `bits` bits.
[[nodiscard]] inline std::size_t BinsOfLevel(int bits, int level) {
  const int chosen = bits - 16 * level;
  return std::size_t{1} << (chosen - std::max(0, chosen - 16));
}

[[nodiscard]] BinCounts Sparse(const std::vector<std::int64_t>& counts);

// The state after a read whose merged counts are `counts` (dense), for values of `bits` bits.
// At level 0 the rank is formed from the percentile `p` and the count of values.
[[nodiscard]] SelectState Advanced(const SelectState& state,
                                   const std::vector<std::int64_t>& counts, int bits, double p);

}  // namespace glia::chunked

#include "results/projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>

#include "platform/system/parallel.hpp"

namespace glia::projection {
namespace {

constexpr char base64_c[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Of(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const std::uint32_t n = (std::uint32_t(bytes[k]) << 16) |
                            (k + 1 < bytes.size() ? std::uint32_t(bytes[k + 1]) << 8 : 0U) |
                            (k + 2 < bytes.size() ? std::uint32_t(bytes[k + 2]) : 0U);
    text += base64_c[(n >> 18) & 63];
    text += base64_c[(n >> 12) & 63];
    text += k + 1 < bytes.size() ? base64_c[(n >> 6) & 63] : '=';
    text += k + 2 < bytes.size() ? base64_c[n & 63] : '=';
  }
  return text;
}

}  // namespace

std::int64_t Factor(const Shape& shape) {
  const std::int64_t longest = std::max(shape.rows, shape.cols);
  return std::max<std::int64_t>(1, (longest + side_c - 1) / side_c);
}

projection_t Maximum(const AnyVolume& image, std::int64_t factor) {
  return std::visit(
      [&](const auto& typed) {
        const Shape s = typed.shape();
        const std::int64_t rows = (s.rows + factor - 1) / factor;
        const std::int64_t cols = (s.cols + factor - 1) / factor;
        // In the element type: a NaN never wins a comparison, so it never becomes a maximum.
        using T = typename std::decay_t<decltype(typed)>::value_type;
        const T lowest = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                              : std::numeric_limits<T>::lowest();
        std::vector<T> blocks(static_cast<std::size_t>(rows * cols), lowest);
        parallel::For(rows, 1, [&](std::int64_t first, std::int64_t last) {
          for (std::int64_t block_row = first; block_row < last; ++block_row) {
            T* out = &blocks[static_cast<std::size_t>(block_row * cols)];
            const std::int64_t r_end = std::min((block_row + 1) * factor, s.rows);
            for (std::int64_t d = 0; d < s.depths; ++d)
              for (std::int64_t r = block_row * factor; r < r_end; ++r) {
                const T* line = &typed(d, r, 0);
                if (factor == 1) {
                  for (std::int64_t c = 0; c < s.cols; ++c)
                    out[c] = line[c] > out[c] ? line[c] : out[c];
                  continue;
                }
                for (std::int64_t block_col = 0; block_col < cols; ++block_col) {
                  T best = out[block_col];
                  const std::int64_t c_end = std::min((block_col + 1) * factor, s.cols);
                  for (std::int64_t c = block_col * factor; c < c_end; ++c)
                    best = line[c] > best ? line[c] : best;
                  out[block_col] = best;
                }
              }
          }
        });
        const std::vector<double> top(blocks.begin(), blocks.end());  // -inf: all NaN
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const double v : top)
          if (std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
        std::vector<std::uint8_t> bytes(top.size(), 0);
        if (high > low)
          for (std::size_t k = 0; k < top.size(); ++k)
            if (std::isfinite(top[k]))
              bytes[k] =
                  static_cast<std::uint8_t>(std::lround(255.0 * (top[k] - low) / (high - low)));
        return projection_t{factor, rows, cols, low, high, std::move(bytes)};
      },
      image);
}

std::string Base64(const std::string& bytes) {
  return Base64Of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string Base64(const std::vector<std::uint8_t>& bytes) { return Base64Of(bytes); }

}  // namespace glia::projection

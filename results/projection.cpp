#include "results/projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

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

ProjectionBytes FromMaxima(const BlockMaxima& maxima) {
  const std::vector<double>& top = maxima.values();  // -inf: no value but NaN
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const double v : top)
    if (std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
  std::vector<std::uint8_t> bytes(top.size(), 0);
  if (high > low)
    for (std::size_t k = 0; k < top.size(); ++k)
      if (std::isfinite(top[k]))
        bytes[k] = static_cast<std::uint8_t>(std::lround(255.0 * (top[k] - low) / (high - low)));
  return ProjectionBytes{maxima.factor(), maxima.rows(), maxima.cols(), low, high,
                         std::move(bytes)};
}

ProjectionBytes Maximum(const AnyVolume& image, std::int64_t factor) {
  BlockMaxima maxima(ShapeOf(image), factor);
  maxima.Add(image, {0, 0, 0});
  return FromMaxima(maxima);
}

std::string Base64(const std::string& bytes) {
  return Base64Of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string Base64(const std::vector<std::uint8_t>& bytes) { return Base64Of(bytes); }

}  // namespace glia::projection

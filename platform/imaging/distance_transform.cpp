// Exact Euclidean distance transform with nearest features, separable in three passes
// (Meijster, Roerdink and Hesselink 2000; the same lower envelope of parabolas as Felzenszwalb
// and Huttenlocher), each carrying the flat index of the feature that gives the minimum.
//
// Pass 1, along columns: squared distance to the nearest feature of the same line. Passes 2
// (rows) and 3 (depths): for every line, the lower envelope of the parabolas
// (x - u)^2 + f(u) over its positions u that have a feature. All arithmetic is in 64-bit
// integers, so the squared distances are exact; the distances are their square roots.
//
// The passes carry one value per voxel: the squared distance and the feature index packed
// into one 64-bit integer when both fit (every realistic shape), which halves the memory
// traffic, or a pair of integers otherwise. Lines along rows and depths are strided, so they
// are gathered a tile of neighbouring lines at a time into a contiguous buffer. Rows follow
// columns plane by plane, while the plane is still in cache.
//
// Ties: pass 1 takes the feature on the left of equally near ones, the envelope keeps the
// earlier parabola where two are equal. Each pass thus prefers the smaller position along its
// axis, so the feature found is, of the nearest ones, the one of the smallest raster index.
#include "platform/imaging/distance_transform.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

// Squared distance and feature index in one integer: f in the high bits, index in the low.
struct PackedCarrier {
  using value = std::int64_t;
  int index_bits;
  static constexpr value kNone = std::numeric_limits<std::int64_t>::max();

  [[nodiscard]] value Make(std::int64_t f, std::int64_t index) const {
    return (f << index_bits) | index;
  }
  [[nodiscard]] std::int64_t F(value v) const { return v >> index_bits; }
  [[nodiscard]] std::int64_t Index(value v) const {
    return v & ((std::int64_t{1} << index_bits) - 1);
  }
};

// The same as a pair, for shapes whose squared distances and indices need over 62 bits.
struct WideCarrier {
  struct value {
    std::int64_t f, index;
    friend bool operator==(const value&, const value&) = default;
  };
  static constexpr value kNone{std::numeric_limits<std::int64_t>::max(), -1};

  [[nodiscard]] value Make(std::int64_t f, std::int64_t index) const { return {f, index}; }
  [[nodiscard]] std::int64_t F(value v) const { return v.f; }
  [[nodiscard]] std::int64_t Index(value v) const { return v.index; }
};

// Floor of a / b for b > 0 and |a| < 2^53. The double quotient is within half an ulp of a / b,
// which is either an integer (then exact) or at least 1 / b away from one, far more than the
// rounding error; so its floor is exact, and cheaper than an integer division.
std::int64_t FloorOfQuotient(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(a) / static_cast<double>(b)));
}

// Lower envelope of one line of carried values, replaced in place. Its buffers are kept from
// line to line.
template <class Carrier>
class LineEnvelope {
  using value = typename Carrier::value;

 public:
  LineEnvelope(const Carrier& carrier, std::int64_t n)
      : carrier_(carrier),
        site_(static_cast<std::size_t>(n)),
        start_(site_),
        f_(site_),
        carried_(static_cast<std::size_t>(n)) {}

  void Run(value* line, std::int64_t n) {
    std::int64_t top = -1;  // the last parabola of the envelope
    for (std::int64_t u = 0; u < n; ++u) {
      if (line[u] == Carrier::kNone) continue;
      const std::int64_t fu = carrier_.F(line[u]);
      // Drop the parabolas that u beats at the start of their interval.
      while (top >= 0 && Value(start_[top], top) > Square(start_[top] - u) + fu) --top;
      if (top < 0) {
        Push(++top, u, fu, line[u], 0);
      } else {
        // First x at which u is strictly better than the last parabola.
        const std::int64_t s = site_[top];
        const std::int64_t w = 1 + FloorOfQuotient(u * u - s * s + fu - f_[top], 2 * (u - s));
        if (w < n) Push(++top, u, fu, line[u], w);
      }
    }
    if (top < 0) return;  // no feature on this line: all stay kNone
    for (std::int64_t x = n - 1; x >= 0; --x) {
      line[x] = carrier_.Make(Value(x, top), carrier_.Index(carried_[top]));
      if (x == start_[top]) --top;
    }
  }

 private:
  static std::int64_t Square(std::int64_t x) { return x * x; }
  std::int64_t Value(std::int64_t x, std::int64_t k) const { return Square(x - site_[k]) + f_[k]; }
  void Push(std::int64_t k, std::int64_t u, std::int64_t fu, value carried, std::int64_t start) {
    site_[k] = u;
    f_[k] = fu;
    carried_[k] = carried;
    start_[k] = start;
  }

  Carrier carrier_;
  // Parabola k of the envelope: its position, the first x it owns, its f and carried value.
  std::vector<std::int64_t> site_, start_, f_;
  std::vector<value> carried_;
};

// Pass 1 on one contiguous line of `n` voxels starting at flat index `first`.
template <class Carrier>
void NearestOnLine(const Carrier& carrier, const std::int8_t* in, typename Carrier::value* line,
                   std::int64_t first, std::int64_t n) {
  std::int64_t last = -1;  // position of the last feature seen from the left
  for (std::int64_t x = 0; x < n; ++x) {
    if (in[x] != 0) last = x;
    line[x] = last >= 0 ? carrier.Make((x - last) * (x - last), first + last) : Carrier::kNone;
  }
  std::int64_t next = -1;  // from the right; a strictly nearer one replaces the left one
  for (std::int64_t x = n - 1; x >= 0; --x) {
    if (in[x] != 0) next = x;
    if (next < 0) continue;
    if (line[x] == Carrier::kNone || next - x < x - (carrier.Index(line[x]) - first))
      line[x] = carrier.Make((next - x) * (next - x), first + next);
  }
}

// Runs the envelope over `run_length` lines of length n whose elements lie `stride` apart and
// whose first elements are consecutive from `run_start`, a tile of lines at a time.
template <class Carrier>
void StridedPass(const Carrier& carrier, typename Carrier::value* values, std::int64_t n,
                 std::int64_t stride, std::int64_t run_start, std::int64_t run_length) {
  using value = typename Carrier::value;
  // As many lines per tile as fill about 256 KiB, so that each gather reads long contiguous
  // runs and the tile stays in cache. Lines in the tile are n + 8 elements apart, so that a
  // power-of-two n does not put all of them in one cache set.
  const std::int64_t tile = std::clamp<std::int64_t>((256 << 10) / (8 * n), 8, 1024);
  const std::int64_t ts = n + 8;
  LineEnvelope<Carrier> envelope(carrier, n);
  std::vector<value> buffer(static_cast<std::size_t>(tile * ts));
  for (std::int64_t t0 = 0; t0 < run_length; t0 += tile) {
    const std::int64_t width = std::min(tile, run_length - t0);
    value* const base = values + run_start + t0;
    for (std::int64_t x = 0; x < n; ++x) {
      const value* in = base + x * stride;
      for (std::int64_t t = 0; t < width; ++t) buffer[t * ts + x] = in[t];
    }
    for (std::int64_t t = 0; t < width; ++t) envelope.Run(&buffer[t * ts], n);
    for (std::int64_t x = 0; x < n; ++x) {
      value* out = base + x * stride;
      for (std::int64_t t = 0; t < width; ++t) out[t] = buffer[t * ts + x];
    }
  }
}

// All three passes over `values`, then the result unpacked. Planes (passes 1 and 2), runs
// of depth lines (pass 3) and voxels (unpacking) are split over the analysis threads: every
// line is transformed on its own, so the split changes nothing.
template <class Carrier>
void Transform(const Carrier& carrier, const BinaryMap& features, typename Carrier::value* values,
               NearestFeature& result) {
  const Shape s = features.shape();
  parallel::For(s.depths, 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t d = first; d < last; ++d) {
      for (std::int64_t line = d * s.rows; line < (d + 1) * s.rows; ++line)
        NearestOnLine(carrier, features.data() + line * s.cols, values + line * s.cols,
                      line * s.cols, s.cols);
      if (s.rows > 1) StridedPass(carrier, values, s.rows, s.cols, d * s.plane(), s.cols);
    }
  });
  if (s.depths > 1)
    parallel::For(s.plane(), 1024, [&](std::int64_t first, std::int64_t last) {
      StridedPass(carrier, values, s.depths, s.plane(), first, last - first);
    });

  double* distance = result.distance.data();
  std::int64_t* feature = result.feature.data();
  parallel::For(s.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) {
      const auto v = values[i];
      if (v == Carrier::kNone) {  // no feature at all
        distance[i] = std::numeric_limits<double>::infinity();
        feature[i] = -1;
      } else {
        distance[i] = std::sqrt(static_cast<double>(carrier.F(v)));
        feature[i] = carrier.Index(v);
      }
    }
  });
}

}  // namespace

NearestFeature EuclideanDistanceWithFeatures(const BinaryMap& features) {
  const Shape s = features.shape();
  // Every voxel of both is written by the unpacking.
  NearestFeature result{Volume<double>(s), Volume<std::int64_t>(s)};
  if (s.size() == 0) return result;

  const auto bits = [](std::int64_t x) {
    return static_cast<int>(std::bit_width(static_cast<std::uint64_t>(x)));
  };
  const std::int64_t largest_f =
      (s.depths - 1) * (s.depths - 1) + (s.rows - 1) * (s.rows - 1) + (s.cols - 1) * (s.cols - 1);
  const int index_bits = std::max(1, bits(s.size() - 1));
  if (bits(largest_f) + index_bits <= 62) {
    // Packed values live in the feature volume itself; the unpacking reads each before it
    // writes the same place.
    Transform(PackedCarrier{index_bits}, features, result.feature.data(), result);
  } else {
    std::vector<WideCarrier::value> values(static_cast<std::size_t>(s.size()));
    Transform(WideCarrier{}, features, values.data(), result);
  }
  return result;
}

}  // namespace glia

// Exact Euclidean distance transform with nearest features, separable in three passes
// (Meijster, Roerdink and Hesselink 2000; the same lower envelope of parabolas as Felzenszwalb
// and Huttenlocher), each carrying the flat index of the feature that gives the minimum.
//
// Pass 1, along columns: squared distance to the nearest feature of the same line. Passes 2
// (rows) and 3 (depths): for every line, the lower envelope of the parabolas
// (x - u)^2 + f(u) over its positions u of finite f. All arithmetic is in 64-bit integers, so
// the squared distances are exact; they are kept as doubles (exact below 2^53) in the result
// and turned into distances at the end. Lines along rows and depths are strided, so they are
// gathered a tile of neighbouring lines at a time into contiguous buffers.
//
// Ties: pass 1 takes the nearer feature on the left of equals, the envelope keeps the earlier
// parabola where two are equal; the result is deterministic.
#include "platform/distance_transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace glia {
namespace {

constexpr double kNone = std::numeric_limits<double>::infinity();

// Floor of a / b for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Lower envelope of one line: f (squared distances, kNone for no feature) and feature are
// read and replaced in place. The envelope's buffers are kept from line to line.
class LineEnvelope {
 public:
  explicit LineEnvelope(std::int64_t n)
      : site_(static_cast<std::size_t>(n)), start_(static_cast<std::size_t>(n)),
        f_(static_cast<std::size_t>(n)), feature_(static_cast<std::size_t>(n)) {}

  void Run(double* f, std::int64_t* feature, std::int64_t n) {
    std::int64_t top = -1;  // index of the last parabola of the envelope
    for (std::int64_t u = 0; u < n; ++u) {
      if (f[u] == kNone) continue;
      const std::int64_t fu = static_cast<std::int64_t>(f[u]);
      // Drop the parabolas that u beats at the start of their interval.
      while (top >= 0 && Value(start_[top], top) > Square(start_[top] - u) + fu) --top;
      if (top < 0) {
        Push(++top, u, fu, feature[u], 0);
      } else {
        // First x at which u is strictly better than the last parabola.
        const std::int64_t s = site_[top];
        const std::int64_t w = 1 + FloorDiv(u * u - s * s + fu - f_[top], 2 * (u - s));
        if (w < n) Push(++top, u, fu, feature[u], w);
      }
    }
    if (top < 0) return;  // no feature on this line: all stay kNone / -1
    for (std::int64_t x = n - 1; x >= 0; --x) {
      f[x] = static_cast<double>(Value(x, top));
      feature[x] = feature_[top];
      if (x == start_[top]) --top;
    }
  }

 private:
  static std::int64_t Square(std::int64_t x) { return x * x; }
  std::int64_t Value(std::int64_t x, std::int64_t k) const { return Square(x - site_[k]) + f_[k]; }
  void Push(std::int64_t k, std::int64_t u, std::int64_t fu, std::int64_t feature, std::int64_t start) {
    site_[k] = u;
    f_[k] = fu;
    feature_[k] = feature;
    start_[k] = start;
  }

  // Parabola k of the envelope: its position, its f, its feature, and the first x it owns.
  std::vector<std::int64_t> site_, start_, f_, feature_;
};

// Pass 1 on one contiguous line of `n` voxels starting at flat index `first`.
void NearestOnLine(const std::int8_t* in, double* f, std::int64_t* feature, std::int64_t first,
                   std::int64_t n) {
  std::int64_t last = -1;  // position of the last feature seen from the left
  for (std::int64_t x = 0; x < n; ++x) {
    if (in[x] != 0) last = x;
    if (last >= 0) {
      f[x] = static_cast<double>((x - last) * (x - last));
      feature[x] = first + last;
    } else {
      f[x] = kNone;
      feature[x] = -1;
    }
  }
  std::int64_t next = -1;  // from the right; a strictly nearer one replaces the left one
  for (std::int64_t x = n - 1; x >= 0; --x) {
    if (in[x] != 0) next = x;
    if (next >= 0 && (feature[x] < 0 || next - x < x - (feature[x] - first))) {
      f[x] = static_cast<double>((next - x) * (next - x));
      feature[x] = first + next;
    }
  }
}

// Runs the envelope over lines of length n whose elements lie `stride` apart. Neighbouring
// lines start at consecutive flat indices: `run_length` of them from each of
// `starts_of_contiguous_runs`. They are handled a tile at a time through contiguous buffers.
void StridedPass(double* f, std::int64_t* feature, std::int64_t n, std::int64_t stride,
                 const std::vector<std::int64_t>& starts_of_contiguous_runs,
                 std::int64_t run_length) {
  constexpr std::int64_t kTile = 16;
  LineEnvelope envelope(n);
  std::vector<double> f_tile(static_cast<std::size_t>(kTile * n));
  std::vector<std::int64_t> feature_tile(static_cast<std::size_t>(kTile * n));
  for (const std::int64_t run_start : starts_of_contiguous_runs)
    for (std::int64_t t0 = 0; t0 < run_length; t0 += kTile) {
      const std::int64_t width = std::min(kTile, run_length - t0);
      const std::int64_t base = run_start + t0;
      for (std::int64_t x = 0; x < n; ++x)
        for (std::int64_t t = 0; t < width; ++t) {
          f_tile[t * n + x] = f[base + x * stride + t];
          feature_tile[t * n + x] = feature[base + x * stride + t];
        }
      for (std::int64_t t = 0; t < width; ++t) envelope.Run(&f_tile[t * n], &feature_tile[t * n], n);
      for (std::int64_t x = 0; x < n; ++x)
        for (std::int64_t t = 0; t < width; ++t) {
          f[base + x * stride + t] = f_tile[t * n + x];
          feature[base + x * stride + t] = feature_tile[t * n + x];
        }
    }
}

}  // namespace

NearestFeature EuclideanDistanceWithFeatures(const BinaryMap& features) {
  const Shape s = features.shape();
  NearestFeature result{Volume<double>(s, kNone), Volume<std::int64_t>(s, -1)};
  if (s.size() == 0) return result;
  double* f = result.distance.data();
  std::int64_t* feature = result.feature.data();

  for (std::int64_t line = 0; line < s.depths * s.rows; ++line)
    NearestOnLine(features.data() + line * s.cols, f + line * s.cols, feature + line * s.cols,
                  line * s.cols, s.cols);

  if (s.rows > 1) {  // along rows: in each plane, the columns are contiguous runs
    std::vector<std::int64_t> plane_starts;
    for (std::int64_t d = 0; d < s.depths; ++d) plane_starts.push_back(d * s.plane());
    StridedPass(f, feature, s.rows, s.cols, plane_starts, s.cols);
  }
  if (s.depths > 1)  // along depths: a whole plane is one contiguous run
    StridedPass(f, feature, s.depths, s.plane(), {0}, s.plane());

  for (std::int64_t i = 0, n = s.size(); i < n; ++i) f[i] = std::sqrt(f[i]);
  return result;
}

}  // namespace glia

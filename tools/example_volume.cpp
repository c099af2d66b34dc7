#include "tools/example_volume.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace glia::example_volume {
namespace {

// The analyser drops the first 512 rows and columns; the cells go after them.
constexpr double kept_origin_c = 512.0;

// Intensities: somas well above the processes, so that the soma thresholds leave the
// processes out; everything well above the background, so that path costs stay small.
constexpr double background_c = 180.0;
constexpr double read_noise_c = 25.0;  // standard deviation of the noise at zero signal
constexpr double soma_edge_c = 0.08;   // softness of a soma's edge, in units of its radius
constexpr double min_tube_sigma_c = 0.55;
constexpr double blur_sigma_plane_c = 0.5;  // point-spread function across rows and columns
constexpr double blur_sigma_depth_c = 0.8;  // and along depth, where optics are blurrier

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
  std::int64_t Integer(std::int64_t low, std::int64_t high) {  // inclusive
    return low + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool Chance(double p) { return Uniform() < p; }
  // Approximately standard normal: the sum of four 16-bit uniforms, centred and scaled.
  float Normal() {
    const std::uint64_t x = Next();
    const auto sum =
        static_cast<float>((x & 0xFFFF) + ((x >> 16) & 0xFFFF) + ((x >> 32) & 0xFFFF) + (x >> 48));
    return (sum - 131070.0f) * (1.0f / 37837.23f);
  }

 private:
  std::uint64_t state_;
};

struct Point {
  double d = 0, r = 0, c = 0;
  Point operator+(const Point& o) const { return {d + o.d, r + o.r, c + o.c}; }
  Point operator-(const Point& o) const { return {d - o.d, r - o.r, c - o.c}; }
  Point operator*(double s) const { return {d * s, r * s, c * s}; }
};

// Where a cell's structure may go: rows and columns, and depths [1, depths - 2].
struct Region {
  double row0 = 0, row1 = 0, col0 = 0, col1 = 0;
  [[nodiscard]] bool empty() const { return row1 <= row0 || col1 <= col0; }
  [[nodiscard]] bool contains(const Point& p) const {
    return p.r >= row0 && p.r <= row1 && p.c >= col0 && p.c <= col1;
  }
};

struct PlacedSoma {
  Point centre;
  double radius_depth = 0, radius_a = 0, radius_b = 0, angle = 0, amplitude = 0;

  // The ellipsoidal radius of an offset from the centre: 1 on the nominal surface.
  [[nodiscard]] double Rho(const Point& offset) const {
    const double u = (offset.r * std::cos(angle) + offset.c * std::sin(angle)) / radius_a;
    const double v = (-offset.r * std::sin(angle) + offset.c * std::cos(angle)) / radius_b;
    const double w = offset.d / radius_depth;
    return std::sqrt(u * u + v * v + w * w);
  }
};

Point InPlaneDirection(double angle, double depth_component) {
  const double h = std::sqrt(1.0 - depth_component * depth_component);
  return {depth_component, h * std::cos(angle), h * std::sin(angle)};
}

// The noise-free signal, built by taking the maximum of overlapping structures.
class Canvas {
 public:
  explicit Canvas(Shape shape) : signal_(shape, 0.0f) {}

  [[nodiscard]] const Shape& shape() const { return signal_.shape(); }
  [[nodiscard]] Volume<float>& signal() { return signal_; }

  void Soma(const PlacedSoma& soma) {
    const double reach = 1.6 * std::max(soma.radius_a, soma.radius_b);
    const double reach_depth = 1.6 * soma.radius_depth;
    ForBox(soma.centre, reach_depth, reach, [&](std::int64_t d, std::int64_t r, std::int64_t c) {
      const double rho = soma.Rho(Point{double(d), double(r), double(c)} - soma.centre);
      return soma.amplitude / (1.0 + std::exp((rho - 1.0) / soma_edge_c));
    });
  }

  // A tube along `path` with a Gaussian cross-section, its brightness going linearly from
  // `amplitude0` to `amplitude1`.
  void Tube(const std::vector<Point>& path, double radius, double amplitude0, double amplitude1) {
    const double sigma = std::max(radius, min_tube_sigma_c);
    const double reach = 3.0 * sigma;
    const double step = 0.25;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      const Point from = path[i];
      const Point delta = path[i + 1] - from;
      const double length = std::sqrt(delta.d * delta.d + delta.r * delta.r + delta.c * delta.c);
      const int samples = std::max(1, static_cast<int>(std::ceil(length / step)));
      for (int s = 0; s < samples; ++s) {
        const double t = static_cast<double>(s) / samples;
        const Point p = from + delta * t;
        const double along = (static_cast<double>(i) + t) / static_cast<double>(path.size() - 1);
        const double amplitude = amplitude0 + (amplitude1 - amplitude0) * along;
        ForBox(p, reach, reach, [&](std::int64_t d, std::int64_t r, std::int64_t c) {
          const Point o = Point{double(d), double(r), double(c)} - p;
          return amplitude * std::exp(-(o.d * o.d + o.r * o.r + o.c * o.c) / (2.0 * sigma * sigma));
        });
      }
    }
  }

 private:
  template <class Value>
  void ForBox(const Point& centre, double reach_depth, double reach, Value value) {
    const Shape s = signal_.shape();
    const auto low = [](double x, double h) {
      return std::max<std::int64_t>(0, std::int64_t(std::ceil(x - h)));
    };
    const auto high = [](double x, double h, std::int64_t n) {
      return std::min<std::int64_t>(n - 1, std::int64_t(std::floor(x + h)));
    };
    for (std::int64_t d = low(centre.d, reach_depth); d <= high(centre.d, reach_depth, s.depths);
         ++d)
      for (std::int64_t r = low(centre.r, reach); r <= high(centre.r, reach, s.rows); ++r)
        for (std::int64_t c = low(centre.c, reach); c <= high(centre.c, reach, s.cols); ++c) {
          float& voxel = signal_(d, r, c);
          voxel = std::max(voxel, static_cast<float>(value(d, r, c)));
        }
  }

  Volume<float> signal_;
};

// A gently curving path of unit steps from `start`, at most `length` steps, that stays in
// `region` and bounces off the first and last depths.
std::vector<Point> Grown(Point start, Point direction, double length, const Region& region,
                         double depths, Random& random) {
  std::vector<Point> path;
  if (!region.contains(start) || start.d < 1.0 || start.d > depths - 2.0) return path;
  path.push_back(start);
  Point p = start;
  double angle = std::atan2(direction.c, direction.r);
  double depth_component = direction.d;
  for (int step = 0; step < static_cast<int>(length); ++step) {
    angle += random.Uniform(-0.15, 0.15);
    depth_component = std::clamp(depth_component + random.Uniform(-0.05, 0.05), -0.3, 0.3);
    Point next = p + InPlaneDirection(angle, depth_component);
    if (next.d < 1.0 || next.d > depths - 2.0) {
      depth_component = -depth_component;
      next = p + InPlaneDirection(angle, depth_component);
    }
    if (!region.contains(next)) break;
    p = next;
    path.push_back(p);
  }
  return path;
}

class CellPainter {
 public:
  CellPainter(Canvas& canvas, Random& random) : canvas_(canvas), random_(random) {}

  // A soma with three to five processes, some touching it and some a small gap away, each
  // perhaps branching, some branches also a small gap away from their parent.
  void Cell(const PlacedSoma& soma, const Region& region) {
    canvas_.Soma(soma);
    const std::int64_t processes = random_.Integer(3, 5);
    const double base = random_.Uniform(0.0, 2.0 * std::numbers::pi);
    for (std::int64_t k = 0; k < processes; ++k) {
      const double angle =
          base + 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(processes) +
          random_.Uniform(-0.3, 0.3);
      const Point direction = InPlaneDirection(angle, random_.Uniform(-0.2, 0.2));
      const double radius = random_.Uniform(0.35, 0.9);
      const double surface = 1.0 / soma.Rho(direction);  // distance to the nominal surface
      const double start = random_.Chance(0.35)
                               ? 1.05 * surface + static_cast<double>(random_.Integer(1, 3)) + 1.0
                               : 0.85 * surface;
      const std::vector<Point> path = Grown(soma.centre + direction * start, direction,
                                            random_.Uniform(28.0, 55.0), region, Depths(), random_);
      const double amplitude = random_.Uniform(1800.0, 3000.0);
      canvas_.Tube(path, radius, amplitude, 0.7 * amplitude);
      Branch(path, region, 0.7 * amplitude, 1);
    }
  }

  // A short tube somewhere in `region`, not attached to anything.
  void LooseTube(const Region& region, double amplitude) {
    const Point start{random_.Uniform(2.0, Depths() - 3.0),
                      random_.Uniform(region.row0, region.row1),
                      random_.Uniform(region.col0, region.col1)};
    const Point direction = InPlaneDirection(random_.Uniform(0.0, 2.0 * std::numbers::pi), 0.0);
    canvas_.Tube(Grown(start, direction, random_.Uniform(15.0, 40.0), region, Depths(), random_),
                 random_.Uniform(0.35, 0.9), amplitude, amplitude);
  }

 private:
  [[nodiscard]] double Depths() const { return static_cast<double>(canvas_.shape().depths); }

  void Branch(const std::vector<Point>& parent, const Region& region, double amplitude, int level) {
    if (parent.size() < 12 || !random_.Chance(level == 1 ? 0.7 : 0.35)) return;
    const auto size = static_cast<std::int64_t>(parent.size());
    const std::size_t at =
        static_cast<std::size_t>(random_.Integer(size * 35 / 100, size * 65 / 100));
    const Point heading = parent[at + 1] - parent[at];
    const double turn = (random_.Chance(0.5) ? 1.0 : -1.0) * random_.Uniform(0.8, 1.4);
    const Point direction = InPlaneDirection(std::atan2(heading.c, heading.r) + turn, 0.0);
    // A gapped branch starts far enough along its direction to clear the parent by 1 to 3
    // voxels.
    const double start = random_.Chance(0.4) ? (static_cast<double>(random_.Integer(1, 3)) + 1.2) /
                                                   std::abs(std::sin(turn))
                                             : 0.0;
    const std::vector<Point> path = Grown(parent[at] + direction * start, direction,
                                          random_.Uniform(14.0, 30.0), region, Depths(), random_);
    canvas_.Tube(path, random_.Uniform(0.35, 0.7), amplitude, 0.8 * amplitude);
    if (level < 2) Branch(path, region, 0.8 * amplitude, level + 1);
  }

  Canvas& canvas_;
  Random& random_;
};

// Somas placed at random in `region`, apart enough that neither they nor their processes'
// first steps merge; as many of `wanted` as fit.
std::vector<PlacedSoma> PlacedSomas(const Region& region, double depths, std::int64_t wanted,
                                    Random& random) {
  std::vector<PlacedSoma> somas;
  for (int attempt = 0; attempt < 400 && std::int64_t(somas.size()) < wanted; ++attempt) {
    PlacedSoma soma;
    soma.radius_a = random.Uniform(6.0, 12.0);
    soma.radius_b = random.Uniform(6.0, 12.0);
    soma.radius_depth = std::min(random.Uniform(3.0, 5.0), (depths - 5.0) / 2.0);
    soma.angle = random.Uniform(0.0, std::numbers::pi);
    soma.amplitude = random.Uniform(4500.0, 6000.0);
    const double reach = std::max(soma.radius_a, soma.radius_b) + 6.0;
    if (soma.radius_depth < 1.0 || region.row1 - region.row0 <= 2 * reach ||
        region.col1 - region.col0 <= 2 * reach)
      break;
    soma.centre = {random.Uniform(soma.radius_depth + 1.5, depths - soma.radius_depth - 2.5),
                   random.Uniform(region.row0 + reach, region.row1 - reach),
                   random.Uniform(region.col0 + reach, region.col1 - reach)};
    const bool apart = std::all_of(somas.begin(), somas.end(), [&](const PlacedSoma& other) {
      const double dr = soma.centre.r - other.centre.r;
      const double dc = soma.centre.c - other.centre.c;
      const double needed =
          std::max(soma.radius_a, soma.radius_b) + std::max(other.radius_a, other.radius_b) + 24.0;
      return dr * dr + dc * dc >= needed * needed;
    });
    if (apart) somas.push_back(soma);
  }
  return somas;
}

// Normalised taps of a Gaussian, out to three standard deviations.
std::vector<float> GaussianTaps(double sigma) {
  const int radius = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<float> taps(static_cast<std::size_t>(2 * radius + 1));
  double sum = 0.0;
  for (int k = -radius; k <= radius; ++k) sum += std::exp(-k * k / (2.0 * sigma * sigma));
  for (int k = -radius; k <= radius; ++k)
    taps[static_cast<std::size_t>(k + radius)] =
        static_cast<float>(std::exp(-k * k / (2.0 * sigma * sigma)) / sum);
  return taps;
}

// Blurs along rows or depths, the edge sample repeated, by adding up whole shifted rows or
// planes in place: `unit` is the stride of the axis and `extent` its length; the volume is
// a sequence of blocks of extent x unit values. A ring keeps the unblurred values of the
// slices already overwritten that later slices still need.
void BlurAxis(Volume<float>& volume, std::int64_t unit, std::int64_t extent,
              const std::vector<float>& taps) {
  const std::int64_t radius = static_cast<std::int64_t>(taps.size() / 2);
  const std::int64_t ring_slices = radius + 1;
  std::vector<float> ring(static_cast<std::size_t>(ring_slices * unit));
  for (std::int64_t start = 0; start < volume.size(); start += extent * unit) {
    float* data = volume.data() + start;
    for (std::int64_t i = 0; i < extent; ++i) {
      float* out = data + i * unit;
      std::copy(out, out + unit, ring.begin() + (i % ring_slices) * unit);
      std::fill(out, out + unit, 0.0f);
      for (std::int64_t k = -radius; k <= radius; ++k) {
        const std::int64_t j = std::clamp<std::int64_t>(i + k, 0, extent - 1);
        const float w = taps[static_cast<std::size_t>(k + radius)];
        const float* in = j <= i ? ring.data() + (j % ring_slices) * unit : data + j * unit;
        for (std::int64_t x = 0; x < unit; ++x) out[x] += w * in[x];
      }
    }
  }
}

// Blurs along columns, the edge sample repeated.
void BlurColumns(Volume<float>& volume, const std::vector<float>& taps) {
  const std::int64_t cols = volume.shape().cols;
  const std::int64_t radius = static_cast<std::int64_t>(taps.size() / 2);
  std::vector<float> line(static_cast<std::size_t>(cols + 2 * radius));
  for (std::int64_t start = 0; start < volume.size(); start += cols) {
    float* data = volume.data() + start;
    for (std::int64_t x = -radius; x < cols + radius; ++x)
      line[static_cast<std::size_t>(x + radius)] = data[std::clamp<std::int64_t>(x, 0, cols - 1)];
    std::fill(data, data + cols, 0.0f);
    for (std::size_t k = 0; k < taps.size(); ++k) {
      const float w = taps[k];
      const float* in = line.data() + k;
      for (std::int64_t x = 0; x < cols; ++x) data[x] += w * in[x];
    }
  }
}

void Blur(Volume<float>& volume) {
  const Shape s = volume.shape();
  const std::vector<float> plane_taps = GaussianTaps(blur_sigma_plane_c);
  BlurColumns(volume, plane_taps);
  BlurAxis(volume, s.cols, s.rows, plane_taps);
  BlurAxis(volume, s.plane(), s.depths, GaussianTaps(blur_sigma_depth_c));
}

// Background, signal and noise whose spread grows with the light received, rounded to
// 16 bits.
Volume<std::uint16_t> Exposed(const Volume<float>& signal, std::uint64_t seed) {
  Random random(seed ^ 0x5DEECE66Dull);
  Volume<std::uint16_t> out(signal.shape());
  const float* in = signal.data();
  std::uint16_t* values = out.data();
  for (std::int64_t i = 0, n = signal.size(); i < n; ++i) {
    const float light = static_cast<float>(background_c) + in[i];
    const float spread = std::sqrt(static_cast<float>(read_noise_c * read_noise_c) + light);
    // Rounded to the nearest integer: truncation of a non-negative value plus one half.
    const float value = std::clamp(light + spread * random.Normal() + 0.5f, 0.0f, 65535.0f);
    values[i] = static_cast<std::uint16_t>(value);
  }
  return out;
}

// Blobs and tubes in the rows and columns the analyser drops, one of them far brighter
// than any cell: none of it may change the analysis.
void PaintClutter(Canvas& canvas, std::int64_t items, Random& random) {
  const Shape s = canvas.shape();
  const double margin = 20.0;
  const Region top{margin, kept_origin_c - 2 * margin, margin, double(s.cols) - margin};
  const Region left{margin, double(s.rows) - margin, margin, kept_origin_c - 2 * margin};
  CellPainter painter(canvas, random);
  for (std::int64_t i = 0; i < items; ++i) {
    const Region& band = random.Chance(0.5) ? top : left;
    const Region& region = band.empty() ? (&band == &top ? left : top) : band;
    if (region.empty()) return;
    const double amplitude = i == 0 ? 40000.0 : random.Uniform(2000.0, 8000.0);
    const std::vector<PlacedSoma> blob = PlacedSomas(region, double(s.depths), 1, random);
    if (!blob.empty()) {
      PlacedSoma soma = blob.front();
      soma.amplitude = amplitude;
      canvas.Soma(soma);
    }
    painter.LooseTube(region, 0.5 * amplitude);
  }
}

}  // namespace

ExampleVolume Generated(const Options& options) {
  const Shape s = options.shape;
  if (s.depths < 1 || s.rows < 1 || s.cols < 1)
    throw std::invalid_argument("the example volume needs a positive size, not " + s.str());
  Random random(options.seed);
  Canvas canvas(s);
  const Region kept{kept_origin_c + 3.0, double(s.rows) - 4.0, kept_origin_c + 3.0,
                    double(s.cols) - 4.0};
  ExampleVolume example;
  if (!kept.empty() && s.depths >= 8) {
    const std::vector<PlacedSoma> somas =
        PlacedSomas(kept, double(s.depths), options.cells, random);
    CellPainter painter(canvas, random);
    for (const PlacedSoma& soma : somas) painter.Cell(soma, kept);
    example.somas_in_kept_region = static_cast<std::int64_t>(somas.size());
  }
  PaintClutter(canvas, options.cells / 2 + 2, random);
  Blur(canvas.signal());
  example.volume = Exposed(canvas.signal(), options.seed);
  return example;
}

std::string ParameterFile(const std::string& data_path, const Options& options) {
  const char quote = data_path.find('"') == std::string::npos ? '"' : '\'';
  if (data_path.find(quote) != std::string::npos)
    throw std::invalid_argument("the volume path holds both kinds of quotes: " + data_path);
  return "# Example analysis: volume of " + options.shape.str() + " voxels, seed " +
         std::to_string(options.seed) + ", " + std::to_string(options.cells) + " cells.\n" +
         "data_path = " + quote + data_path + quote + "\n" +
         "with_plot = False\n"
         "soma_low_c = 0.35\n"
         "soma_high_c = 0.6\n"
         "ext_low_c = 100.0\n"
         "ext_high_c = 0.1\n"
         "soma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]\n"
         "max_straight_sq_dist_c = 100\n"
         "max_weighted_length_c = 0.05\n"
         "min_area_c = 100\n"
         "in_parallel = False\n";
}

}  // namespace glia::example_volume

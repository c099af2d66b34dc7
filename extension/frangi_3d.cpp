#include "extension/frangi_3d.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/imaging/gaussian.hpp"
#include "platform/imaging/symmetric_eigenvalues.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/parallel.hpp"
#include "platform/system/process.hpp"
#include "platform/system/progress.hpp"

namespace glia::frangi_3d {

namespace detail {

WorkerFault worker_fault_for_tests = nullptr;

namespace {

// Scales beyond this many are taken for a mistaken step.
constexpr double kMaxScaleCount = 1e6;

void RequireDifferentiable(const Shape& shape) {
  if (shape.depths < 2 || shape.rows < 2 || shape.cols < 2)
    throw std::invalid_argument(
        "vesselness needs at least two voxels along every axis to take differences; the "
        "volume is " +
        shape.str());
}

// The first-difference operator: (f[i+1] - f[i-1]) / 2 inside, f[1] - f[0] at the start and
// f[n-1] - f[n-2] at the end of an axis of n >= 2 samples.
struct Neighbours {
  std::int64_t previous;
  std::int64_t next;
  bool one_sided;
};

Neighbours NeighboursOf(std::int64_t i, std::int64_t n) {
  if (i == 0) return {0, 1, true};
  if (i == n - 1) return {n - 2, n - 1, true};
  return {i - 1, i + 1, false};
}

// Four samples at a time (GCC/Clang vector extensions: per-sample arithmetic exactly that of
// scalar code).
using Float4 = float __attribute__((vector_size(16)));
constexpr std::int64_t kLanes = 4;

Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// The difference across whole rows (or planes) of n samples: next - previous, halved
// inside the axis.
void DifferenceAcross(const float* previous, const float* next, bool one_sided, std::int64_t n,
                      float* out) {
  const float divisor = one_sided ? 1.0f : 2.0f;  // x / 1 is x: one formula for both
  std::int64_t c = 0;
  for (; c + kLanes <= n; c += kLanes)
    Store4(out + c, (Load4(next + c) - Load4(previous + c)) / divisor);
  for (; c < n; ++c) out[c] = (next[c] - previous[c]) / divisor;
}

// The difference along one contiguous row of n >= 2 samples.
void DifferenceAlong(const float* row, std::int64_t n, float* out) {
  out[0] = row[1] - row[0];
  std::int64_t c = 1;
  for (; c + kLanes < n; c += kLanes)
    Store4(out + c, (Load4(row + c + 1) - Load4(row + c - 1)) / 2.0f);
  for (; c + 1 < n; ++c) out[c] = (row[c + 1] - row[c - 1]) / 2.0f;
  out[n - 1] = row[n - 1] - row[n - 2];
}

// Row r of the difference along the rows of a plane.
void RowDifferenceRow(const float* plane, const Shape& s, std::int64_t r, float* out) {
  const Neighbours nb = NeighboursOf(r, s.rows);
  DifferenceAcross(plane + nb.previous * s.cols, plane + nb.next * s.cols, nb.one_sided, s.cols,
                   out);
}

// A whole plane differenced along its rows or along its columns.
void RowDifferencePlane(const float* plane, const Shape& s, float* out) {
  for (std::int64_t r = 0; r < s.rows; ++r) RowDifferenceRow(plane, s, r, out + r * s.cols);
}
void ColumnDifferencePlane(const float* plane, const Shape& s, float* out) {
  for (std::int64_t r = 0; r < s.rows; ++r)
    DifferenceAlong(plane + r * s.cols, s.cols, out + r * s.cols);
}

// The planes of the depth difference Dd of a volume, computed when first asked for and
// kept for the three depths around the current one.
class DepthDifferencePlanes {
 public:
  explicit DepthDifferencePlanes(const Volume<float>& f)
      : f_(f), plane_(f.shape().plane()), planes_(static_cast<std::size_t>(3 * plane_)) {}

  const float* At(std::int64_t d) {
    const auto slot = static_cast<std::size_t>(d % 3);
    float* out = planes_.data() + slot * plane_;
    if (depth_of_slot_[slot] != d) {
      const Neighbours nb = NeighboursOf(d, f_.shape().depths);
      DifferenceAcross(f_.data() + nb.previous * plane_, f_.data() + nb.next * plane_, nb.one_sided,
                       plane_, out);
      depth_of_slot_[slot] = d;
    }
    return out;
  }

 private:
  const Volume<float>& f_;
  std::int64_t plane_;
  std::vector<float> planes_;
  std::array<std::int64_t, 3> depth_of_slot_{-1, -1, -1};
};

// exp of a 32-bit argument, correctly rounded to 32 bits: the double exponential is accurate
// to well under half a float unit, so rounding it once gives the nearest float for every
// argument the responses meet, on any C library.
float Exp32(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

// Margin on the trace test of ResponseOfHessian, relative to the Frobenius norm: far
// above what rounding the eigenvalues to 32 bits can move their sum (about 1.1e-7).
constexpr double kTraceMargin = 1e-6;

// ScaleNormalized into `out`, whose storage is reused when it already has the size.
void ScaleNormalizeInto(const Volume<float>& input_image, double scale, Volume<float>& out) {
  const auto factor = static_cast<float>(scale * scale);
  out = input_image;
  if (scale > 0.0) SmoothGaussianInPlace(out, scale, EdgeRule::MirrorEdgeRepeated);
  float* v = out.data();
  parallel::For(out.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) v[i] = v[i] * factor;
  });
}

// Calls row(first, matrices) for every row of voxels of depths [first_depth, last_depth) of
// the scale-normalised volume f, in raster order, with the nine entries of each voxel's
// Hessian matrix (column by column; `first` is the flat index of the row's first voxel).
// Depth by depth: Dd around the depth, Dr and Dc of the depth, then the six entries row by
// row. Entry (0,0) differences Dd along depth, (0,1) and (0,2) along row and column; (1,1)
// and (1,2) difference Dr along row and column; (2,2) differences Dc along column.
template <class Row>
void ForEachHessianRow(const Volume<float>& f, std::int64_t first_depth, std::int64_t last_depth,
                       const Row& row) {
  const Shape& s = f.shape();
  const std::int64_t plane = s.plane();
  const std::int64_t cols = s.cols;
  DepthDifferencePlanes dd(f);
  std::vector<float> dr(static_cast<std::size_t>(plane));
  std::vector<float> dc(static_cast<std::size_t>(plane));
  std::vector<float> rows(static_cast<std::size_t>(6 * cols));
  std::vector<float> matrices(static_cast<std::size_t>(9 * cols));
  float* h00 = rows.data();
  float* h01 = h00 + cols;
  float* h02 = h01 + cols;
  float* h11 = h02 + cols;
  float* h12 = h11 + cols;
  float* h22 = h12 + cols;
  for (std::int64_t d = first_depth; d < last_depth; ++d) {
    const Neighbours nb = NeighboursOf(d, s.depths);
    const float* dd_previous = dd.At(nb.previous);
    const float* dd_next = dd.At(nb.next);
    const float* dd_here = dd.At(d);
    const float* plane_values = f.data() + d * plane;
    RowDifferencePlane(plane_values, s, dr.data());
    ColumnDifferencePlane(plane_values, s, dc.data());
    for (std::int64_t r = 0; r < s.rows; ++r) {
      const std::int64_t offset = r * cols;
      DifferenceAcross(dd_previous + offset, dd_next + offset, nb.one_sided, cols, h00);
      RowDifferenceRow(dd_here, s, r, h01);
      DifferenceAlong(dd_here + offset, cols, h02);
      RowDifferenceRow(dr.data(), s, r, h11);
      DifferenceAlong(dr.data() + offset, cols, h12);
      DifferenceAlong(dc.data() + offset, cols, h22);
      float* m = matrices.data();
      for (std::int64_t c = 0; c < cols; ++c, m += 9) {
        m[0] = h00[c], m[1] = h01[c], m[2] = h02[c];
        m[3] = h01[c], m[4] = h11[c], m[5] = h12[c];
        m[6] = h02[c], m[7] = h12[c], m[8] = h22[c];
      }
      row(d * plane + offset, static_cast<const float*>(matrices.data()));
    }
  }
}

// ForEachHessianRow over the whole volume, depth ranges on the analysis threads.
template <class Row>
void ForEachHessianRowInParallel(const Volume<float>& f, const Row& row) {
  const std::int64_t depths = f.shape().depths;
  // Each range recomputes the depth differences around its ends: ranges of a few depths.
  const std::int64_t grain = std::max<std::int64_t>(1, depths / (4 * parallel::Threads()));
  parallel::For(depths, grain, [&](std::int64_t first, std::int64_t last) {
    ForEachHessianRow(f, first, last, row);
  });
}

// Reports the start of `scale` (when asked), then fills out with the response at `scale`,
// row by row as the Hessian matrices are formed (they are never stored). `workspace` is
// reused storage for the scale-normalised volume; `progress`, when given, is told how much
// of the volume is done.
void OneScaleInto(const Volume<float>& input_image, double scale, const ResponseConstants& k,
                  std::span<float> out, Volume<float>& workspace, const ScaleStarted& scale_started,
                  progress::Step* progress = nullptr) {
  if (scale_started) scale_started(scale);
  RequireDifferentiable(input_image.shape());
  ScaleNormalizeInto(input_image, scale, workspace);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<std::int64_t> done{0};
  ForEachHessianRowInParallel(workspace, [&](std::int64_t first, const float* matrices) {
    const std::int64_t cols = input_image.shape().cols;
    for (std::int64_t c = 0; c < cols; ++c) out[first + c] = ResponseOfHessian(matrices + 9 * c, k);
    const std::int64_t now = done += cols;
    // The progress line belongs to the thread that runs the analysis.
    if (progress != nullptr && std::this_thread::get_id() == caller)
      progress->UpdatePercent(now, input_image.size());
  });
}

void RequireScales(const std::vector<double>& scales) {
  if (scales.empty()) throw std::invalid_argument("vesselness needs at least one scale");
}

// Keeps, voxel by voxel, the response of a later scale where it is strictly greater.
void CombineLaterScale(std::span<const float> response, float scale, Volume<float>& enhanced,
                       Volume<float>& scale_map) {
  float* best = enhanced.data();
  float* best_scale = scale_map.data();
  parallel::For(static_cast<std::int64_t>(response.size()), 1 << 16,
                [&](std::int64_t first, std::int64_t last) {
                  for (std::int64_t i = first; i < last; ++i)
                    if (response[i] > best[i]) {
                      best[i] = response[i];
                      best_scale[i] = scale;
                    }
                });
}

std::string ScaleProgressLabel(std::size_t k, const std::vector<double>& scales) {
  return "vesselness scale " + std::to_string(k + 1) + " / " + std::to_string(scales.size()) + ":";
}

std::string WorkerName(std::size_t k, const std::vector<double>& scales) {
  return "vesselness worker " + std::to_string(k + 1) + " of " + std::to_string(scales.size()) +
         " (scale=" + ShortestDecimal(scales[k]) + ")";
}

}  // namespace

HessianArray::HessianArray(const Shape& shape_)
    : shape(shape_),
      entries(static_cast<std::size_t>(9 * shape_.size()),
              MappedFloatBuffer::Sharing::private_to_process) {}

ResponseConstants MakeResponseConstants(const VesselnessParameters& parameters) {
  const double alpha = parameters.alpha, beta = parameters.beta, c = parameters.c;
  ResponseConstants k{};
  k.plate_denominator = static_cast<float>(-2.0 * (alpha * alpha));
  k.blob_denominator = static_cast<float>(-2.0 * (beta * beta));
  k.background_denominator = static_cast<float>(-2.0 * (c * c));
  k.bright_on_dark = parameters.bright_on_dark;
  // The 32-bit S^2 / denominator stays within 2^-26 of 0 (so exp rounds to 1) when
  // S^2 <= 2^-27 |denominator|: a factor of two covers every rounding on the way to S^2.
  k.background_cut = std::ldexp(std::fabs(static_cast<double>(k.background_denominator)), -27);
  return k;
}

std::vector<double> ScaleSequence(const ScaleRange& range) {
  const auto [low, high, scale_step] = range;
  if (!(std::isfinite(low) && std::isfinite(high) && low <= high))
    throw std::invalid_argument("vesselness scale range (" + ShortestDecimal(low) + ", " +
                                ShortestDecimal(high) +
                                ") must be finite with the low end not above the high end");
  if (!(std::isfinite(scale_step) && scale_step > 0.0))
    throw std::invalid_argument("vesselness scale step " + ShortestDecimal(scale_step) +
                                " must be finite and positive");
  const double count = std::ceil((high - low) / scale_step) + 1.0;
  if (!(count <= kMaxScaleCount))
    throw std::invalid_argument("vesselness scale step " + ShortestDecimal(scale_step) +
                                " gives too many scales for the range");
  const auto n = static_cast<std::size_t>(count);
  if (n == 1) return {low};
  const double spacing = (high - low) / static_cast<double>(n - 1);
  std::vector<double> scales(n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double offset = static_cast<double>(i) * spacing;
    scales[i] = offset + low;
  }
  scales[n - 1] = high;
  return scales;
}

Volume<float> ScaleNormalized(const Volume<float>& input_image, double scale) {
  Volume<float> out;
  ScaleNormalizeInto(input_image, scale, out);
  return out;
}

void HessianMatrices(const Volume<float>& input_image, double scale, EdgeRule edge,
                     HessianArray& out) {
  RequireEdgeRule(edge, EdgeRule::OneSidedAtEnds, "HessianMatrices");
  const Shape& s = input_image.shape();
  RequireDifferentiable(s);
  if (out.shape != s)
    throw std::logic_error("Hessian buffer of shape " + out.shape.str() +
                           " for a volume of shape " + s.str());
  Volume<float> normalized;
  ScaleNormalizeInto(input_image, scale, normalized);
  float* entries = out.data();
  ForEachHessianRowInParallel(normalized, [&](std::int64_t first, const float* matrices) {
    std::copy(matrices, matrices + 9 * s.cols, entries + 9 * first);
  });
}

std::array<float, 3> SortedEigenvalues(const float* hessian) {
  const std::array<double, 3> ascending = EigenvaluesAscending(
      {hessian[0], hessian[1], hessian[2], hessian[4], hessian[5], hessian[8]});
  std::array<float, 3> l{static_cast<float>(ascending[0]), static_cast<float>(ascending[1]),
                         static_cast<float>(ascending[2])};
  // Stable sort by 32-bit magnitude: compare-exchanges of neighbours in which only a
  // strictly smaller magnitude moves ahead (branch-free selects).
  const auto exchange = [&l](std::size_t i) {
    const bool swap = std::fabs(l[i + 1]) < std::fabs(l[i]);
    const float first = swap ? l[i + 1] : l[i];
    const float second = swap ? l[i] : l[i + 1];
    l[i] = first;
    l[i + 1] = second;
  };
  exchange(0);
  exchange(1);
  exchange(0);
  return l;
}

std::vector<std::array<float, 3>> EigenValuesOfHessianMatrix(const Volume<float>& input_image,
                                                             double scale) {
  RequireDifferentiable(input_image.shape());
  HessianArray hessians(input_image.shape());
  HessianMatrices(input_image, scale, EdgeRule::OneSidedAtEnds, hessians);
  std::vector<std::array<float, 3>> out(static_cast<std::size_t>(input_image.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = SortedEigenvalues(hessians.data() + 9 * i);
  return out;
}

float CarefulDivision(float dividend, float divisor) {
  constexpr auto kZeroDivisor = static_cast<float>(1e-10);
  return dividend / (divisor == 0.0f ? kZeroDivisor : divisor);
}

float ResponseOfEigenvalues(const std::array<float, 3>& lambda, const ResponseConstants& k) {
  const float a1 = std::fabs(lambda[0]);
  const float a2 = std::fabs(lambda[1]);
  const float a3 = std::fabs(lambda[2]);
  const float plate_ratio = CarefulDivision(a2, a3);
  const float blob_ratio = CarefulDivision(a1, std::sqrt(a2 * a3));
  const float structure = std::sqrt(a1 * a1 + a2 * a2 + a3 * a3);
  const float plate = 1.0f - Exp32(plate_ratio * plate_ratio / k.plate_denominator);
  const float blob = Exp32(blob_ratio * blob_ratio / k.blob_denominator);
  const float background = 1.0f - Exp32(structure * structure / k.background_denominator);
  const float response = plate * blob * background;
  const bool wrong_sign = k.bright_on_dark ? (lambda[1] > 0.0f || lambda[2] > 0.0f)
                                           : (lambda[1] < 0.0f || lambda[2] < 0.0f);
  return wrong_sign || !std::isfinite(response) ? 0.0f : response;
}

float ResponseOfHessian(const float* hessian, const ResponseConstants& k) {
  const auto square = [hessian](int e) { return static_cast<double>(hessian[e]) * hessian[e]; };
  const double norm2 =
      square(0) + square(4) + square(8) + 2.0 * (square(1) + square(2) + square(5));
  // Weak structure: the background term is exactly 0.
  if (norm2 <= k.background_cut) return 0.0f;
  // The sum of the eigenvalues is the trace. If lambda2 and lambda3 had the wanted sign
  // (<= 0 for bright structures), |lambda1| <= |lambda2| would give a sum of that sign too;
  // a trace clearly of the other sign therefore means the sign condition sets 0.
  const double trace = static_cast<double>(hessian[0]) + hessian[4] + hessian[8];
  const double margin = kTraceMargin * std::sqrt(norm2);
  if (k.bright_on_dark ? trace > margin : trace < -margin) return 0.0f;
  return ResponseOfEigenvalues(SortedEigenvalues(hessian), k);
}

Volume<float> FrangiEnhancementOneScale(const Volume<float>& input_image, double scale,
                                        const VesselnessParameters& parameters) {
  Volume<float> response(input_image.shape());
  Volume<float> workspace;
  OneScaleInto(input_image, scale, MakeResponseConstants(parameters), response.values(), workspace,
               {});
  return response;
}

void FrangiEnhancementOneScale(const Volume<float>& input_image, double scale,
                               const VesselnessParameters& parameters,
                               std::span<float> shared_enhanced) {
  if (static_cast<std::int64_t>(shared_enhanced.size()) != input_image.size())
    throw std::invalid_argument("shared response buffer of " +
                                std::to_string(shared_enhanced.size()) +
                                " values for a volume of shape " + input_image.shape().str());
  Volume<float> workspace;
  OneScaleInto(input_image, scale, MakeResponseConstants(parameters), shared_enhanced, workspace,
               {});
}

Enhancement FrangiEnhancementSequential(const RunContext& context, const Volume<float>& input_image,
                                        const std::vector<double>& scales,
                                        const ResponseConstants& constants,
                                        const ScaleStarted& scale_started) {
  RequireScales(scales);
  // One response and one normalised volume serve every scale: fresh large allocations
  // per scale would cost as much in page faults as the differences themselves.
  Volume<float> workspace;
  Volume<float> enhanced(input_image.shape());
  progress::Step progress(context, ScaleProgressLabel(0, scales));
  OneScaleInto(input_image, scales[0], constants, enhanced.values(), workspace, scale_started,
               &progress);
  Volume<float> scale_map(input_image.shape(), static_cast<float>(scales[0]));
  std::vector<float> response(static_cast<std::size_t>(input_image.size()));
  for (std::size_t k = 1; k < scales.size(); ++k) {
    progress.Relabel(ScaleProgressLabel(k, scales));
    OneScaleInto(input_image, scales[k], constants, response, workspace, scale_started, &progress);
    CombineLaterScale(response, static_cast<float>(scales[k]), enhanced, scale_map);
  }
  return {std::move(enhanced), std::move(scale_map)};
}

Enhancement FrangiEnhancementParallel(const RunContext& context, const Volume<float>& input_image,
                                      const std::vector<double>& scales,
                                      const ResponseConstants& constants,
                                      const ScaleStarted& scale_started) {
  RequireScales(scales);
  RequireDifferentiable(input_image.shape());
  const auto voxels = static_cast<std::size_t>(input_image.size());
  std::vector<MappedFloatBuffer> buffers;
  buffers.reserve(scales.size());
  for (std::size_t k = 0; k < scales.size(); ++k)
    buffers.emplace_back(voxels, MappedFloatBuffer::Sharing::shared_with_children);

  progress::Step progress(context, "vesselness scales finished");
  // Stopping this run kills its own workers only.
  process::WorkerGroup workers("vesselness worker", &context);
  workers.Reserve(scales.size());
  for (std::size_t k = 0; k < scales.size(); ++k) {
    // Each scale is reported as its worker starts, in scale order.
    if (scale_started) scale_started(scales[k]);
    workers.Start(WorkerName(k, scales), [&, k] {
      if (worker_fault_for_tests != nullptr) worker_fault_for_tests(k);
      Volume<float> workspace;
      OneScaleInto(input_image, scales[k], constants, buffers[k].values(), workspace, {});
    });
  }
  const std::vector<int> statuses = workers.WaitForAll(
      [&progress](std::int64_t ended, std::int64_t total) { progress.Update(ended, total); });
  for (std::size_t k = 0; k < statuses.size(); ++k)
    if (!process::EndedWell(statuses[k]))
      throw std::runtime_error(WorkerName(k, scales) + " " + process::HowEnded(statuses[k]) +
                               "; its responses are missing");

  Volume<float> enhanced(input_image.shape());
  const std::span<const float> first = buffers[0].values();
  std::copy(first.begin(), first.end(), enhanced.data());
  Volume<float> scale_map(input_image.shape(), static_cast<float>(scales[0]));
  for (std::size_t k = 1; k < scales.size(); ++k)
    CombineLaterScale(buffers[k].values(), static_cast<float>(scales[k]), enhanced, scale_map);
  return {std::move(enhanced), std::move(scale_map)};
}

}  // namespace detail

Enhancement FrangiEnhancement(const RunContext& context, const Volume<float>& input_image,
                              const VesselnessParameters& parameters, Execution execution,
                              const ScaleStarted& scale_started) {
  detail::RequireDifferentiable(input_image.shape());
  const std::vector<double> scales = detail::ScaleSequence(parameters.scales);
  const detail::ResponseConstants constants = detail::MakeResponseConstants(parameters);
  if (execution == Execution::ProcessPerScale)
    return detail::FrangiEnhancementParallel(context, input_image, scales, constants,
                                             scale_started);
  return detail::FrangiEnhancementSequential(context, input_image, scales, constants,
                                             scale_started);
}

Enhancement FrangiEnhancement(const RunContext& context, const Volume<double>& input_image,
                              const VesselnessParameters& parameters, Execution execution,
                              const ScaleStarted& scale_started) {
  detail::RequireDifferentiable(input_image.shape());
  return FrangiEnhancement(context, Converted<float>(input_image), parameters, execution,
                           scale_started);
}

}  // namespace glia::frangi_3d

#include "extension/frangi_3d.hpp"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/gaussian.hpp"
#include "platform/number_format.hpp"
#include "platform/shared_memory.hpp"
#include "platform/symmetric_eigenvalues.hpp"

namespace glia::frangi_3d {

namespace detail {

std::optional<HessianArray> hessian_matrices;
worker_fault_h worker_fault_for_tests = nullptr;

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

// The first difference along `axis` of the row (d, r, all columns) of f, into out.
void DifferenceRow(const Volume<float>& f, int axis, std::int64_t d, std::int64_t r, float* out) {
  const Shape& s = f.shape();
  const float* row = &f(d, r, 0);
  if (axis == 2) {
    const std::int64_t n = s.cols;
    out[0] = row[1] - row[0];
    for (std::int64_t c = 1; c + 1 < n; ++c) out[c] = (row[c + 1] - row[c - 1]) / 2.0f;
    out[n - 1] = row[n - 1] - row[n - 2];
    return;
  }
  const std::int64_t n = axis == 0 ? s.depths : s.rows;
  const std::int64_t i = axis == 0 ? d : r;
  const std::int64_t stride = axis == 0 ? s.plane() : s.cols;
  const float* previous = i == 0 ? row : row - stride;
  const float* next = i == n - 1 ? row : row + stride;
  if (i == 0 || i == n - 1) {
    for (std::int64_t c = 0; c < s.cols; ++c) out[c] = next[c] - previous[c];
  } else {
    for (std::int64_t c = 0; c < s.cols; ++c) out[c] = (next[c] - previous[c]) / 2.0f;
  }
}

// exp of a 32-bit argument, rounded once to 32 bits. Evaluated in double precision and
// then rounded it is the correctly rounded 32-bit value (checked against extended
// precision for every float in [-104, 0], where all arguments here lie); the C library's
// expf misses that by one unit for about one argument in 11000, which moves the smallest
// responses and with them the extension threshold.
float Exp32(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

// Margin on the trace test of ResponseOfHessian, relative to the Frobenius norm: far
// above what rounding the eigenvalues to 32 bits can move their sum (about 1.1e-7).
constexpr double kTraceMargin = 1e-6;

// The responses of every voxel of `hessians` into out.
void ResponsesOfHessians(const HessianArray& hessians, const ResponseConstants& k,
                         std::span<float> out) {
  const float* h = hessians.entries.get();
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ResponseOfHessian(h + 9 * i, k);
}

// Prints the scale line, then fills out with the response at `scale`.
void OneScaleInto(const Volume<float>& img, double scale, const ResponseConstants& k,
                  std::span<float> out) {
  std::cout << "    scale=" << ShortestDecimal(scale) << std::endl;
  RequireDifferentiable(img.shape());
  std::optional<HessianArray> own;
  HessianArray& hessians = hessian_matrices ? *hessian_matrices : own.emplace(img.shape());
  HessianMatrices(img, scale, hessians);
  ResponsesOfHessians(hessians, k, out);
}

void RequireScales(const std::vector<double>& scales) {
  if (scales.empty()) throw std::invalid_argument("vesselness needs at least one scale");
}

// Keeps, voxel by voxel, the response of a later scale where it is strictly greater.
void CombineLaterScale(std::span<const float> response, float scale, Volume<float>& enhanced,
                       Volume<float>& scale_map) {
  float* best = enhanced.data();
  float* best_scale = scale_map.data();
  for (std::size_t i = 0; i < response.size(); ++i)
    if (response[i] > best[i]) {
      best[i] = response[i];
      best_scale[i] = scale;
    }
}

// The module-level Hessian buffer, present for the lifetime of the scope.
class HessianBufferScope {
 public:
  explicit HessianBufferScope(const Shape& shape) { hessian_matrices.emplace(shape); }
  ~HessianBufferScope() { hessian_matrices.reset(); }
  HessianBufferScope(const HessianBufferScope&) = delete;
  HessianBufferScope& operator=(const HessianBufferScope&) = delete;
};

std::string WorkerName(std::size_t k, const std::vector<double>& scales) {
  return "vesselness worker " + std::to_string(k + 1) + " of " + std::to_string(scales.size()) +
         " (scale=" + ShortestDecimal(scales[k]) + ")";
}

// The body of worker process k: never returns into the caller's code.
[[noreturn]] void RunWorker(std::size_t k, const Volume<float>& img,
                            const std::vector<double>& scales, const ResponseConstants& constants,
                            std::span<float> shared_enhanced) noexcept {
  int status = 0;
  try {
    if (worker_fault_for_tests != nullptr) worker_fault_for_tests(k);
    OneScaleInto(img, scales[k], constants, shared_enhanced);
    std::cout.flush();
  } catch (const std::exception& error) {
    std::cerr << WorkerName(k, scales) << " failed: " << error.what() << std::endl;
    status = 1;
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

// The worker processes of one parallel run. Workers that were not waited for when the
// group goes out of scope (an error in the parent) are killed and reaped.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup() {
    for (const pid_t pid : pending_) {
      kill(pid, SIGKILL);
      int status = 0;
      Reap(pid, status);
    }
  }

  void Reserve(std::size_t count) { pending_.reserve(count); }
  void Add(pid_t pid) { pending_.push_back(pid); }

  // Waits for every worker in start order; their wait statuses in that order.
  [[nodiscard]] std::vector<int> WaitForAll() {
    std::vector<int> statuses;
    statuses.reserve(pending_.size());
    while (!pending_.empty()) {
      const pid_t pid = pending_.front();
      int status = 0;
      const bool reaped = Reap(pid, status);
      const int error = errno;
      pending_.erase(pending_.begin());
      if (!reaped)
        throw std::system_error(error, std::generic_category(),
                                "cannot wait for vesselness worker process " + std::to_string(pid));
      statuses.push_back(status);
    }
    return statuses;
  }

 private:
  // Waits for the process to end, through interruptions; false (errno set) on failure.
  static bool Reap(pid_t pid, int& status) noexcept {
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return false;
    return true;
  }

  std::vector<pid_t> pending_;
};

std::string HowWorkerEnded(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const char* name = strsignal(signal_number);
    return "was ended by signal " + std::to_string(signal_number) +
           (name != nullptr ? std::string(" (") + name + ")" : std::string());
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended abnormally (wait status " + std::to_string(status) + ")";
}

bool EndedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

HessianArray::HessianArray(const Shape& shape_)
    : shape(shape_), entries(std::make_unique_for_overwrite<float[]>(
                         static_cast<std::size_t>(9 * shape_.size()))) {}

ResponseConstants MakeResponseConstants(double alpha, double beta, double frangi_c,
                                        bool bright_on_dark) {
  ResponseConstants k{};
  k.plate_denominator = static_cast<float>(-2.0 * (alpha * alpha));
  k.blob_denominator = static_cast<float>(-2.0 * (beta * beta));
  k.background_denominator = static_cast<float>(-2.0 * (frangi_c * frangi_c));
  k.bright_on_dark = bright_on_dark;
  // The 32-bit S^2 / denominator stays within 2^-26 of 0 (so exp rounds to 1) when
  // S^2 <= 2^-27 |denominator|: a factor of two covers every rounding on the way to S^2.
  k.background_cut = std::ldexp(std::fabs(static_cast<double>(k.background_denominator)), -27);
  return k;
}

std::vector<double> ScaleSequence(std::pair<double, double> scale_range, double scale_step) {
  const auto [low, high] = scale_range;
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

Volume<float> ScaleNormalized(const Volume<float>& img, double scale) {
  const auto factor = static_cast<float>(scale * scale);
  Volume<float> out = scale > 0.0 ? GaussianSmoothed(img, scale) : img;
  for (float& v : out.values()) v = v * factor;
  return out;
}

Volume<float> FirstDifference(const Volume<float>& f, int axis) {
  RequireDifferentiable(f.shape());
  const Shape& s = f.shape();
  Volume<float> out(s);
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r) DifferenceRow(f, axis, d, r, &out(d, r, 0));
  return out;
}

void HessianMatrices(const Volume<float>& img, double scale, HessianArray& out) {
  const Shape& s = img.shape();
  RequireDifferentiable(s);
  if (out.shape != s)
    throw std::logic_error("Hessian buffer of shape " + out.shape.str() +
                           " for a volume of shape " + s.str());
  Volume<float> normalized = ScaleNormalized(img, scale);
  const Volume<float> dd = FirstDifference(normalized, 0);
  const Volume<float> dr = FirstDifference(normalized, 1);
  const Volume<float> dc = FirstDifference(normalized, 2);
  normalized = Volume<float>();

  const auto cols = static_cast<std::size_t>(s.cols);
  std::vector<float> rows(6 * cols);
  float* h00 = rows.data();
  float* h01 = h00 + cols;
  float* h02 = h01 + cols;
  float* h11 = h02 + cols;
  float* h12 = h11 + cols;
  float* h22 = h12 + cols;
  float* m = out.entries.get();
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r) {
      DifferenceRow(dd, 0, d, r, h00);
      DifferenceRow(dd, 1, d, r, h01);
      DifferenceRow(dd, 2, d, r, h02);
      DifferenceRow(dr, 1, d, r, h11);
      DifferenceRow(dr, 2, d, r, h12);
      DifferenceRow(dc, 2, d, r, h22);
      for (std::size_t c = 0; c < cols; ++c, m += 9) {
        m[0] = h00[c], m[1] = h01[c], m[2] = h02[c];
        m[3] = h01[c], m[4] = h11[c], m[5] = h12[c];
        m[6] = h02[c], m[7] = h12[c], m[8] = h22[c];
      }
    }
}

std::array<float, 3> SortedEigenvalues(const float* hessian) {
  const std::array<double, 3> ascending =
      EigenvaluesAscending({hessian[0], hessian[1], hessian[2], hessian[4], hessian[5], hessian[8]});
  std::array<float, 3> l{static_cast<float>(ascending[0]), static_cast<float>(ascending[1]),
                         static_cast<float>(ascending[2])};
  // Stable insertion sort by 32-bit magnitude: only a strictly smaller one moves ahead.
  if (std::fabs(l[1]) < std::fabs(l[0])) std::swap(l[0], l[1]);
  if (std::fabs(l[2]) < std::fabs(l[1])) {
    std::swap(l[1], l[2]);
    if (std::fabs(l[1]) < std::fabs(l[0])) std::swap(l[0], l[1]);
  }
  return l;
}

std::vector<std::array<float, 3>> EigenValuesOfHessianMatrix(const Volume<float>& img,
                                                             double scale) {
  RequireDifferentiable(img.shape());
  std::optional<HessianArray> own;
  HessianArray& hessians = hessian_matrices ? *hessian_matrices : own.emplace(img.shape());
  HessianMatrices(img, scale, hessians);
  std::vector<std::array<float, 3>> out(static_cast<std::size_t>(img.size()));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = SortedEigenvalues(hessians.entries.get() + 9 * i);
  return out;
}

float CarefullDivision(float dividend, float divisor) {
  constexpr auto kZeroDivisor = static_cast<float>(1e-10);
  return dividend / (divisor == 0.0f ? kZeroDivisor : divisor);
}

float ResponseOfEigenvalues(const std::array<float, 3>& lambda, const ResponseConstants& k) {
  const float a1 = std::fabs(lambda[0]);
  const float a2 = std::fabs(lambda[1]);
  const float a3 = std::fabs(lambda[2]);
  const float plate_ratio = CarefullDivision(a2, a3);
  const float blob_ratio = CarefullDivision(a1, std::sqrt(a2 * a3));
  const float structure = std::sqrt(a1 * a1 + a2 * a2 + a3 * a3);
  const float plate = 1.0f - Exp32(plate_ratio * plate_ratio / k.plate_denominator);
  const float blob = Exp32(blob_ratio * blob_ratio / k.blob_denominator);
  const float background = 1.0f - Exp32(structure * structure / k.background_denominator);
  const float response = plate * blob * background;
  const bool wrong_sign = k.bright_on_dark ? (lambda[1] > 0.0f || lambda[2] > 0.0f)
                                           : (lambda[1] < 0.0f || lambda[2] < 0.0f);
  if (wrong_sign || !std::isfinite(response)) return 0.0f;
  return response;
}

float ResponseOfHessian(const float* hessian, const ResponseConstants& k) {
  double norm2 = 0.0;
  for (int e = 0; e < 9; ++e) norm2 += static_cast<double>(hessian[e]) * hessian[e];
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

Volume<float> FrangiEnhancementOneScale(const Volume<float>& img, double scale, double alpha,
                                        double beta, double frangi_c, bool bright_on_dark) {
  Volume<float> response(img.shape());
  OneScaleInto(img, scale, MakeResponseConstants(alpha, beta, frangi_c, bright_on_dark),
               response.values());
  return response;
}

void FrangiEnhancementOneScale(const Volume<float>& img, double scale, double alpha, double beta,
                               double frangi_c, bool bright_on_dark,
                               std::span<float> shared_enhanced) {
  if (static_cast<std::int64_t>(shared_enhanced.size()) != img.size())
    throw std::invalid_argument("shared response buffer of " +
                                std::to_string(shared_enhanced.size()) +
                                " values for a volume of shape " + img.shape().str());
  OneScaleInto(img, scale, MakeResponseConstants(alpha, beta, frangi_c, bright_on_dark),
               shared_enhanced);
}

enhancement_h FrangiEnhancementSequential(const Volume<float>& img,
                                          const std::vector<double>& scales, double alpha,
                                          double beta, double frangi_c, bool bright_on_dark) {
  RequireScales(scales);
  Volume<float> enhanced =
      FrangiEnhancementOneScale(img, scales[0], alpha, beta, frangi_c, bright_on_dark);
  Volume<float> scale_map(img.shape(), static_cast<float>(scales[0]));
  for (std::size_t k = 1; k < scales.size(); ++k) {
    const Volume<float> response =
        FrangiEnhancementOneScale(img, scales[k], alpha, beta, frangi_c, bright_on_dark);
    CombineLaterScale(response.values(), static_cast<float>(scales[k]), enhanced, scale_map);
  }
  return {std::move(enhanced), std::move(scale_map)};
}

enhancement_h FrangiEnhancementParallel(const Volume<float>& img,
                                        const std::vector<double>& scales, double alpha,
                                        double beta, double frangi_c, bool bright_on_dark) {
  RequireScales(scales);
  RequireDifferentiable(img.shape());
  const ResponseConstants constants =
      MakeResponseConstants(alpha, beta, frangi_c, bright_on_dark);
  const auto voxels = static_cast<std::size_t>(img.size());
  std::vector<SharedFloatBuffer> buffers;
  buffers.reserve(scales.size());
  for (std::size_t k = 0; k < scales.size(); ++k) buffers.emplace_back(voxels);

  WorkerGroup workers;
  workers.Reserve(scales.size());
  for (std::size_t k = 0; k < scales.size(); ++k) {
    // Text still buffered here would otherwise be written again by the worker.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
      throw std::system_error(errno, std::generic_category(),
                              "cannot start " + WorkerName(k, scales));
    if (pid == 0) RunWorker(k, img, scales, constants, buffers[k].values());
    workers.Add(pid);
  }
  const std::vector<int> statuses = workers.WaitForAll();
  for (std::size_t k = 0; k < statuses.size(); ++k)
    if (!EndedWell(statuses[k]))
      throw std::runtime_error(WorkerName(k, scales) + " " + HowWorkerEnded(statuses[k]) +
                               "; its responses are missing");

  Volume<float> enhanced(img.shape());
  const std::span<const float> first = buffers[0].values();
  std::copy(first.begin(), first.end(), enhanced.data());
  Volume<float> scale_map(img.shape(), static_cast<float>(scales[0]));
  for (std::size_t k = 1; k < scales.size(); ++k)
    CombineLaterScale(buffers[k].values(), static_cast<float>(scales[k]), enhanced, scale_map);
  return {std::move(enhanced), std::move(scale_map)};
}

}  // namespace detail

enhancement_h FrangiEnhancement(const Volume<float>& img, std::pair<double, double> scale_range,
                                double scale_step, double alpha, double beta, double frangi_c,
                                bool bright_on_dark, bool in_parallel) {
  detail::RequireDifferentiable(img.shape());
  const std::vector<double> scales = detail::ScaleSequence(scale_range, scale_step);
  if (in_parallel) {
    detail::hessian_matrices.reset();  // workers allocate their own
    return detail::FrangiEnhancementParallel(img, scales, alpha, beta, frangi_c, bright_on_dark);
  }
  const detail::HessianBufferScope buffer(img.shape());
  return detail::FrangiEnhancementSequential(img, scales, alpha, beta, frangi_c, bright_on_dark);
}

enhancement_h FrangiEnhancement(const Volume<double>& img, std::pair<double, double> scale_range,
                                double scale_step, double alpha, double beta, double frangi_c,
                                bool bright_on_dark, bool in_parallel) {
  detail::RequireDifferentiable(img.shape());
  return FrangiEnhancement(Converted<float>(img), scale_range, scale_step, alpha, beta, frangi_c,
                           bright_on_dark, in_parallel);
}

}  // namespace glia::frangi_3d

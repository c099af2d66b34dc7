// Multi-scale 3-D vesselness (Frangi et al., "Multiscale vessel enhancement filtering",
// MICCAI 1998): per scale, Gaussian smoothing, scale-normalised Hessian matrices by
// repeated first differences, their eigenvalues ordered by magnitude, and the product of
// a plate, a blob and a background term; per voxel the largest response over the scales.
//
// Every step after the smoothing runs in 32-bit floats, one operation at a time, so that
// the smallest positive responses (on which later thresholds rest) are reproducible.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/core/edge_rule.hpp"
#include "platform/core/volume.hpp"
#include "platform/imaging/gaussian.hpp"
#include "platform/system/mapped_memory.hpp"
#include "platform/system/run_context.hpp"

namespace glia::frangi_3d {

// (enhanced, scale map): per voxel the largest response over the scales, in [0, 1), and
// the scale (rounded to 32 bits) at which it was first reached.
using Enhancement = std::pair<Volume<float>, Volume<float>>;

// The scales from `low` to `high` spaced at most `step` apart, both ends included.
struct ScaleRange {
  double low = 0.0;
  double high = 0.0;
  double step = 2.0;
};

// What the response measures: the scales, the weights of the plate (alpha), blob (beta) and
// background (c) terms, and whether the structures are brighter than their surroundings.
struct VesselnessParameters {
  ScaleRange scales;
  double alpha = 0.5;
  double beta = 0.5;
  double c = 500.0;
  bool bright_on_dark = true;
};

// How the scales are computed; the results are the same bit for bit.
enum class Execution {
  Sequential,       // one after the other in this process
  ProcessPerScale,  // each in a worker process of its own (fork), all at once
};

// Called with each scale as its computation starts, in scale order.
using ScaleStarted = std::function<void(double scale)>;

// The responses over the scales of `parameters`. The double volume is rounded to 32-bit
// floats first. Throws std::invalid_argument for a volume with fewer than two voxels along
// some axis or an unusable range or step, std::runtime_error when a worker process fails.
[[nodiscard]] Enhancement FrangiEnhancement(const RunContext& context,
                                            const Volume<float>& input_image,
                                            const VesselnessParameters& parameters,
                                            Execution execution = Execution::Sequential,
                                            const ScaleStarted& scale_started = {});
[[nodiscard]] Enhancement FrangiEnhancement(const RunContext& context,
                                            const Volume<double>& input_image,
                                            const VesselnessParameters& parameters,
                                            Execution execution = Execution::Sequential,
                                            const ScaleStarted& scale_started = {});

namespace detail {

// One symmetric 3x3 matrix per voxel in raster order, all nine entries (36 bytes a voxel),
// for inspecting the matrices; the responses are computed from each row's matrices as they
// are formed, never from a whole array:
// entry (i, j) is the second difference along axes i and j (0 depth, 1 row, 2 column).
struct HessianArray {
  explicit HessianArray(const Shape& shape);

  Shape shape;
  MappedFloatBuffer entries;  // a private mapping: huge pages save most page faults

  [[nodiscard]] float* data() { return entries.data(); }
  [[nodiscard]] const float* data() const { return entries.data(); }
  [[nodiscard]] std::span<float> values() { return entries.values(); }
};

// The 32-bit constants of the response.
struct ResponseConstants {
  float plate_denominator;       // -2 alpha^2, formed in double, rounded to 32 bits
  float blob_denominator;        // -2 beta^2
  float background_denominator;  // -2 frangi_c^2
  bool bright_on_dark;
  // A Hessian whose squared Frobenius norm is at most this has a background term of
  // exactly 0 (exp of its 32-bit argument rounds to 1), whatever its eigenvalues.
  double background_cut;
};
// From the term weights and the sign of `parameters`; its scales take no part.
[[nodiscard]] ResponseConstants MakeResponseConstants(const VesselnessParameters& parameters);

// count = ceil((high - low) / step) + 1 scales; scale i = i * spacing + low, the last
// exactly high.
[[nodiscard]] std::vector<double> ScaleSequence(const ScaleRange& range);

// The volume smoothed at `scale` (none when scale <= 0) times (float)(scale^2), each voxel
// multiplied in 32-bit arithmetic.
[[nodiscard]] Volume<float> ScaleNormalized(const Volume<float>& input_image, double scale);

// The Hessian matrices of ScaleNormalized(input_image, scale), written into `out` (every entry):
// the first-difference operator ((f[i+1] - f[i-1]) / 2 inside, one-sided f[1] - f[0] and
// f[n-1] - f[n-2] at both ends: EdgeRule::OneSidedAtEnds) along depth, row and column gives
// Dd, Dr and Dc, and once more Dd along depth, row, column, Dr along row, column and Dc
// along column give the upper triangle, copied to the lower.
void HessianMatrices(const Volume<float>& input_image, double scale, EdgeRule edge,
                     HessianArray& out);
// Their reach, and that of every response at `scale`: the smoothing's, then one voxel for
// each of the two differences.
[[nodiscard]] inline Reach HessianReach(double scale) {
  const Reach smoothing = scale > 0.0 ? GaussianReach(scale) : Reach{};
  return smoothing + Reach{2, 2, 2};
}

// The eigenvalues of one matrix (nine entries) computed in double precision, stored as
// 32-bit floats in increasing algebraic order, then stably sorted by magnitude: lambda1,
// lambda2, lambda3 with |lambda1| <= |lambda2| <= |lambda3|, -a before +a.
[[nodiscard]] std::array<float, 3> SortedEigenvalues(const float* hessian);

// SortedEigenvalues of every voxel's Hessian at `scale`, in raster order.
[[nodiscard]] std::vector<std::array<float, 3>> EigenValuesOfHessianMatrix(
    const Volume<float>& input_image, double scale);

// dividend / divisor, with a zero divisor counting as (float)1e-10.
[[nodiscard]] float CarefulDivision(float dividend, float divisor);

// The response from the sorted eigenvalues: plate, blob and background terms, their
// product, the sign condition, non-finite values set to 0.
[[nodiscard]] float ResponseOfEigenvalues(const std::array<float, 3>& lambda,
                                          const ResponseConstants& k);

// The response of one Hessian matrix: ResponseOfEigenvalues(SortedEigenvalues(hessian)),
// skipping the eigenvalues where the result is 0 anyway.
[[nodiscard]] float ResponseOfHessian(const float* hessian, const ResponseConstants& k);

// The response volume at one scale, with the constants of `parameters`.
[[nodiscard]] Volume<float> FrangiEnhancementOneScale(const Volume<float>& input_image,
                                                      double scale,
                                                      const VesselnessParameters& parameters);
// The same response written in raster order into shared_enhanced (one value per voxel).
void FrangiEnhancementOneScale(const Volume<float>& input_image, double scale,
                               const VesselnessParameters& parameters,
                               std::span<float> shared_enhanced);

[[nodiscard]] Enhancement FrangiEnhancementSequential(const RunContext& context,
                                                      const Volume<float>& input_image,
                                                      const std::vector<double>& scales,
                                                      const ResponseConstants& constants,
                                                      const ScaleStarted& scale_started);
[[nodiscard]] Enhancement FrangiEnhancementParallel(const RunContext& context,
                                                    const Volume<float>& input_image,
                                                    const std::vector<double>& scales,
                                                    const ResponseConstants& constants,
                                                    const ScaleStarted& scale_started);

// Test hook: when set, each worker process calls it with its worker index before it
// computes, so that tests can make a worker fail. Never set outside tests.
using WorkerFault = void (*)(std::size_t worker);
extern WorkerFault worker_fault_for_tests;

}  // namespace detail

}  // namespace glia::frangi_3d

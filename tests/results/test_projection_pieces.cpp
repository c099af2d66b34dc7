// The projection and the response histogram gathered over pieces of a volume (chunks whose
// shapes do not divide it, bands of planes) equal those of the whole volume, for 1 and 4
// threads, including NaN, infinities and zeros of both signs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/core/chunk_grid.hpp"
#include "platform/system/parallel.hpp"
#include "results/projection.hpp"
#include "results/response_histogram.hpp"

namespace glia {
namespace {

// The piece of `volume` inside `block`.
template <class T>
Volume<T> Piece(const Volume<T>& volume, const Block& block) {
  Volume<T> piece(block.shape());
  for (std::int64_t d = 0; d < piece.shape().depths; ++d)
    for (std::int64_t r = 0; r < piece.shape().rows; ++r)
      for (std::int64_t c = 0; c < piece.shape().cols; ++c)
        piece(d, r, c) = volume(block.start[0] + d, block.start[1] + r, block.start[2] + c);
  return piece;
}

// Values spread over several decades, with NaN, infinities and signed zeros, the zeros the
// largest of their blocks wherever the rest of a block is negative.
Volume<float> Floats(const Shape& shape) {
  Volume<float> volume(shape);
  for (std::int64_t i = 0; i < volume.size(); ++i) {
    const std::uint64_t h = static_cast<std::uint64_t>(i) * 2654435761u >> 5;
    const float v = std::pow(10.0F, float(h % 700) / 100.0F - 3.0F);
    switch (h % 11) {
      case 0:
        volume[i] = std::numeric_limits<float>::quiet_NaN();
        break;
      case 1:
        volume[i] = (h >> 8) % 2 ? 0.0F : -0.0F;
        break;
      case 2:
        volume[i] = -v;
        break;
      default:
        volume[i] = v;
    }
  }
  // Rows 0-5 hold no positive value: their blocks' maxima are zeros, of the sign met first.
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < 6; ++r)
      for (std::int64_t c = 0; c < shape.cols; ++c)
        if (volume(d, r, c) > 0.0F) volume(d, r, c) = (d + r + c) % 2 ? -0.0F : 0.0F;
  volume(3, 20, 30) = std::numeric_limits<float>::infinity();
  return volume;
}

void ExpectSame(const projection::ProjectionBytes& got, const projection::ProjectionBytes& want) {
  EXPECT_EQ(got.factor, want.factor);
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_EQ(got.cols, want.cols);
  EXPECT_EQ(std::memcmp(&got.low, &want.low, sizeof(double)), 0) << got.low << " " << want.low;
  EXPECT_EQ(std::memcmp(&got.high, &want.high, sizeof(double)), 0) << got.high;
  EXPECT_EQ(got.bytes, want.bytes);
}

const Shape shape_c{9, 37, 41};
const Shape chunks_c[] = {{9, 37, 41}, {1, 37, 41}, {5, 5, 5}, {7, 13, 17}, {9, 4, 3}, {2, 50, 6}};

// Chunks taken in reverse order, each gathered on its own and merged, so that the sign of a
// zero tie is decided by position and not by the order of the pieces.
TEST(ProjectionPieces, BlockMaximaOfChunksGiveTheWholeProjection) {
  const Volume<float> floats = Floats(shape_c);
  Volume<std::uint16_t> integers(shape_c);
  for (std::int64_t i = 0; i < integers.size(); ++i)
    integers[i] = static_cast<std::uint16_t>(i * 40503u % 65521u);
  // One factor below the sides, one that does not divide them, one wider than the volume.
  for (const int threads : {1, 4}) {
    const parallel::ThreadCountGuard pool(threads);
    const parallel::InUse in_use(&pool);
    for (const std::int64_t factor : {1, 4, 64})
      for (const Shape& chunk : chunks_c) {
        SCOPED_TRACE(chunk.str() + " factor " + std::to_string(factor) + ", " +
                     std::to_string(threads) + " threads");
        const ChunkGrid grid(shape_c, chunk);
        const auto gathered = [&](const auto& volume) {
          BlockMaxima merged(shape_c, factor);
          for (std::int64_t k = grid.size(); k-- > 0;) {
            const Block block = grid.BlockAt(grid.IndexAt(k));
            BlockMaxima own(shape_c, factor);
            own.Add(AnyVolume(Piece(volume, block)), block.start);
            merged.Merge(own);
          }
          return projection::FromMaxima(merged);
        };
        ExpectSame(gathered(floats), projection::Maximum(AnyVolume(floats), factor));
        ExpectSame(gathered(integers), projection::Maximum(AnyVolume(integers), factor));
      }
  }
}

TEST(ProjectionPieces, APieceOutsideTheVolumeOrAnotherFactorIsRefused) {
  BlockMaxima maxima(shape_c, 4);
  EXPECT_THROW(maxima.Add(AnyVolume(Volume<float>(Shape{2, 2, 2})), {8, 0, 0}), std::logic_error);
  EXPECT_THROW(maxima.Merge(BlockMaxima(shape_c, 3)), std::logic_error);
}

TEST(ProjectionPieces, HistogramCountsOfChunksSumToTheWholeVolumes) {
  // The enhanced volume holds no NaN or infinity.
  Volume<float> enhanced = Floats(shape_c);
  for (float& v : enhanced.values())
    if (!std::isfinite(v)) v = 1.0F;
  const auto thresholds = extension::HysteresisThresholds(enhanced, 0.5, 2.0);
  ASSERT_TRUE(thresholds);
  const std::vector<double> edges = response_histogram::Edges(*thresholds);
  for (const int threads : {1, 4}) {
    const parallel::ThreadCountGuard pool(threads);
    const parallel::InUse in_use(&pool);
    const std::vector<std::int64_t> whole = response_histogram::Counts(enhanced, edges);
    std::int64_t positive = 0;
    for (const float v : enhanced.values()) positive += v > 0.0F;
    std::int64_t counted = 0;
    for (const std::int64_t n : whole) counted += n;
    EXPECT_EQ(counted, positive);
    for (const Shape& chunk : chunks_c) {
      SCOPED_TRACE(chunk.str() + ", " + std::to_string(threads) + " threads");
      const ChunkGrid grid(shape_c, chunk);
      std::vector<std::int64_t> summed(response_histogram::bins_c, 0);
      for (std::int64_t k = grid.size(); k-- > 0;) {
        const Volume<float> piece = Piece(enhanced, grid.BlockAt(grid.IndexAt(k)));
        response_histogram::Count({piece.data(), static_cast<std::size_t>(piece.size())}, edges,
                                  summed);
      }
      EXPECT_EQ(summed, whole);
    }
  }
}

}  // namespace
}  // namespace glia

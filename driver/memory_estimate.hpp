// How much memory a run needs and how much the process may take, so that a run that cannot
// fit stops before its large allocations instead of being killed half-way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/type.hpp"
#include "platform/core/volume.hpp"
#include "platform/io/volume_source.hpp"

namespace glia::memory_estimate {

// Upper estimate of the peak memory of a run over a cropped volume of `cropped_shape` on
// `threads` analysis threads, in bytes: the resident memory of glialink and, with
// `in_parallel`, of its enhancement workers together. Fitted to measured runs (bytes per
// voxel plus a constant, and bytes per thread and voxel of a plane) with a margin; it
// assumes the widest element type (64 bits), so it holds for every input type.
[[nodiscard]] std::int64_t PeakBytes(const Shape& cropped_shape, bool in_parallel, int threads);

// Peak memory while the volume file is read and cropped: the whole input of
// `input_shape` with `bytes_per_sample` per voxel together with its cropped copy, and the
// `reading_bytes` the reads take besides (ReadingBytes).
[[nodiscard]] std::int64_t LoadingPeakBytes(const Shape& input_shape, int bytes_per_sample,
                                            const Shape& cropped_shape,
                                            std::int64_t reading_bytes = 0);

// What reading a volume takes besides its voxels, from its metadata: the chunk buffers of
// its reads and the channel names kept.
[[nodiscard]] std::int64_t ReadingBytes(const VolumeInfo& info);

// Memory that the soma structuring element of `structuring_element` adds over a slice of
// `cropped_shape`: the element as parsed, its footprint and offsets, and the slice padded by its
// reach.
[[nodiscard]] std::int64_t SomaElementBytes(const StructuringElement& structuring_element,
                                            const Shape& cropped_shape);

// Bytes the process can still take: the smallest of the memory the system reports as
// available (MemAvailable), the room left under the memory limit of its control groups
// (cgroup v2 memory.max or v1 memory.limit_in_bytes, this group and its ancestors, page
// cache counted as free), under RLIMIT_AS and RLIMIT_DATA when set, and under
// GLIALINK_MEMORY_LIMIT when that is set (bytes, or a number with K, M, G or T for KiB,
// MiB, GiB, TiB; it can only lower the figure). Throws std::runtime_error when
// GLIALINK_MEMORY_LIMIT is set but is not such a number.
[[nodiscard]] std::int64_t AvailableBytes();

// "812 MiB", "3.4 GiB": bytes in the largest binary unit that leaves at least 1.
[[nodiscard]] std::string Readable(std::int64_t bytes);

// Throws std::runtime_error when a run over `cropped_shape` (read from `input_shape` with
// `bytes_per_sample`) on `threads` threads is estimated to need more than `available_bytes`.
// The message names the shape and both figures, and suggests in_parallel = False when the
// run is parallel and would fit sequentially.
// `element_bytes` (SomaElementBytes) adds to the analysis, `reading_bytes` (ReadingBytes) to
// the loading.
void RequireFits(const Shape& input_shape, int bytes_per_sample, const Shape& cropped_shape,
                 bool in_parallel, int threads, std::int64_t available_bytes,
                 std::int64_t element_bytes = 0, std::int64_t reading_bytes = 0);

}  // namespace glia::memory_estimate

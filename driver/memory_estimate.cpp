#include "driver/memory_estimate.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/system/memory_amount.hpp"

namespace glia::memory_estimate {
namespace {

constexpr std::int64_t mib_c = std::int64_t{1} << 20;
constexpr std::int64_t unlimited_c = std::numeric_limits<std::int64_t>::max();

// Measured peaks of whole runs of generated 16-bit volumes (resident memory, and for parallel
// runs the proportional set sizes of glialink and its workers summed, sampled every few
// milliseconds). Sequential runs peak in the extension stage, the connection phases holding no
// whole-volume map of their own: 76 MiB for 2 million analysed voxels on one thread including
// some 20 MiB of program and heap, 302 and 356 MiB for 8.4 and 10.5 million on four, 24 bytes a
// voxel for 302 million. With in_parallel, measured while the connection phases still held
// two whole-volume maps, 41 to 50 bytes a voxel, as the workers hold one smoothed copy each
// (4 bytes a voxel) besides the responses they share with the run.
// Every analysis thread adds its row buffers of the vesselness and the distance transform,
// about 17 bytes per voxel of a plane, which stay resident in its heap. The figures below
// leave room for the wider input types (6 bytes a voxel more for a 64-bit copy of the input)
// and a margin.
constexpr std::int64_t sequential_bytes_per_voxel_c = 36;
constexpr std::int64_t parallel_bytes_per_voxel_c = 64;
constexpr std::int64_t bytes_per_thread_and_plane_voxel_c = 24;
constexpr std::int64_t sequential_constant_c = 64 * mib_c;
constexpr std::int64_t parallel_constant_c = 128 * mib_c;

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  return a > unlimited_c - b ? unlimited_c : a + b;
}

std::int64_t SaturatingMultiply(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > unlimited_c / b ? unlimited_c : a * b;
}

std::int64_t Voxels(const Shape& shape) {
  if (shape.depths <= 0 || shape.rows <= 0 || shape.cols <= 0) return 0;
  return SaturatingMultiply(SaturatingMultiply(shape.depths, shape.rows), shape.cols);
}

// The first whitespace-separated number of a file, or of its line that starts with `key`.
std::optional<std::int64_t> NumberInFile(const std::filesystem::path& path,
                                         const std::string& key = {}) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!key.empty()) {
      std::string name;
      if (!(fields >> name) || name != key) continue;
    }
    long long value = 0;
    if (fields >> value) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

// Room left under the limits of a control group and its ancestors, up to `root`.
// v2: memory.max, memory.current, "file" of memory.stat; v1: memory.limit_in_bytes,
// memory.usage_in_bytes, "total_cache" of memory.stat. Page cache counts as free.
std::int64_t RoomInControlGroups(std::filesystem::path group, const std::filesystem::path& root,
                                 bool unified) {
  const char* limit_file = unified ? "memory.max" : "memory.limit_in_bytes";
  const char* usage_file = unified ? "memory.current" : "memory.usage_in_bytes";
  const char* cache_key = unified ? "file" : "total_cache";
  std::int64_t room = unlimited_c;
  while (true) {
    // "max" (v2) reads as no number; v1 writes a page-rounded 2^63 for no limit.
    const auto limit = NumberInFile(group / limit_file);
    if (limit && *limit < (std::int64_t{1} << 62)) {
      const std::int64_t usage = NumberInFile(group / usage_file).value_or(0);
      const std::int64_t cache = NumberInFile(group / "memory.stat", cache_key).value_or(0);
      room = std::min(room, std::max<std::int64_t>(0, *limit - (usage - cache)));
    }
    if (group == root || !group.has_relative_path() || group.parent_path() == group) break;
    group = group.parent_path();
  }
  return room;
}

std::int64_t RoomUnderControlGroupLimits() {
  const std::filesystem::path mount = "/sys/fs/cgroup";
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::int64_t room = unlimited_c;
  std::error_code error;
  while (std::getline(in, line)) {
    // hierarchy-id:controllers:path
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    const std::filesystem::path relative = std::filesystem::path(path).relative_path();
    if (controllers.empty()) {
      for (const auto& root : {mount, mount / "unified"}) {
        if (!std::filesystem::exists(root / "cgroup.controllers", error)) continue;
        const auto group = root / relative;
        room = std::min(
            room,
            RoomInControlGroups(std::filesystem::exists(group, error) ? group : root, root, true));
      }
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      const auto root = mount / "memory";
      const auto group = root / relative;
      room = std::min(room, RoomInControlGroups(
                                std::filesystem::exists(group, error) ? group : root, root, false));
    }
  }
  return room;
}

// Room under a resource limit, given the amount of /proc/self/status it limits ("VmSize:").
std::int64_t RoomUnderResourceLimit(int resource, const char* status_key) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited_c;
  const auto cap =
      static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(unlimited_c)));
  const std::int64_t used_kib = NumberInFile("/proc/self/status", status_key).value_or(0);
  return std::max<std::int64_t>(0, cap - SaturatingMultiply(used_kib, 1024));
}

std::int64_t SystemAvailable() {
  const auto kib = NumberInFile("/proc/meminfo", "MemAvailable:");
  return kib ? SaturatingMultiply(*kib, 1024) : unlimited_c;
}

}  // namespace

std::int64_t PeakBytes(const Shape& cropped_shape, bool in_parallel, int threads) {
  const std::int64_t voxels = Voxels(cropped_shape);
  const std::int64_t run =
      in_parallel ? SaturatingAdd(SaturatingMultiply(voxels, parallel_bytes_per_voxel_c),
                                  parallel_constant_c)
                  : SaturatingAdd(SaturatingMultiply(voxels, sequential_bytes_per_voxel_c),
                                  sequential_constant_c);
  const std::int64_t plane = Voxels(Shape{1, cropped_shape.rows, cropped_shape.cols});
  return SaturatingAdd(run, SaturatingMultiply(SaturatingMultiply(plane, std::max(threads, 1)),
                                               bytes_per_thread_and_plane_voxel_c));
}

std::int64_t LoadingPeakBytes(const Shape& input_shape, int bytes_per_sample,
                              const Shape& cropped_shape, std::int64_t reading_bytes) {
  const std::int64_t voxels = SaturatingAdd(Voxels(input_shape), Voxels(cropped_shape));
  return SaturatingAdd(SaturatingAdd(SaturatingMultiply(voxels, std::max(bytes_per_sample, 1)),
                                     sequential_constant_c),
                       std::max<std::int64_t>(reading_bytes, 0));
}

std::int64_t ReadingBytes(const VolumeInfo& info) {
  std::int64_t names = 0;
  for (const std::string& name : info.channel_names)
    names = SaturatingAdd(names, static_cast<std::int64_t>(sizeof(std::string) + name.size()));
  return SaturatingAdd(std::max<std::int64_t>(info.reading_bytes, 0), names);
}

std::int64_t SomaElementBytes(const StructuringElement& structuring_element,
                              const Shape& cropped_shape) {
  if (structuring_element.empty()) return 0;
  const auto rows = static_cast<std::int64_t>(structuring_element.size());
  const auto cols = static_cast<std::int64_t>(structuring_element.front().size());
  // Per entry: a double as parsed and once more as kept, a footprint byte, an 8-byte offset.
  const std::int64_t entries = SaturatingMultiply(SaturatingMultiply(rows, cols), 8 + 8 + 1 + 8);
  const std::int64_t padded =
      SaturatingMultiply(cropped_shape.rows + rows, cropped_shape.cols + cols);
  return SaturatingAdd(
      SaturatingAdd(entries, padded),
      SaturatingMultiply(rows, 2 * static_cast<std::int64_t>(sizeof(structuring_element))));
}

std::int64_t AvailableBytes() {
  std::int64_t available = SystemAvailable();
  available = std::min(available, RoomUnderControlGroupLimits());
  available = std::min(available, RoomUnderResourceLimit(RLIMIT_AS, "VmSize:"));
  available = std::min(available, RoomUnderResourceLimit(RLIMIT_DATA, "VmData:"));
  if (const char* setting = std::getenv("GLIALINK_MEMORY_LIMIT");
      setting != nullptr && *setting != '\0') {
    const auto cap = MemoryAmount(setting);
    if (!cap)
      throw std::runtime_error(std::string("GLIALINK_MEMORY_LIMIT='") + setting +
                               "' is not a memory amount (bytes, or a number followed by K, M, "
                               "G or T)");
    available = std::min(available, *cap);
  }
  return available;
}

std::string Readable(std::int64_t bytes) {
  static constexpr const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 100.0)
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

void RequireFits(const Shape& input_shape, int bytes_per_sample, const Shape& cropped_shape,
                 bool in_parallel, int threads, std::int64_t available_bytes,
                 std::int64_t element_bytes, std::int64_t reading_bytes) {
  const std::int64_t loading =
      LoadingPeakBytes(input_shape, bytes_per_sample, cropped_shape, reading_bytes);
  const std::int64_t needed = std::max(
      loading, SaturatingAdd(PeakBytes(cropped_shape, in_parallel, threads), element_bytes));
  if (needed <= available_bytes) return;
  std::string message = "not enough memory to analyse " + input_shape.str() +
                        " voxels (depths x rows x columns; " + cropped_shape.str() +
                        " after the crop): the run needs about " + Readable(needed) +
                        (in_parallel ? " with in_parallel = True" : "") + ", but only " +
                        Readable(available_bytes) + " is available";
  const std::int64_t sequential =
      std::max(loading, SaturatingAdd(PeakBytes(cropped_shape, false, threads), element_bytes));
  if (in_parallel && sequential <= available_bytes)
    message += "; with in_parallel = False it needs about " + Readable(sequential) + ", which fits";
  // A small volume stored in large chunks needs more to be read than to be analysed.
  if (needed == loading && reading_bytes > 0)
    message += "; reading it takes " + Readable(reading_bytes) +
               " of that for the chunks its reads decode and the metadata kept";
  throw std::runtime_error(message);
}

}  // namespace glia::memory_estimate

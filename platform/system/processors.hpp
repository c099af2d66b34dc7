// How many processors this process may use: the CPUs of its affinity mask, lowered by the
// CPU quota of its control groups (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over
// cpu.cfs_period_us, of its group and the groups above it), rounded up; at least 1.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace glia::processors {

[[nodiscard]] int Usable();

// The processors of `affinity` CPUs under `quota` processors: the quota rounded up, at most
// the CPUs, at least 1.
[[nodiscard]] int UsableUnder(int affinity, std::optional<double> quota);

// The CPU quota in processors ("200000 100000" gives 2.0) read from a cgroup v2 cpu.max
// text; none for "max" or text that does not parse.
[[nodiscard]] std::optional<double> QuotaOfCpuMax(const std::string& text);

// The smallest quota of the groups from `group` up to `root` (cgroup v2 layout), or none.
[[nodiscard]] std::optional<double> CgroupQuota(const std::filesystem::path& root,
                                                const std::filesystem::path& group);

}  // namespace glia::processors

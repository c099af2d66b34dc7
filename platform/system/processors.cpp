#include "platform/system/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace glia::processors {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

int AffinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
  }
  return std::max(1, CPU_COUNT(&set));
}

// The quota of cgroup v1's cpu controller, read where /proc/self/cgroup places this process.
std::optional<double> QuotaOfCgroupV1(const fs::path& folder) {
  const auto quota = FirstLine(folder / "cpu.cfs_quota_us");
  const auto period = FirstLine(folder / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  try {
    const double q = std::stod(*quota), p = std::stod(*period);
    if (q > 0 && p > 0) return q / p;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// This process's group of the unified hierarchy ("0::/user.slice/..."), or of cgroup v1's
// cpu controller, from /proc/self/cgroup.
std::optional<std::pair<bool, fs::path>> OwnGroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::optional<std::pair<bool, fs::path>> v1;
  while (std::getline(in, line)) {
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const fs::path group = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) return std::pair{true, group};
    std::stringstream list(controllers);
    for (std::string name; std::getline(list, name, ',');)
      if (name == "cpu") v1 = std::pair{false, group};
  }
  return v1;
}

}  // namespace

std::optional<double> QuotaOfCpuMax(const std::string& text) {
  std::istringstream in(text);
  std::string quota;
  double period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
  try {
    std::size_t used = 0;
    const double q = std::stod(quota, &used);
    if (used == quota.size() && q > 0) return q / period;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<double> CgroupQuota(const fs::path& root, const fs::path& group) {
  std::optional<double> smallest;
  for (fs::path at = group.relative_path();; at = at.parent_path()) {
    if (const auto text = FirstLine(root / at / "cpu.max"))
      if (const auto quota = QuotaOfCpuMax(*text))
        smallest = smallest ? std::min(*smallest, *quota) : *quota;
    if (at.empty()) break;
  }
  return smallest;
}

int UsableUnder(int affinity, std::optional<double> quota) {
  if (!quota) return affinity;
  return std::min(affinity, std::max(1, static_cast<int>(std::ceil(*quota))));
}

int Usable() {
  std::optional<double> quota;
  if (const auto own = OwnGroup()) {
    if (own->first)
      quota = CgroupQuota("/sys/fs/cgroup", own->second);
    else
      quota = QuotaOfCgroupV1(fs::path("/sys/fs/cgroup/cpu") / own->second.relative_path());
  }
  return UsableUnder(AffinityCount(), quota);
}

}  // namespace glia::processors

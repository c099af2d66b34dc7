// run_passes: the passes of a run in chunks alone, for measuring them: the statistics, clip,
// filter and extension class passes of the parameter file over its scratch folder (emptied at
// the end), and nothing of the stages after them. Per pass, on standard output: its tasks, how
// many ran at once, the wall time, voxels of the analysed block per second, the bytes read
// (the input's voxels, and the chunks decoded from the stores at their decoded size), the
// peak resident memory while it ran and, over the tasks in flight, the bytes per voxel of a
// task's block of that peak above the memory resident before.
//
// usage: run_passes [--peak-per-pass] PARAMS   (run from the folder that data_path is
// relative to). With --peak-per-pass the peak starts again at each pass (/proc/self/clear_refs),
// which resets the figure that /usr/bin/time reports too; without it each pass shows the peak
// so far.
// The parameter file's chunk_shape, memory_limit, scratch_dir and threads apply; without
// chunk_shape a shape is chosen from the memory limit.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "driver/chunked_passes.hpp"
#include "driver/chunked_run.hpp"
#include "driver/params.hpp"
#include "driver/run_setup.hpp"
#include "extension/enhancement_blocks.hpp"
#include "model/tracing.hpp"
#include "platform/system/run_context.hpp"

namespace {

namespace fs = std::filesystem;
using namespace glia;

// A field of /proc/self/status or /proc/self/io, in bytes (status gives kB).
std::int64_t ProcField(const char* file, const std::string& name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) {
      const std::int64_t value = std::stoll(line.substr(name.size() + 1));
      return std::string(file).ends_with("status") ? value * 1024 : value;
    }
  return -1;
}

// Starts the peak of the resident memory again from the memory now resident.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Voxels of a task's block in the pass `name`.
std::int64_t TaskVoxels(const std::string& name, const chunked::ChunkLayout& layout,
                        const RunParameters& parameters) {
  const Shape& v = layout.volume;
  if (name == "filter") {
    const Reach halo = extension::EnhancementHalo(ExtensionSettings(parameters).top_hat);
    return std::min(v.depths, layout.chunk.depths + 2 * halo.depths) *
           std::min(v.rows, layout.chunk.rows + 2 * halo.rows) *
           std::min(v.cols, layout.chunk.cols + 2 * halo.cols);
  }
  if (name == "extension-class") return layout.chunk.size();
  return layout.band_depths * v.rows * v.cols;
}

}  // namespace

int main(int argc, char** argv) {
  const bool peak_per_pass = argc == 3 && std::string(argv[1]) == "--peak-per-pass";
  if (argc != 2 && !peak_per_pass) {
    std::cerr << "usage: run_passes [--peak-per-pass] PARAMS\n";
    return 2;
  }
  try {
    const RunParameters parameters = parameter_file::Read(argv[argc - 1]);
    const RunContext context(run::ThreadCount(parameters));
    const chunked::ChunkedInput input = chunked::InputOf(parameters);
    const chunked::ChunkLayout layout =
        chunked::LayoutOf(parameters, input.block.shape(), input.element_type,
                          chunked::MemoryLimitOf(parameters), context.threads().count());
    const fs::path scratch = chunked::ScratchFolderOf(parameters);
    const bool existed = fs::is_directory(scratch);
    if (fs::exists(scratch) && !fs::is_empty(scratch)) {
      std::cerr << "run_passes: the scratch folder " << scratch << " is not empty\n";
      return 1;
    }
    const std::int64_t voxels = layout.volume.size();
    std::printf("volume %s, chunk %s, band depth %lld, memory limit %lld, threads %d\n",
                layout.volume.str().c_str(), layout.chunk.str().c_str(),
                static_cast<long long>(layout.band_depths),
                static_cast<long long>(layout.memory_limit_bytes), context.threads().count());
    std::printf("%-16s %7s %9s %9s %14s %12s %12s %16s\n", "pass", "tasks", "in_flight", "seconds",
                "voxels_per_s", "MB_read", "peak_MB", "bytes_per_voxel");
    context.Use([&] {
      for (const chunked::Pass& pass :
           chunked::PassesOver(parameters, input, layout, scratch, context)) {
        const std::int64_t tasks = pass.task_count();
        const std::int64_t resident = ProcField("/proc/self/status", "VmRSS");
        if (peak_per_pass) ResetPeak();
        const std::int64_t read_before = pass.bytes_read();
        const auto started = std::chrono::steady_clock::now();
        chunked::RunPass(pass);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::int64_t read = pass.bytes_read() - read_before;
        const std::int64_t peak = ProcField("/proc/self/status", "VmHWM");
        const std::int64_t in_flight = std::min(pass.in_flight, std::max<std::int64_t>(tasks, 1));
        const double per_voxel =
            double(peak - resident) / double(in_flight * TaskVoxels(pass.name, layout, parameters));
        std::printf("%-16s %7lld %9lld %9.2f %14.4g %12.1f %12.1f %16.1f\n", pass.name.c_str(),
                    static_cast<long long>(tasks), static_cast<long long>(in_flight), seconds,
                    tasks > 0 ? double(voxels) / seconds : 0.0, double(read) / 1e6,
                    double(peak) / 1e6, tasks > 0 ? per_voxel : 0.0);
        std::fflush(stdout);
      }
    });
    std::printf("peak resident memory: %.1f MB%s\n",
                double(ProcField("/proc/self/status", "VmHWM")) / 1e6,
                peak_per_pass ? " (of the last pass)" : "");
    std::error_code ignored;
    if (existed)
      for (const auto& entry : fs::directory_iterator(scratch, ignored))
        fs::remove_all(entry.path(), ignored);
    else
      fs::remove_all(scratch, ignored);
  } catch (const std::exception& error) {
    std::cerr << "run_passes: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

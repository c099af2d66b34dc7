// Where a batch keeps its files, all under its folder DIR:
//
//   DIR/manifest.tsv            the volumes of the batch (batch/manifest.hpp)
//   DIR/params/<name>.txt       one parameter file per volume
//   DIR/<name>/                 the volume's output folder: glialink's results, and
//       stdout.txt, stderr.txt  its console output of the last attempt
//       failed.txt              why the last attempt failed (absent once it succeeds)
//   DIR/somas.csv, DIR/extensions.csv, DIR/sholl.csv,
//   DIR/batch-summary.tsv                                       written by gather
//   DIR/batch.sbatch, DIR/slurm-logs/                          written by slurm
//
// <name> is the volume file's name without its extension; the names of a batch are unique.
#pragma once

#include <array>
#include <string_view>

namespace glia::batch_layout {

inline constexpr const char* manifest_c = "manifest.tsv";
inline constexpr const char* parameters_folder_c = "params";
inline constexpr const char* stdout_c = "stdout.txt";
inline constexpr const char* stderr_c = "stderr.txt";
inline constexpr const char* failure_c = "failed.txt";
// Held (flock) by the process that runs the volume, so that no two run it at once.
inline constexpr const char* lock_c = ".glialink-batch.lock";
inline constexpr const char* somas_c = "somas.csv";
inline constexpr const char* extensions_c = "extensions.csv";
inline constexpr const char* sholl_c = "sholl.csv";
inline constexpr const char* summary_c = "batch-summary.tsv";
inline constexpr const char* sbatch_c = "batch.sbatch";
inline constexpr const char* slurm_logs_c = "slurm-logs";

// Names in DIR that the batch writes itself, which no volume's output folder may take.
inline constexpr std::array<std::string_view, 8> reserved_names_c = {
    manifest_c, parameters_folder_c, somas_c,  extensions_c,
    sholl_c,    summary_c,           sbatch_c, slurm_logs_c};

}  // namespace glia::batch_layout

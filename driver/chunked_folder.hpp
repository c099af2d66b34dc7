// A planned chunked run, the folder DIR that "glialink-batch chunked plan" writes and whose
// tasks "glialink --chunked-task DIR PASS INDEX" runs, on this machine or on the nodes of a
// cluster (the folder must then be on a file system they all see):
//
//   DIR/params.txt        the parameter file, with data_path and output_dir absolute
//   DIR/passes.tsv        the passes in order: name, task count (empty when known only
//                         once the passes before it have merged), whether it has a merge
//   DIR/scratch/          the scratch folder of the run: the maps, the partial results
//   DIR/scratch/done/     a done marker per finished task and merge
//   DIR/logs/<pass>/      each task's standard output and error (<index>.out, <index>.err);
//                         DIR/logs/finish.out and .err those of the last step
//   DIR/console.txt       the console of the run, printed by its last step
//   DIR/slurm/            the job scripts and the submission script of "chunked slurm"
#pragma once

namespace glia::chunked_folder {

inline constexpr const char* parameters_c = "params.txt";
inline constexpr const char* passes_c = "passes.tsv";
inline constexpr const char* scratch_c = "scratch";
inline constexpr const char* markers_c = "done";
inline constexpr const char* logs_c = "logs";
inline constexpr const char* console_c = "console.txt";
inline constexpr const char* slurm_c = "slurm";

// The word of the merge where a task index goes: "glialink --chunked-task DIR PASS merge".
inline constexpr const char* merge_c = "merge";
// The last step, once every pass is done: "glialink --chunked-task DIR finish" runs the stages
// over the scratch folder, prints the console of the run and writes its results.
inline constexpr const char* finish_c = "finish";

}  // namespace glia::chunked_folder

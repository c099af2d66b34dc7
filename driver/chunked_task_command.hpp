// "glialink --chunked-task DIR ...": one step of a chunked run that glialink-batch planned in
// DIR (driver/chunked_folder.hpp), as a process of its own, on this machine or on a node:
//
//   --chunked-task DIR PASS INDEX   runs task INDEX (from 0) of pass PASS and marks it done,
//                                   or its merge for INDEX "merge"; nothing when it is done
//   --chunked-task DIR PASS status  "tasks N", then "pending I" for each task without a valid
//                                   marker, then "merge pending", "merge done" or "merge none"
//   --chunked-task DIR passes       one line per pass: its name, its task count ("later"
//                                   while the passes before it are not complete) and
//                                   "merge" or "none", separated by tabs
//   --chunked-task DIR finish       the last step, once every pass is done: the run of
//                                   DIR/params.txt over DIR/scratch, which skips the tasks
//                                   done, prints the console of the run and writes the
//                                   results (glialink's main runs it, as any run)
//
// A step refuses to start while a merge of an earlier pass is not done.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/chunked_passes.hpp"

namespace glia::chunked {

using PassesFactory = std::function<std::vector<Pass>(
    const RunParameters& parameters, const std::filesystem::path& scratch, const RunContext&)>;

// The step `words` (the words after --chunked-task) asks for, with the passes `passes_of`
// makes; the answers of status and passes on `out`, messages on `err`. Returns the exit
// status: 0 when done, 1 when the step fails (the message names the pass and the task), 2 for
// words that do not name a step.
// Whether `words` ask for the last step, and its parameter file and scratch folder.
[[nodiscard]] bool IsFinishStep(const std::vector<std::string>& words);
[[nodiscard]] std::string PlannedParameterFile(const std::vector<std::string>& words);
[[nodiscard]] std::filesystem::path PlannedScratch(const std::vector<std::string>& words);

[[nodiscard]] int ChunkedTaskCommand(const std::vector<std::string>& words,
                                     const PassesFactory& passes_of, std::ostream& out,
                                     std::ostream& err);

}  // namespace glia::chunked

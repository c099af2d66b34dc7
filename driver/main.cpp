// glialink: analyses one volume of glial cells as its parameter file says.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "driver/chunked_passes.hpp"
#include "driver/chunked_task_command.hpp"
#include "driver/command_line.hpp"
#include "driver/console.hpp"
#include "driver/run.hpp"
#include "driver/stage_times.hpp"
#include "feedback/viewer.hpp"
#include "platform/system/interruption.hpp"
#include "platform/system/progress.hpp"
#include "platform/system/regular_file.hpp"
#include "platform/system/run_context.hpp"
#include "platform/system/terminal_text.hpp"

namespace {

// Messages carry text from the parameter file and paths: control characters shown escaped,
// line feeds kept (a line of the file cannot hold one).
int Fail(const char* message) {
  std::cout.flush();
  std::cerr << "glialink: " << glia::Printable(message, true) << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace glia;
  using Kind = command_line::CommandLineInvocation::Kind;
  interruption::InstallHandlers();
  try {
    command_line::CommandLineInvocation invocation =
        command_line::Invocation(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    // The last step of a planned chunked run is a run of its parameter file over its scratch
    // folder, whose passes are done.
    std::optional<std::filesystem::path> planned_scratch;
    switch (invocation.kind) {
      case Kind::missing_file:
        console::Line(std::cout, "Missing parameter file argument");
        return command_line::usage_error_status_c;
      case Kind::usage:
      case Kind::version:
        std::cout << (invocation.kind == Kind::usage ? command_line::UsageText()
                                                     : command_line::VersionText());
        return std::cout.flush() ? 0 : 1;
      case Kind::unknown_option:
        std::cerr << "glialink: unknown option '" << invocation.unknown_option << "'\n\n"
                  << command_line::UsageText() << std::flush;
        return command_line::usage_error_status_c;
      case Kind::chunked_task:
        if (!chunked::IsFinishStep(invocation.chunked_task))
          return chunked::ChunkedTaskCommand(invocation.chunked_task, chunked::PassesOf, std::cout,
                                             std::cerr);
        invocation.parameter_file = chunked::PlannedParameterFile(invocation.chunked_task);
        planned_scratch = chunked::PlannedScratch(invocation.chunked_task);
        break;
      case Kind::run:
        break;
    }
    if (!IsReadableRegularFile(invocation.parameter_file)) {
      console::Line(std::cout, "Wrong parameter file path or parameter file unreadable");
      return command_line::usage_error_status_c;
    }
    const progress::ConsoleGuard console_guard;
    RunStart start = run::CommandLineStart(invocation, viewer::PlotlyScript());
    if (!run::Warn(start.parameters, start.warnings, std::cerr)) return 1;
    run::Prepare(start);
    RunState run;
    run::Begin(run, std::move(start));
    run.planned_scratch = planned_scratch;
    // The progress line on the terminal; a signal ends the process instead of cancelling.
    progress::TerminalSink terminal;
    const RunContext context(run::ThreadCount(run.parameters), &terminal);
    run::Analyse(run, context, std::cout, run::LoadVolume);
    // A full disk or a closed file: the console record of the run is incomplete.
    if (!std::cout) return Fail("standard output could not be written");
    if (stage_times::Asked()) stage_times::Print(run.stage_records, std::cerr);
    if (run.parameters.with_plot) {
      // Kept with the results, so that nothing is lost when the page is closed.
      if (run.parameters.output_dir)
        viewer::SaveFiguresPage(run.figures,
                                std::filesystem::path(*run.parameters.output_dir) / "figures.html");
      // The viewer's HTTP library writes to sockets without MSG_NOSIGNAL: a browser that
      // drops a connection must not end a complete run by SIGPIPE.
      interruption::IgnoreBrokenPipes();
      viewer::ShowFigures(run.figures, std::cerr);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    // Said with what to do: the run's estimate fitted, yet the system refused an allocation.
    return Fail(
        "out of memory: the system refused an allocation although the estimate of the run "
        "fitted; free memory or raise the limits (ulimit -v, the control group's memory.max, "
        "GLIALINK_MEMORY_LIMIT) and run again");
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}

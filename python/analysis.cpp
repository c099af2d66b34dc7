#include "python/analysis.hpp"

#include <malloc.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "feedback/viewer.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/cancellation.hpp"
#include "platform/system/interruption.hpp"
#include "platform/system/progress.hpp"
#include "platform/system/run_context.hpp"
#include "python/array_volume.hpp"
#include "python/errors.hpp"
#include "results/results.hpp"

namespace glia::python {
namespace {

namespace py = pybind11;

// How often the waiting thread looks at Python's signals and the progress events.
constexpr auto poll_interval_c = std::chrono::milliseconds(20);

struct ProgressEvent {
  std::string label;
  std::int64_t done;
  std::int64_t total;
};

// What the analysis thread and the waiting thread share.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ProgressEvent> events;
  bool finished = false;
};

// Every asynchronous signal blocked in the calling thread while alive (a thread started
// meanwhile inherits the mask), so that Python's handlers run in the waiting thread and no
// system call of the analysis is interrupted.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigfillset(&set);
    for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
      sigdelset(&set, synchronous);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// The analysis of `run` on `threads` threads, in a thread of its own with a context of its own;
// this thread waits without the GIL, hands Python's signals and the progress events over, and
// cancels the analysis when either raises.
void RunInThread(RunState& run, int threads, std::ostream& console,
                 const std::function<void(RunState&)>& load, const py::object& progress) {
  Exchange exchange;
  std::exception_ptr failure;
  progress::ForwardingSink sink([&](std::string_view label, std::int64_t done, std::int64_t total) {
    const std::lock_guard lock(exchange.mutex);
    exchange.events.push_back({std::string(label), done, total});
    exchange.changed.notify_all();
  });
  RunContext context(threads, &sink);
  std::optional<std::thread> analysis;
  {
    const SignalsBlocked blocked;
    analysis.emplace([&] {
      try {
        run::Analyse(run, context, console, load);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard lock(exchange.mutex);
      exchange.finished = true;
      exchange.changed.notify_all();
    });
  }
  // This run's workers only: another analysis of the process keeps its own.
  const auto stop = [&context] {
    context.cancellation().Request();
    interruption::KillWorkers(&context);
  };
  std::optional<py::error_already_set> python_error;
  try {
    for (bool finished = false; !finished;) {
      std::vector<ProgressEvent> events;
      {
        const py::gil_scoped_release released;
        std::unique_lock lock(exchange.mutex);
        exchange.changed.wait_for(lock, poll_interval_c,
                                  [&] { return exchange.finished || !exchange.events.empty(); });
        events.swap(exchange.events);
        finished = exchange.finished;
      }
      if (python_error) {
        stop();  // again: a worker may have been started since
        continue;
      }
      try {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!progress.is_none())
          for (const ProgressEvent& event : events)
            progress(event.label,
                     event.total > 0
                         ? py::object(py::float_(double(event.done) / double(event.total)))
                         : py::object(py::none()));
      } catch (py::error_already_set& error) {
        python_error.emplace(std::move(error));
        stop();
      }
    }
  } catch (...) {
    stop();
    const py::gil_scoped_release released;
    analysis->join();
    throw;
  }
  {
    const py::gil_scoped_release released;
    analysis->join();
  }
  // A stopped or failed analysis has freed what it held: back to the system with it, as when
  // a result goes.
  if (python_error || failure) malloc_trim(0);
  if (python_error) throw std::move(*python_error);
  if (failure) std::rethrow_exception(failure);
}

// Says the warnings as Python warnings; under strict they are the error that stops the run,
// as on the command line.
void Warn(const RunParameters& parameters, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  if (parameters.strict) {
    std::string text;
    for (const std::string& warning : warnings) text += warning + "\n";
    throw py::value_error(text +
                          "strict is set, so every warning is an error: the run does not "
                          "start");
  }
  const py::object warn = py::module_::import("warnings").attr("warn");
  // Level 2: the caller of glialink.analyse.
  for (const std::string& warning : warnings) warn(warning, py::handle(PyExc_UserWarning), 2);
}

// A label map as the label stack holds it: 16-bit unsigned when every label fits, else 32-bit.
py::array LabelArray(const LabelMap& labels) {
  std::int64_t high = 0;
  for (const std::int64_t label : labels.values()) high = std::max(high, label);
  const Shape& s = labels.shape();
  const std::vector<py::ssize_t> shape{s.depths, s.rows, s.cols};
  const auto filled = [&](auto array) {
    auto* out = array.mutable_data();
    using T = std::remove_pointer_t<decltype(out)>;
    const std::int64_t* in = labels.data();
    for (std::int64_t i = 0, n = labels.size(); i < n; ++i) out[i] = static_cast<T>(in[i]);
    return py::array(std::move(array));
  };
  if (high <= std::numeric_limits<std::uint16_t>::max())
    return filled(py::array_t<std::uint16_t>(shape));
  return filled(py::array_t<std::uint32_t>(shape));
}

// A label stack written by the results, read with the program's reader: its pixels in
// their own element type.
py::array ReadLabelStack(const std::string& path) {
  AnyVolume volume;
  try {
    const py::gil_scoped_release released;
    const VolumeSource source(path, VolumeSelection{});
    volume = source.Read(Block::Whole(source.info().shape));
  } catch (const std::runtime_error& error) {
    throw OsError(error.what());
  }
  return std::visit(
      [](const auto& stack) {
        using T = typename std::decay_t<decltype(stack)>::value_type;
        const Shape& s = stack.shape();
        py::array_t<T> array(std::vector<py::ssize_t>{s.depths, s.rows, s.cols});
        std::copy(stack.data(), stack.data() + stack.size(), array.mutable_data());
        return py::array(std::move(array));
      },
      volume);
}

// The records of the results, measured at the first call.
const ResultRecords& RecordsOf(RunState& run) {
  if (!run.records) {
    const RunContext context(run::ThreadCount(run.parameters));  // the analysis's threads
    context.Use([&] { run::MeasureCells(run); });
  }
  return *run.records;
}

py::object FieldValue(const results_tables::Field& field) {
  if (const auto* value = std::get_if<std::int64_t>(&field)) return py::int_(*value);
  if (const auto* value = std::get_if<double>(&field)) return py::float_(*value);
  if (const auto* text = std::get_if<std::string>(&field)) return py::str(*text);
  return py::none();
}

// Each table as (file name, column names, rows of None, int, float or str).
py::list TablesOf(RunState& run) {
  py::list tables;
  for (const TableRecord& table : RecordsOf(run).tables) {
    py::list rows;
    for (const std::vector<results_tables::Field>& fields : table.values.rows) {
      py::list row;
      for (const results_tables::Field& field : fields) row.append(FieldValue(field));
      rows.append(std::move(row));
    }
    tables.append(py::make_tuple(table.name, table.values.columns, std::move(rows)));
  }
  return tables;
}

// Each SWC tree as (soma uid, its nodes as (index, type, x, y, z, radius, parent)).
py::list TreesOf(RunState& run) {
  py::list trees;
  for (const SwcTreeRecord& tree : RecordsOf(run).swc_trees) {
    py::list nodes;
    for (const SwcNode& n : tree.nodes)
      nodes.append(py::make_tuple(n.index, n.type, n.x, n.y, n.z, n.radius, n.parent));
    trees.append(py::make_tuple(tree.soma_uid, std::move(nodes)));
  }
  return trees;
}

// Each connection attempt as (phase, soma uid, extension uid, end point, made).
py::list AttemptsOf(const RunState& run) {
  py::list attempts;
  for (const connection::Attempt& a : run.attempts)
    attempts.append(py::make_tuple(a.phase, a.soma_uid, a.extension_uid, a.end_point, a.made));
  return attempts;
}

std::vector<std::string> WrittenTo(AnalysisResult& result, const std::string& folder) {
  RunState& run = *result.run;
  const std::optional<std::string> kept = run.parameters.output_dir;
  run.parameters.output_dir = folder;
  std::vector<std::string> written;
  try {
    const py::gil_scoped_release released;
    run::PrepareOutputDir(folder);
    const ResultRecords& records = RecordsOf(run);
    const RunContext context(run::ThreadCount(run.parameters));
    context.Use([&] {
      for (const std::filesystem::path& path : results::Write(run, records, run.plotly_js))
        written.push_back(path.string());
    });
  } catch (...) {
    run.parameters.output_dir = kept;
    throw;
  }
  run.parameters.output_dir = kept;
  return written;
}

}  // namespace

AnalysisResult::~AnalysisResult() {
  if (!run) return;
  run.reset();
  malloc_trim(0);
}

AnalysisResult Analyse(const py::object& volume, const ParameterSet& parameters,
                       const py::object& progress) {
  AnalysisResult result;
  result.run = std::make_unique<RunState>();
  RunState& run = *result.run;
  std::optional<ArrayVolumeView> array;
  std::optional<std::string> path;
  if (volume.is_none()) {
    if (parameters.values.data_path.empty())
      throw py::value_error(
          "analyse: no volume: give a path or an array, or set data_path in the parameters");
    path = parameters.values.data_path;
  } else if (py::isinstance<py::str>(volume) || py::hasattr(volume, "__fspath__")) {
    path = py::str(py::module_::import("os").attr("fspath")(volume)).cast<std::string>();
  } else {
    try {
      array = ArrayVolume(py::module_::import("numpy").attr("asarray")(volume));
    } catch (const std::invalid_argument& error) {
      throw py::value_error(error.what());
    }
  }
  StartRequest request;
  request.parameters = parameters.values;
  request.parameters.data_path = path.value_or("");
  request.warnings = Warnings(parameters);
  if (path) request.locate = Locator(parameters);
  request.plotly_js = viewer::PlotlyScript();
  RunStart start = run::StartOf(std::move(request));
  if (array && !start.parameters.voxel_size)
    start.warnings.insert(
        start.warnings.begin(),
        "the volume array has no voxel size: the tables are in voxels (columns _vx, the "
        "micrometre-only columns empty) and the trees too; set voxel_size in the parameters, "
        "e.g. parameters.replace(voxel_size=[depth, row, column]) in micrometres");
  Warn(start.parameters, start.warnings);
  result.warnings = start.warnings;
  run::Prepare(start);
  run::Begin(run, std::move(start));
  // The diagnostics of summary.json, for Result.diagnostics and write().
  run.diagnose = true;

  const std::function<void(RunState&)> load = [&](RunState& r) {
    if (path)
      run::LoadVolume(r);
    else
      run::UseVolume(r, array->shape, array->bytes_per_sample, array->block_of, "the volume array");
  };
  std::ostringstream console;
  RunInThread(run, run::ThreadCount(run.parameters), console, load, progress);
  result.console = console.str();
  return result;
}

void BindAnalysis(py::module_& module) {
  py::class_<AnalysisResult>(module, "_Analysis")
      .def_property_readonly("console", [](const AnalysisResult& r) { return py::str(r.console); })
      .def_property_readonly(
          "soma_labels",
          [](const AnalysisResult& r) { return LabelArray(r.run->soma_maps.label_map); })
      .def_property_readonly(
          "extension_labels",
          [](const AnalysisResult& r) { return LabelArray(r.run->extension_maps.label_map); })
      .def_property_readonly(
          "somas_with_extensions_labels",
          [](const AnalysisResult& r) { return LabelArray(results::TreeLabels(*r.run)); })
      .def_property_readonly("region_origin",
                             [](const AnalysisResult& r) {
                               const auto& start = r.run->input.block.start;
                               return py::make_tuple(start[0], start[1], start[2]);
                             })
      .def_property_readonly("tables", [](const AnalysisResult& r) { return TablesOf(*r.run); })
      .def_property_readonly("attempts", [](const AnalysisResult& r) { return AttemptsOf(*r.run); })
      .def_property_readonly(
          "stages",
          [](const AnalysisResult& r) {
            py::list stages;
            for (const StageRecord& s : r.run->stage_records)
              stages.append(py::dict(py::arg("stage") = s.stage, py::arg("seconds") = s.seconds,
                                     py::arg("count") = s.count, py::arg("passes") = s.passes,
                                     py::arg("attempts") = s.attempts));
            return stages;
          })
      .def_property_readonly("trees", [](const AnalysisResult& r) { return TreesOf(*r.run); })
      .def_property_readonly("summary",
                             [](const AnalysisResult& r) {
                               // Measured first, so that the warnings of the cells are in the
                               // summary.
                               static_cast<void>(RecordsOf(*r.run));
                               return py::str(results::SummaryText(*r.run));
                             })
      .def_readonly("warnings", &AnalysisResult::warnings)
      .def("write", &WrittenTo, py::arg("output_dir"));
  module.def("_read_label_stack", &ReadLabelStack, py::arg("path"));
  module.def(
      "analyse",
      [](const py::object& volume, const ParameterSet& parameters, const py::object& progress) {
        return Analyse(volume, parameters, progress);
      },
      py::arg("volume"), py::arg("parameters"), py::arg("progress") = py::none());
}

}  // namespace glia::python

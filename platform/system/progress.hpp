// Progress of the long steps of a run. A step (Step) reports to the sink of its run's
// context and never draws itself: the command line's sink (TerminalSink) draws one line on
// standard error, rewritten in place ("\r", the text, clear to the end of the line) and
// erased when its step ends; the Python module's (ForwardingSink) hands the updates to its
// callback. Redraws are limited to ten a second, and a step that ends within a tenth of a
// second shows nothing. Every update is also a point where the run's cancellation request
// stops the step. Standard output is never written.
//
// The terminal line is drawn only when standard error is a terminal, and not a dumb one
// (TERM=dumb) (decided once, by the first process that asks), so logs and batch runs stay
// clean. Only that process draws, and only its sinks forward: worker processes forked from it
// never do. A step is used by the thread that runs its stage.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system/run_context.hpp"

namespace glia::progress {

// True when standard error is a terminal and this is the process that first asked.
[[nodiscard]] bool Enabled();

// How an update reads: "<label> <done> / <total>", "<label> <done>" or "<label> <p> %".
enum class Form { count_of_total, count, percent };

// Where the updates of a run's steps go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether updates are taken at all; read when a step starts.
  [[nodiscard]] virtual bool Taking() const = 0;
  // An update that passed the redraw limit; false when it was not shown (the next one may be).
  virtual bool Show(std::string_view label, std::int64_t done, std::int64_t total, Form form) = 0;
  // A step that took updates has ended.
  virtual void Ended() = 0;
};

// The progress line on standard error, when Enabled().
class TerminalSink final : public Sink {
 public:
  [[nodiscard]] bool Taking() const override { return Enabled(); }
  bool Show(std::string_view label, std::int64_t done, std::int64_t total, Form form) override;
  void Ended() override;
};

// Hands each update to `listener`: the label and done / total as the line would show them
// (total 0 for a count without a known total). The listener may throw to abandon the step;
// the exception leaves Update. Only the process that made the sink calls it.
class ForwardingSink final : public Sink {
 public:
  using Listener =
      std::function<void(std::string_view label, std::int64_t done, std::int64_t total)>;
  explicit ForwardingSink(Listener listener);

  [[nodiscard]] bool Taking() const override;
  bool Show(std::string_view label, std::int64_t done, std::int64_t total, Form form) override;
  void Ended() override {}

 private:
  Listener listener_;
  int owner_;  // the process that made it
};

// The progress of one long step of a run, e.g. Step scales(context, "vesselness scale");
// scales.Update(2, 4) shows "vesselness scale 2 / 4". Ended on destruction.
class Step {
 public:
  Step(const RunContext& context, std::string label);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // Shows "<label> <done> / <total>"; cheap when no redraw is due.
  void Update(std::int64_t done, std::int64_t total) { Report(done, total, Form::count_of_total); }
  // Shows "<label> <done>", for steps whose total is not known in advance.
  void Update(std::int64_t done) { Report(done, 0, Form::count); }
  // Shows "<label> <p> %" with p = 100 done / total, rounded down.
  void UpdatePercent(std::int64_t done, std::int64_t total) { Report(done, total, Form::percent); }
  // A new label for the following updates, e.g. the next pass of a repeated step.
  void Relabel(std::string label) { label_ = std::move(label); }

 private:
  void Report(std::int64_t done, std::int64_t total, Form form) {
    context_.ThrowIfCancelled();
    if (sink_ != nullptr) Show(done, total, form);
  }
  void Show(std::int64_t done, std::int64_t total, Form form);

  const RunContext& context_;
  Sink* sink_;  // null when the run's sink takes nothing
  std::string label_;
  std::chrono::steady_clock::time_point last_draw_;
};

// While alive, text written to std::cout and std::cerr first erases a progress line, and no
// progress line is drawn while the last line of either is unfinished, so that they share a
// terminal cleanly. A stream is filtered only when it is a terminal (std::cout) or when
// progress is enabled (std::cerr); the bytes written are unchanged.
class ConsoleGuard {
 public:
  ConsoleGuard();
  ~ConsoleGuard();
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;

 private:
  // Passes everything on to `target`, unbuffered, erasing the progress line first.
  class Filter : public std::streambuf {
   public:
    Filter(std::streambuf* target, bool& mid_line) : target_(target), mid_line_(mid_line) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    std::streambuf* target_;
    bool& mid_line_;  // the last character passed on was not a line break
  };

  // One stream's filter and the buffer it replaced.
  struct Installed {
    Installed(std::ostream& stream, bool& mid_line);
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    std::ostream& stream;
    std::streambuf* original;
    Filter filter;
  };

  std::optional<Installed> out_;
  std::optional<Installed> err_;
};

}  // namespace glia::progress

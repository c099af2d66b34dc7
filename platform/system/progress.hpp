// A progress line on standard error for the long steps of a run, for people watching at a
// terminal: one line, rewritten in place ("\r", the text, clear to the end of the line), and
// erased when its step ends.
//
// Nothing is ever written unless standard error is a terminal, and not a dumb one (TERM=dumb)
// (decided once, by the first process that asks), so logs and batch runs stay clean. Only that
// process draws: worker processes forked from it never do. Redraws are limited to ten a second, and
// a step that ends within a tenth of a second draws nothing. Standard output is never written.
//
// A listener (the Python module) may take the updates instead of the terminal line. Every update
// is also a point where a cancellation request stops the step (platform/system/cancellation).
//
// Single-threaded: every call comes from the thread that runs the analysis.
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

namespace glia::progress {

// True when standard error is a terminal and this is the process that first asked.
[[nodiscard]] bool Enabled();

// While alive, the updates of this process that pass the redraw limit go to `listener` and no
// progress line is drawn: the label and done / total as the line would show them (total 0 for
// a count without a known total). The listener may throw to abandon the step; the exception
// leaves Update. One listener at a time; worker processes forked meanwhile never call it.
class listening_t {
 public:
  using listener_h =
      std::function<void(std::string_view label, std::int64_t done, std::int64_t total)>;
  explicit listening_t(listener_h listener);
  ~listening_t();
  listening_t(const listening_t&) = delete;
  listening_t& operator=(const listening_t&) = delete;

 private:
  listener_h listener_;
};

// The progress line of one long step, e.g. step_t scales("vesselness scale");
// scales.Update(2, 4) shows "vesselness scale 2 / 4". The line is erased on destruction.
class step_t {
 public:
  explicit step_t(std::string label);
  ~step_t();
  step_t(const step_t&) = delete;
  step_t& operator=(const step_t&) = delete;

  // Shows "<label> <done> / <total>"; cheap when no redraw is due.
  void Update(std::int64_t done, std::int64_t total) {
    if (enabled_) Show(done, total, form_t::count_of_total);
  }
  // Shows "<label> <done>", for steps whose total is not known in advance.
  void Update(std::int64_t done) {
    if (enabled_) Show(done, 0, form_t::count);
  }
  // Shows "<label> <p> %" with p = 100 done / total, rounded down.
  void UpdatePercent(std::int64_t done, std::int64_t total) {
    if (enabled_) Show(done, total, form_t::percent);
  }
  // A new label for the following updates, e.g. the next pass of a repeated step.
  void Relabel(std::string label) { label_ = std::move(label); }

 private:
  enum class form_t { count_of_total, count, percent };
  void Show(std::int64_t done, std::int64_t total, form_t form);

  bool enabled_;
  std::string label_;
  std::chrono::steady_clock::time_point last_draw_;
};

// While alive, text written to std::cout and std::cerr first erases a progress line, and no
// progress line is drawn while the last line of either is unfinished, so that they share a
// terminal cleanly. A stream is filtered only when it is a terminal (std::cout) or when
// progress is enabled (std::cerr); the bytes written are unchanged.
class console_guard_t {
 public:
  console_guard_t();
  ~console_guard_t();
  console_guard_t(const console_guard_t&) = delete;
  console_guard_t& operator=(const console_guard_t&) = delete;

 private:
  // Passes everything on to `target`, unbuffered, erasing the progress line first.
  class filter_t : public std::streambuf {
   public:
    filter_t(std::streambuf* target, bool& mid_line) : target_(target), mid_line_(mid_line) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    std::streambuf* target_;
    bool& mid_line_;  // the last character passed on was not a line break
  };

  // One stream's filter and the buffer it replaced.
  struct installed_t {
    installed_t(std::ostream& stream, bool& mid_line);
    ~installed_t();
    installed_t(const installed_t&) = delete;
    installed_t& operator=(const installed_t&) = delete;

    std::ostream& stream;
    std::streambuf* original;
    filter_t filter;
  };

  std::optional<installed_t> out_;
  std::optional<installed_t> err_;
};

}  // namespace glia::progress

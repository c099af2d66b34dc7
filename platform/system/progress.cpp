#include "platform/system/progress.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace glia::progress {
namespace {

using std::chrono::steady_clock;

constexpr auto redraw_interval_c = std::chrono::milliseconds(100);
constexpr std::string_view erase_line_c = "\r\x1b[K";  // start of line, clear to its end

// A terminal that cannot clear to the end of a line.
bool IsDumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

// The one progress line of the process.
struct LineState {
  pid_t owner = getpid();  // the only process that draws
  bool terminal = isatty(STDERR_FILENO) == 1 && !IsDumbTerminal();
  bool drawn = false;         // a progress line is on the terminal now
  bool out_mid_line = false;  // std::cout's last line is unfinished
  bool err_mid_line = false;  // std::cerr's last line is unfinished
};

LineState& State() {
  static LineState state;
  return state;
}

bool IsOwner(const LineState& state) { return state.terminal && getpid() == state.owner; }

// Writes all of text to standard error; a failed write is dropped, progress is not worth
// an error.
void WriteToStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void EraseLine() {
  LineState& state = State();
  if (!state.drawn) return;
  state.drawn = false;
  if (IsOwner(state)) WriteToStderr(erase_line_c);
}

}  // namespace

bool Enabled() { return IsOwner(State()); }

bool TerminalSink::Show(std::string_view label, std::int64_t done, std::int64_t total, Form form) {
  LineState& state = State();
  if (state.out_mid_line || state.err_mid_line || !IsOwner(state)) return false;
  std::string text = "\r" + std::string(label) + " ";
  switch (form) {
    case Form::count_of_total:
      text += std::to_string(done) + " / " + std::to_string(total);
      break;
    case Form::count:
      text += std::to_string(done);
      break;
    case Form::percent:
      text += std::to_string(total > 0 ? 100 * done / total : 100) + " %";
      break;
  }
  text += "\x1b[K";
  WriteToStderr(text);
  state.drawn = true;
  return true;
}

void TerminalSink::Ended() { EraseLine(); }

ForwardingSink::ForwardingSink(Listener listener)
    : listener_(std::move(listener)), owner_(getpid()) {}

bool ForwardingSink::Taking() const { return getpid() == owner_; }

bool ForwardingSink::Show(std::string_view label, std::int64_t done, std::int64_t total,
                          Form form) {
  if (getpid() != owner_) return false;
  listener_(label, done, form == Form::count ? 0 : total);
  return true;
}

Step::Step(const RunContext& context, std::string label)
    : context_(context),
      sink_(context.progress() != nullptr && context.progress()->Taking() ? context.progress()
                                                                          : nullptr),
      label_(std::move(label)),
      last_draw_(steady_clock::now()) {}

Step::~Step() {
  if (sink_ != nullptr) sink_->Ended();
}

void Step::Show(std::int64_t done, std::int64_t total, Form form) {
  const steady_clock::time_point now = steady_clock::now();
  if (now - last_draw_ < redraw_interval_c) return;
  if (sink_->Show(label_, done, total, form)) last_draw_ = now;
}

ConsoleGuard::Filter::int_type ConsoleGuard::Filter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  EraseLine();
  mid_line_ = traits_type::to_char_type(c) != '\n';
  return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize ConsoleGuard::Filter::xsputn(const char* text, std::streamsize count) {
  if (count <= 0) return 0;
  EraseLine();
  mid_line_ = text[count - 1] != '\n';
  return target_->sputn(text, count);
}

int ConsoleGuard::Filter::sync() { return target_->pubsync(); }

ConsoleGuard::Installed::Installed(std::ostream& stream_, bool& mid_line)
    : stream(stream_), original(stream_.rdbuf()), filter(original, mid_line) {
  stream.rdbuf(&filter);
}

ConsoleGuard::Installed::~Installed() {
  stream.flush();
  stream.rdbuf(original);
}

ConsoleGuard::ConsoleGuard() {
  if (!Enabled()) return;
  LineState& state = State();
  if (isatty(STDOUT_FILENO) == 1) out_.emplace(std::cout, state.out_mid_line);
  err_.emplace(std::cerr, state.err_mid_line);
}

ConsoleGuard::~ConsoleGuard() = default;

}  // namespace glia::progress

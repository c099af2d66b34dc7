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
struct line_state_t {
  pid_t owner = getpid();  // the only process that draws
  bool terminal = isatty(STDERR_FILENO) == 1 && !IsDumbTerminal();
  bool drawn = false;         // a progress line is on the terminal now
  bool out_mid_line = false;  // std::cout's last line is unfinished
  bool err_mid_line = false;  // std::cerr's last line is unfinished
};

line_state_t& State() {
  static line_state_t state;
  return state;
}

bool IsOwner(const line_state_t& state) { return state.terminal && getpid() == state.owner; }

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
  line_state_t& state = State();
  if (!state.drawn) return;
  state.drawn = false;
  if (IsOwner(state)) WriteToStderr(erase_line_c);
}

}  // namespace

bool Enabled() { return IsOwner(State()); }

bool terminal_sink_t::Show(std::string_view label, std::int64_t done, std::int64_t total,
                           form_t form) {
  line_state_t& state = State();
  if (state.out_mid_line || state.err_mid_line || !IsOwner(state)) return false;
  std::string text = "\r" + std::string(label) + " ";
  switch (form) {
    case form_t::count_of_total:
      text += std::to_string(done) + " / " + std::to_string(total);
      break;
    case form_t::count:
      text += std::to_string(done);
      break;
    case form_t::percent:
      text += std::to_string(total > 0 ? 100 * done / total : 100) + " %";
      break;
  }
  text += "\x1b[K";
  WriteToStderr(text);
  state.drawn = true;
  return true;
}

void terminal_sink_t::Ended() { EraseLine(); }

forwarding_sink_t::forwarding_sink_t(listener_h listener)
    : listener_(std::move(listener)), owner_(getpid()) {}

bool forwarding_sink_t::Taking() const { return getpid() == owner_; }

bool forwarding_sink_t::Show(std::string_view label, std::int64_t done, std::int64_t total,
                             form_t form) {
  if (getpid() != owner_) return false;
  listener_(label, done, form == form_t::count ? 0 : total);
  return true;
}

step_t::step_t(const run_context_t& context, std::string label)
    : context_(context),
      sink_(context.progress() != nullptr && context.progress()->Taking() ? context.progress()
                                                                          : nullptr),
      label_(std::move(label)),
      last_draw_(steady_clock::now()) {}

step_t::~step_t() {
  if (sink_ != nullptr) sink_->Ended();
}

void step_t::Show(std::int64_t done, std::int64_t total, form_t form) {
  const steady_clock::time_point now = steady_clock::now();
  if (now - last_draw_ < redraw_interval_c) return;
  if (sink_->Show(label_, done, total, form)) last_draw_ = now;
}

console_guard_t::filter_t::int_type console_guard_t::filter_t::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  EraseLine();
  mid_line_ = traits_type::to_char_type(c) != '\n';
  return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize console_guard_t::filter_t::xsputn(const char* text, std::streamsize count) {
  if (count <= 0) return 0;
  EraseLine();
  mid_line_ = text[count - 1] != '\n';
  return target_->sputn(text, count);
}

int console_guard_t::filter_t::sync() { return target_->pubsync(); }

console_guard_t::installed_t::installed_t(std::ostream& stream_, bool& mid_line)
    : stream(stream_), original(stream_.rdbuf()), filter(original, mid_line) {
  stream.rdbuf(&filter);
}

console_guard_t::installed_t::~installed_t() {
  stream.flush();
  stream.rdbuf(original);
}

console_guard_t::console_guard_t() {
  if (!Enabled()) return;
  line_state_t& state = State();
  if (isatty(STDOUT_FILENO) == 1) out_.emplace(std::cout, state.out_mid_line);
  err_.emplace(std::cerr, state.err_mid_line);
}

console_guard_t::~console_guard_t() = default;

}  // namespace glia::progress

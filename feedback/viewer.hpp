// Shows the figures of a run in the browser and blocks until the person is done with them.
//
// The figures are served on the loopback interface only (127.0.0.1, a free port unless the
// environment variable GLIALINK_VIEWER_PORT pins one, e.g. for SSH forwarding). Every request
// must carry the run's random 128-bit token and a Host header that names 127.0.0.1 or localhost
// with that port (no DNS rebinding); anything else gets 403, a missing token before any
// header is read. Only the page, its scripts and the figure data are served, never files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "feedback/figure.hpp"

namespace glia::viewer {

// Whether this build has the viewer (the GLIALINK_VIEWER build option); without it
// ShowFigures throws std::logic_error.
[[nodiscard]] bool Available();

// The script of plotly.js built into the viewer, for pages that carry it inline; empty
// without the viewer.
[[nodiscard]] std::string_view PlotlyScript();

// Serves `figures` and writes "Figures: http://127.0.0.1:PORT/?token=TOKEN" and a hint to
// `err`; opens the default browser with xdg-open when DISPLAY or WAYLAND_DISPLAY is set, on a
// redirect file of the user's alone (feedback/redirect_file.hpp), so that the token is never on
// a command line. Connections are bounded (feedback/bounded_http_server.hpp). Returns
// when every figure has been closed on the page, the page has been closed, or SIGINT or SIGTERM
// arrived. Returns at once when there is no figure. A port setting that is not a port number,
// or a pinned port that is taken, is reported on `err` and a free port used instead. Fails when
// no port of the loopback interface can be bound.
void ShowFigures(const figure::FigureSet& figures, std::ostream& err);

// The whole figure set as one self-contained page, written atomically to `path`: the page,
// plotly.js and every figure's data inline, so that it opens from the file, offline, and
// shows what the viewer showed (without closing figures, as nothing waits for them).
void SaveFiguresPage(const figure::FigureSet& figures, const std::filesystem::path& path);

// The text of that page.
[[nodiscard]] std::string FiguresPage(const figure::FigureSet& figures);

namespace detail {
// 32 hexadecimal digits from 128 bits of the system's random source.
[[nodiscard]] std::string NewToken();
// The port pinned by the setting's value: absent for an unset or empty value; fails unless it
// is a whole number from 1 to 65535.
[[nodiscard]] std::optional<std::uint16_t> PinnedPort(const char* setting);
// Whether a Host header names this server: "127.0.0.1:<port>" or "localhost:<port>".
[[nodiscard]] bool HostAllowed(std::string_view host, std::uint16_t port);
// Whether `given` equals `token`, in time independent of where they differ.
[[nodiscard]] bool TokenMatches(std::string_view given, std::string_view token);
// Whether the query of a request target ("/path?a=1&token=...") holds token=`token`.
[[nodiscard]] bool TargetCarriesToken(std::string_view target, std::string_view token);
}  // namespace detail

}  // namespace glia::viewer

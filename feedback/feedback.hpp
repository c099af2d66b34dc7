// Feedback of a run: the connected-extension report written after each connection phase.
#pragma once

#include <ostream>

#include "extension/extension.hpp"

namespace glia::feedback {

// Two lines: "    Connected Ext = <attached>/<all>" and four blanks followed by the uids of the
// attached extensions in the order of `extensions`, written as a tuple: (), (5,), (3, 7, 12).
void PrintConnectedExtensions(const extensions_t& extensions, std::ostream& out);

}  // namespace glia::feedback

// The exceptions of the module's C++ side that become Python's own: OSError for files and
// folders that cannot be read or written, ValueError for unusable input, KeyboardInterrupt
// for a cancelled analysis (registered by the module).
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>

namespace glia::python {

// Raised as OSError.
class OsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers the translations: OsError, OutputError and an unreadable InputError to
// OSError, any other InputError (a ParameterError too) to ValueError,
// cancellation::Cancelled to KeyboardInterrupt.
void RegisterErrors();

}  // namespace glia::python

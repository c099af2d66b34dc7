// The exceptions of the module's C++ side that become Python's own: OSError for files and
// folders that cannot be read or written, ValueError for unusable input, KeyboardInterrupt
// for a cancelled analysis (registered by the module).
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>

namespace glia::python {

// Raised as OSError.
class os_error_t : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers the translations: os_error_t, output_error_t and an unreadable input_error_t to
// OSError, any other input_error_t (a parameter_error_t too) to ValueError,
// cancellation::cancelled_t to KeyboardInterrupt.
void RegisterErrors();

}  // namespace glia::python

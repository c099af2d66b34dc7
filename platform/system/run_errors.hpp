// The two failures a caller tells apart by their kind: an input that is wrong or cannot be
// read (the volume, the parameter file, a setting), and results that cannot be written. The
// message says what and where; the kind only chooses how a front door reports it (the Python
// module: OSError for what cannot be read or written, ValueError for a wrong input).
#pragma once

#include <stdexcept>
#include <string>

namespace glia {

class InputError : public std::runtime_error {
 public:
  // `unreadable`: the input's file is not there or cannot be read, rather than wrong.
  explicit InputError(const std::string& message, bool unreadable = false)
      : std::runtime_error(message), unreadable_(unreadable) {}

  [[nodiscard]] bool unreadable() const { return unreadable_; }

 private:
  bool unreadable_;
};

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace glia

// Text forms of numbers for console lines.
#pragma once

#include <string>

namespace glia {

// The shortest decimal form that reads back as the same double: "3.0" for whole
// numbers, plain positional form from 1e-4 up to below 1e16, and exponent form with a
// signed exponent of at least two digits elsewhere ("1e-05", "1.5e+16"); "inf", "-inf"
// and "nan" for the non-finite values.
[[nodiscard]] std::string ShortestDecimal(double value);

// The same form for a 32-bit value: the shortest text that reads back as the same float
// ("0.02" for the float nearest 0.02, which as a double reads 0.019999999552965164).
[[nodiscard]] std::string ShortestDecimal32(float value);

}  // namespace glia

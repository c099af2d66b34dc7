// Arithmetic on numbers as they are written: each double stands for its shortest decimal
// text (0.2 for the double nearest 0.2), the result is formed exactly in decimal and rounded
// once. So 1206 voxels of 0.2 x 0.2 x 2.0 um make 96.48 um3, not 96.47999999999999, and a sum
// of lengths of 0.2 is as short as the count says.
#pragma once

#include <span>

namespace glia::exact_decimal {

// The product of the factors' decimal values, rounded once to the nearest double.
[[nodiscard]] double Product(std::span<const double> factors);
[[nodiscard]] double Product(double a, double b);

// That product divided by `divisor` in extended precision, then rounded to a double: for
// quantities such as a sixth of a determinant times the voxel volume.
[[nodiscard]] double ProductDividedBy(std::span<const double> factors, double divisor);

// The sum of the terms' decimal values, rounded once to the nearest double.
[[nodiscard]] double Sum(std::span<const double> terms);

// Their mean: the exact sum divided by the count in extended precision, then rounded to a
// double. 0 for no terms.
[[nodiscard]] double Mean(std::span<const double> terms);

// The value of the shortest text of a 32-bit float (0.1 for 0.1f), as the nearest double.
[[nodiscard]] double OfFloat(float value);

}  // namespace glia::exact_decimal

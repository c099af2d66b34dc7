// Eigenvalues of symmetric 3x3 matrices in double precision.
//
// Trigonometric solution of the characteristic cubic. It loses about half the digits when
// two eigenvalues are close; there the eigenvalue that lies apart from the other two comes
// from the closed form (accurate for it), its eigenvector from a cross product of two rows
// of A - lambda I, and the other two are those of A restricted to the orthogonal plane
// (deflation). Every eigenvalue is within a few units of roundoff of the matrix norm.
// Matrices with decoupled rows (zero off-diagonal entries) are split exactly.
#pragma once

#include <array>

namespace glia {

// The upper triangle of a symmetric 3x3 matrix.
struct Symmetric3 {
  double m00 = 0, m01 = 0, m02 = 0, m11 = 0, m12 = 0, m22 = 0;
};

// The three eigenvalues in increasing algebraic order, for entries within the range of
// 32-bit floats (so that cubes of them cannot overflow or underflow in double precision).
// Non-finite entries give non-finite results; nothing iterates, so no input can stall it.
[[nodiscard]] std::array<double, 3> EigenvaluesAscending(const Symmetric3& m);

}  // namespace glia

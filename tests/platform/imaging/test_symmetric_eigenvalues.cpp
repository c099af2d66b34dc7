#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "platform/imaging/symmetric_eigenvalues.hpp"

namespace glia {
namespace {

using Matrix = std::array<std::array<long double, 3>, 3>;

// Slow reference: cyclic Jacobi rotations in extended precision until the off-diagonal
// part vanishes.
std::array<long double, 3> JacobiEigenvalues(const Symmetric3& m) {
  Matrix a{{{m.m00, m.m01, m.m02}, {m.m01, m.m11, m.m12}, {m.m02, m.m12, m.m22}}};
  for (int sweep = 0; sweep < 100; ++sweep) {
    if (a[0][1] == 0 && a[0][2] == 0 && a[1][2] == 0) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0) continue;
        const long double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const long double t = (theta >= 0 ? 1 : -1) / (fabsl(theta) + sqrtl(theta * theta + 1));
        const long double c = 1 / sqrtl(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const long double kp = a[k][p], kq = a[k][q];
          a[k][p] = c * kp - s * kq;
          a[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 3; ++k) {
          const long double pk = a[p][k], qk = a[q][k];
          a[p][k] = c * pk - s * qk;
          a[q][k] = s * pk + c * qk;
        }
      }
  }
  std::array<long double, 3> e{a[0][0], a[1][1], a[2][2]};
  std::sort(e.begin(), e.end());
  return e;
}

long double FrobeniusNorm(const Symmetric3& m) {
  const long double off =
      (long double)m.m01 * m.m01 + (long double)m.m02 * m.m02 + (long double)m.m12 * m.m12;
  return sqrtl((long double)m.m00 * m.m00 + (long double)m.m11 * m.m11 +
               (long double)m.m22 * m.m22 + 2 * off);
}

// Q diag(e) Q^T for a random rotation Q, entries rounded to 32-bit floats (the entries
// this solver is given come from 32-bit Hessians).
Symmetric3 RotatedDiagonal(const std::array<double, 3>& e, std::mt19937_64& random) {
  std::normal_distribution<double> normal;
  std::array<double, 4> quat{normal(random), normal(random), normal(random), normal(random)};
  const double len =
      std::sqrt(quat[0] * quat[0] + quat[1] * quat[1] + quat[2] * quat[2] + quat[3] * quat[3]);
  for (double& x : quat) x /= len;
  const auto [w, x, y, z] = quat;
  const double q[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  auto entry = [&](int i, int j) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += q[i][k] * e[k] * q[j][k];
    return static_cast<double>(static_cast<float>(s));
  };
  return {entry(0, 0), entry(0, 1), entry(0, 2), entry(1, 1), entry(1, 2), entry(2, 2)};
}

// Every eigenvalue within a few units of double roundoff of the matrix norm, which is
// what the 32-bit results need (and what a backward-stable solver gives).
void ExpectAccurate(const Symmetric3& m) {
  const std::array<double, 3> got = EigenvaluesAscending(m);
  const std::array<long double, 3> want = JacobiEigenvalues(m);
  const long double tolerance = 16 * 0x1p-53L * FrobeniusNorm(m);
  for (int i = 0; i < 3; ++i)
    ASSERT_LE(fabsl(got[i] - want[i]), tolerance)
        << "eigenvalue " << i << " of {" << m.m00 << ", " << m.m01 << ", " << m.m02 << ", " << m.m11
        << ", " << m.m12 << ", " << m.m22 << "}";
  EXPECT_LE(got[0], got[1]);
  EXPECT_LE(got[1], got[2]);
}

TEST(EigenvaluesAscending, AccurateOnRandomSpectraIncludingCloseAndEqualEigenvalues) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 60000; ++i) {
    const double scale = std::ldexp(1.0, exponent(random));
    std::array<double, 3> e{unit(random), unit(random), unit(random)};
    switch (i % 5) {
      case 1:
        e[1] = e[0] * (1 + 1e-7 * unit(random));
        break;  // a close pair
      case 2:
        e[1] = e[0];
        break;  // a double eigenvalue
      case 3:
        e[1] = e[2] = e[0] * (1 + 1e-9 * unit(random));
        break;  // a near-triple one
      case 4:
        e[0] *= 1e-6;
        break;  // one tiny against the others
      default:
        break;
    }
    for (double& x : e) x *= scale;
    ExpectAccurate(RotatedDiagonal(e, random));
  }
}

TEST(EigenvaluesAscending, ExactOnDecoupledRows) {
  // Rows without off-diagonal entries give their diagonal entry exactly; the rest is 2x2.
  const std::array<double, 3> diagonal = EigenvaluesAscending({1.0, 0, 0, -5.0, 0, 1e-30});
  EXPECT_EQ(diagonal, (std::array<double, 3>{-5.0, 1e-30, 1.0}));
  const std::array<double, 3> block = EigenvaluesAscending({-3.0, 0, 0, 2.0, 1.0, 2.0});
  EXPECT_EQ(block, (std::array<double, 3>{-3.0, 1.0, 3.0}));
  const std::array<double, 3> line = EigenvaluesAscending({-2.5, 0.25, 0, -1.5, 0, 0.0});
  EXPECT_EQ(line[2], 0.0);
  ExpectAccurate({-2.5, 0.25, 0, -1.5, 0, 0.0});
  ExpectAccurate({4.0, 0, 3.0, 7.0, 0, -4.0});
  ExpectAccurate({4.0, 1e-20, 0, 4.0, 0, 9.0});
}

TEST(EigenvaluesAscending, HandlesScalarAndNearScalarMatrices) {
  EXPECT_EQ(EigenvaluesAscending({2.0, 0, 0, 2.0, 0, 2.0}), (std::array<double, 3>{2.0, 2.0, 2.0}));
  ExpectAccurate({1.0, 0x1p-60, 0x1p-61, 1.0, 0x1p-62, 1.0});
  ExpectAccurate({1e20, 1.0, -1.0, 1e20, 1.0, 1e20});
  ExpectAccurate({1e-30, 1e-38, 1e-38, 1e-30, 1e-38, 1e-30});
}

TEST(EigenvaluesAscending, NonFiniteEntriesGiveNonFiniteResults) {
  for (const double bad : {std::nan(""), double(INFINITY)}) {
    const std::array<double, 3> e = EigenvaluesAscending({1.0, bad, 0.5, 2.0, 0.25, 3.0});
    EXPECT_FALSE(std::isfinite(e[0]) && std::isfinite(e[1]) && std::isfinite(e[2]));
  }
}

}  // namespace
}  // namespace glia

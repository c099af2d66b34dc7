#include "platform/imaging/symmetric_eigenvalues.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace glia {

namespace {

// Below this distance of |det(B)| / 2 from 1 two eigenvalues are close enough for the
// trigonometric form to lose accuracy, and deflation takes over.
constexpr double kWellSeparated = 0.05;

using Vec3 = std::array<double, 3>;

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 Times(const Symmetric3& m, const Vec3& v) {
  return {m.m00 * v[0] + m.m01 * v[1] + m.m02 * v[2], m.m01 * v[0] + m.m11 * v[1] + m.m12 * v[2],
          m.m02 * v[0] + m.m12 * v[1] + m.m22 * v[2]};
}

// A sorting network of minima and maxima: no data-dependent branches.
std::array<double, 3> Ascending(double a, double b, double c) {
  const double low_ab = std::min(a, b);
  const double high_ab = std::max(a, b);
  const double high_rest = std::max(low_ab, c);
  return {std::min(low_ab, c), std::min(high_ab, high_rest), std::max(high_ab, high_rest)};
}

// Eigenvalues (low, high) of [[a, b], [b, c]]: the one of larger magnitude from the sum
// and the root of the discriminant, the other from the determinant divided by it, so that
// a small eigenvalue keeps its relative accuracy.
std::array<double, 2> Eigenvalues2x2(double a, double b, double c) {
  if (b == 0.0) return a < c ? std::array<double, 2>{a, c} : std::array<double, 2>{c, a};
  const double sum = a + c;
  const double difference = a - c;
  const double root = std::sqrt(difference * difference + 4.0 * (b * b));  // no overflow in range
  if (sum == 0.0) return {-0.5 * root, 0.5 * root};
  const double large = sum > 0.0 ? 0.5 * (sum + root) : 0.5 * (sum - root);
  const double a_large = std::fabs(a) > std::fabs(c) ? a : c;
  const double a_small = std::fabs(a) > std::fabs(c) ? c : a;
  const double small = (a_large / large) * a_small - (b / large) * b;
  return sum > 0.0 ? std::array<double, 2>{small, large} : std::array<double, 2>{large, small};
}

std::array<double, 3> WithDecoupled(double alone, const std::array<double, 2>& pair) {
  return Ascending(alone, pair[0], pair[1]);
}

}  // namespace

std::array<double, 3> EigenvaluesAscending(const Symmetric3& m) {
  // A row without off-diagonal entries: its diagonal entry is an eigenvalue, exactly.
  if (m.m01 == 0.0 && m.m02 == 0.0)
    return WithDecoupled(m.m00, Eigenvalues2x2(m.m11, m.m12, m.m22));
  if (m.m01 == 0.0 && m.m12 == 0.0)
    return WithDecoupled(m.m11, Eigenvalues2x2(m.m00, m.m02, m.m22));
  if (m.m02 == 0.0 && m.m12 == 0.0)
    return WithDecoupled(m.m22, Eigenvalues2x2(m.m00, m.m01, m.m11));

  // B = (A - q I) / p has trace 0 and the eigenvalues 2 cos(phi + 2 pi k / 3), where
  // cos(3 phi) = det(B) / 2. Past the first test the code avoids data-dependent branches:
  // with noisy input their mispredictions would cost more than the arithmetic.
  const double q = (m.m00 + m.m11 + m.m22) / 3.0;
  const double b00 = m.m00 - q;
  const double b11 = m.m11 - q;
  const double b22 = m.m22 - q;
  const double off = m.m01 * m.m01 + m.m02 * m.m02 + m.m12 * m.m12;
  const double p = std::sqrt((b00 * b00 + b11 * b11 + b22 * b22 + 2.0 * off) / 6.0);
  const double det = b00 * (b11 * b22 - m.m12 * m.m12) - m.m01 * (m.m01 * b22 - m.m12 * m.m02) +
                     m.m02 * (m.m01 * m.m12 - b11 * m.m02);
  const double half_det = std::clamp(det / (2.0 * p * p * p), -1.0, 1.0);
  if (1.0 - std::fabs(half_det) >= kWellSeparated) {
    // No two eigenvalues close: the trigonometric form is accurate for all three.
    const double phi = std::acos(half_det) / 3.0;
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    const double largest = q + 2.0 * p * c;
    const double smallest = q - p * (c + std::numbers::sqrt3 * s);  // 2 p cos(phi + 2 pi / 3)
    return Ascending(smallest, 3.0 * q - largest - smallest, largest);
  }
  // Two eigenvalues close (acos steep there). The third, on the side of the sign of
  // det(B), lies at least sqrt(3) p away from them; cos is flat where acos is steep, so
  // the closed form is accurate for it.
  const double side = std::copysign(1.0, half_det);
  const double apart = q + side * 2.0 * p * std::cos(std::acos(std::fabs(half_det)) / 3.0);
  if (!std::isfinite(apart)) return {apart, apart, apart};

  // Its eigenvector: the largest cross product of two rows of A - apart * I.
  const Vec3 r0{m.m00 - apart, m.m01, m.m02};
  const Vec3 r1{m.m01, m.m11 - apart, m.m12};
  const Vec3 r2{m.m02, m.m12, m.m22 - apart};
  const Vec3 x01 = Cross(r0, r1);
  const Vec3 x02 = Cross(r0, r2);
  const Vec3 x12 = Cross(r1, r2);
  const double n01 = Dot(x01, x01);
  const double n02 = Dot(x02, x02);
  const double n12 = Dot(x12, x12);
  const bool first_two = n02 > n01;
  const Vec3 x_a = first_two ? x02 : x01;
  const double n_a = first_two ? n02 : n01;
  const bool last = n12 > n_a;
  const Vec3 x = last ? x12 : x_a;
  const double norm2 = last ? n12 : n_a;
  if (!(norm2 > 0.0)) {
    // Only when p vanishes against q: all three eigenvalues are q to roundoff.
    const double pair_mean = 0.5 * (3.0 * q - apart);
    return Ascending(apart, pair_mean, pair_mean);
  }
  const double inverse_norm = 1.0 / std::sqrt(norm2);
  const Vec3 v{x[0] * inverse_norm, x[1] * inverse_norm, x[2] * inverse_norm};

  // An orthonormal basis (u, w) of the plane orthogonal to v, and the eigenvalues of A
  // restricted to it, mean +- root.
  const bool depth_major = std::fabs(v[0]) > std::fabs(v[1]);
  const double s =
      1.0 / std::sqrt(depth_major ? v[0] * v[0] + v[2] * v[2] : v[1] * v[1] + v[2] * v[2]);
  const Vec3 u = depth_major ? Vec3{-v[2] * s, 0.0, v[0] * s} : Vec3{0.0, v[2] * s, -v[1] * s};
  const Vec3 w = Cross(v, u);
  const Vec3 au = Times(m, u);
  const Vec3 aw = Times(m, w);
  const double uu = Dot(u, au);
  const double uw = Dot(w, au);
  const double ww = Dot(w, aw);
  const double mean = 0.5 * (uu + ww);
  const double half_difference = 0.5 * (uu - ww);
  const double root = std::sqrt(half_difference * half_difference + uw * uw);
  return Ascending(apart, mean - root, mean + root);
}

}  // namespace glia

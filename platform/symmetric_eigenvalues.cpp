#include "platform/symmetric_eigenvalues.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace glia {

namespace {

using Vec3 = std::array<double, 3>;

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 Times(const Symmetric3& m, const Vec3& v) {
  return {m.m00 * v[0] + m.m01 * v[1] + m.m02 * v[2], m.m01 * v[0] + m.m11 * v[1] + m.m12 * v[2],
          m.m02 * v[0] + m.m12 * v[1] + m.m22 * v[2]};
}

std::array<double, 3> Ascending(double a, double b, double c) {
  std::array<double, 3> v{a, b, c};
  if (v[1] < v[0]) std::swap(v[0], v[1]);
  if (v[2] < v[1]) std::swap(v[1], v[2]);
  if (v[1] < v[0]) std::swap(v[0], v[1]);
  return v;
}

// Eigenvalues (low, high) of [[a, b], [b, c]]: the one of larger magnitude from the sum
// and the root of the discriminant, the other from the determinant divided by it, so that
// a small eigenvalue keeps its relative accuracy.
std::array<double, 2> Eigenvalues2x2(double a, double b, double c) {
  if (b == 0.0) return a < c ? std::array<double, 2>{a, c} : std::array<double, 2>{c, a};
  const double sum = a + c;
  const double difference = a - c;
  const double root = std::hypot(difference, 2.0 * b);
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
  if (m.m01 == 0.0 && m.m02 == 0.0) return WithDecoupled(m.m00, Eigenvalues2x2(m.m11, m.m12, m.m22));
  if (m.m01 == 0.0 && m.m12 == 0.0) return WithDecoupled(m.m11, Eigenvalues2x2(m.m00, m.m02, m.m22));
  if (m.m02 == 0.0 && m.m12 == 0.0) return WithDecoupled(m.m22, Eigenvalues2x2(m.m00, m.m01, m.m11));

  // B = (A - q I) / p has trace 0 and the eigenvalues 2 cos(phi + 2 pi k / 3), where
  // cos(3 phi) = det(B) / 2.
  const double q = (m.m00 + m.m11 + m.m22) / 3.0;
  const double b00 = m.m00 - q;
  const double b11 = m.m11 - q;
  const double b22 = m.m22 - q;
  const double off = m.m01 * m.m01 + m.m02 * m.m02 + m.m12 * m.m12;
  const double p = std::sqrt((b00 * b00 + b11 * b11 + b22 * b22 + 2.0 * off) / 6.0);
  const double det = b00 * (b11 * b22 - m.m12 * m.m12) - m.m01 * (m.m01 * b22 - m.m12 * m.m02) +
                     m.m02 * (m.m01 * m.m12 - b11 * m.m02);
  const double half_det = std::clamp(det / (2.0 * p * p * p), -1.0, 1.0);
  // The extreme eigenvalue on the side of the sign of det(B) is at least sqrt(3) p away
  // from the other two; cos is flat where acos is steep, so it is accurate.
  const double side = half_det >= 0.0 ? 1.0 : -1.0;
  const double apart = q + side * 2.0 * p * std::cos(std::acos(std::fabs(half_det)) / 3.0);
  if (!std::isfinite(apart)) return {apart, apart, apart};

  // Its eigenvector: the largest cross product of two rows of A - apart * I.
  const Vec3 r0{m.m00 - apart, m.m01, m.m02};
  const Vec3 r1{m.m01, m.m11 - apart, m.m12};
  const Vec3 r2{m.m02, m.m12, m.m22 - apart};
  const std::array<Vec3, 3> crosses{Cross(r0, r1), Cross(r0, r2), Cross(r1, r2)};
  const std::array<double, 3> norms2{Dot(crosses[0], crosses[0]), Dot(crosses[1], crosses[1]),
                                     Dot(crosses[2], crosses[2])};
  const auto best = static_cast<std::size_t>(
      std::max_element(norms2.begin(), norms2.end()) - norms2.begin());
  if (!(norms2[best] > 0.0)) {
    // Only when p vanishes against q: all three eigenvalues are q to roundoff.
    const double pair_sum = 3.0 * q - apart;
    return Ascending(apart, 0.5 * pair_sum, 0.5 * pair_sum);
  }
  const double inverse_norm = 1.0 / std::sqrt(norms2[best]);
  const Vec3 v{crosses[best][0] * inverse_norm, crosses[best][1] * inverse_norm,
               crosses[best][2] * inverse_norm};

  // An orthonormal basis (u, w) of the plane orthogonal to v, and A restricted to it.
  Vec3 u;
  if (std::fabs(v[0]) > std::fabs(v[1])) {
    const double s = 1.0 / std::sqrt(v[0] * v[0] + v[2] * v[2]);
    u = {-v[2] * s, 0.0, v[0] * s};
  } else {
    const double s = 1.0 / std::sqrt(v[1] * v[1] + v[2] * v[2]);
    u = {0.0, v[2] * s, -v[1] * s};
  }
  const Vec3 w = Cross(v, u);
  const Vec3 au = Times(m, u);
  const Vec3 aw = Times(m, w);
  const std::array<double, 2> pair = Eigenvalues2x2(Dot(u, au), Dot(w, au), Dot(w, aw));
  return Ascending(apart, pair[0], pair[1]);
}

}  // namespace glia

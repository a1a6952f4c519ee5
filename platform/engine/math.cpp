/*
 * Converts between quaternions, Euler degrees and look directions, compares positions and angles,
 * and formats colours as hex markup. Euler and EulerAngles must share one axis order, since the
 * extraction reads matrix terms that only this order produces. Nothing here keeps state between
 * calls.
 */
#include "platform/engine/math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {
namespace {

constexpr float kRadToDeg = 57.29577951308232f;

// fmod keeps the sign of its input, so -90 becomes 270. A tiny negative plus 360 can round to
// exactly 360, which the last check turns into 0.
float Wrap360(float degrees) {
  float d = std::fmod(degrees, 360.f);
  if (d < 0.f) d += 360.f;
  if (d >= 360.f) d -= 360.f;
  return d;
}

}  // namespace

Quat Euler(float x, float y, float z) {
  const Quat qx = glm::angleAxis(glm::radians(x), kRight);
  const Quat qy = glm::angleAxis(glm::radians(y), kUp);
  const Quat qz = glm::angleAxis(glm::radians(z), kForward);
  // The rightmost factor acts first.
  return qy * qx * qz;
}

Vec3 EulerAngles(const Quat& q) {
  // R = Ry * Rx * Rz; glm matrices are indexed [column][row].
  const glm::mat3 m = glm::mat3_cast(glm::normalize(q));
  const float m12 = m[2][1];
  // This term is -sin(x); rounding can push it just past 1, where asin would return NaN.
  const float sx = std::clamp(-m12, -1.f, 1.f);
  float x, y, z;
  if (std::fabs(sx) < 0.9999999f) {
    x = std::asin(sx);
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    // Looking straight up or down: roll and yaw share one axis, so put it all in yaw.
    x = sx > 0.f ? 1.5707963f : -1.5707963f;
    // With x at +90 this yields yaw minus roll, at -90 their sum.
    y = std::atan2(-m[0][2], m[0][0]);
    z = 0.f;
  }
  return {Wrap360(x * kRadToDeg), Wrap360(y * kRadToDeg), Wrap360(z * kRadToDeg)};
}

float YawOf(const Quat& q) { return EulerAngles(q).y; }

Quat LookRotation(const Vec3& forward, const Vec3& up) {
  const float len = glm::length(forward);
  // Written negated so that a NaN length also returns the identity.
  if (!(len > 1e-6f)) return IdentityRotation();
  const Vec3 z = forward / len;
  Vec3 x = glm::cross(up, z);
  // A zero up vector lands here too, as its cross product is zero.
  if (glm::length(x) < 1e-6f) {
    // Forward is parallel to up: any perpendicular will do, pick one deterministically.
    x = glm::cross(std::fabs(z.y) < 0.9f ? kUp : kForward, z);
  }
  x = glm::normalize(x);
  const Vec3 y = glm::cross(z, x);
  return glm::normalize(glm::quat_cast(glm::mat3(x, y, z)));
}

Quat LookAt(const Vec3& from, const Vec3& target, const Vec3& up) {
  return LookRotation(target - from, up);
}

bool PositionsEqual(const Vec3& a, const Vec3& b) {
  const Vec3 d = a - b;
  return glm::dot(d, d) < 9.99999944e-11f;
}

// From 350 to 10, fmod gives -340 and adding 360 gives 20.
float DeltaAngle(float a, float b) {
  float d = std::fmod(b - a, 360.f);
  if (d > 180.f) d -= 360.f;
  if (d < -180.f) d += 360.f;
  return d;
}

std::string ColorToHex(const Color& color) {
  auto byte = [](float c) {
    // A channel of 0.5 scales to 127.5 and rounds to 128, printed as 80.
    return static_cast<unsigned>(std::lround(std::clamp(c, 0.f, 1.f) * 255.f));
  };
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", byte(color.r), byte(color.g), byte(color.b));
  return text;
}

std::string ColorMarkup(const Color& color, const std::string& text) {
  std::string out;
  AppendColorMarkup(out, color, text);
  return out;
}

void AppendColorMarkup(std::string& out, const Color& color, std::string_view text) {
  out += "<color=#";
  out += ColorToHex(color);  // six characters: kept inside the string, no allocation
  out += '>';
  out += text;
  out += "</color>";
}

}  // namespace platform

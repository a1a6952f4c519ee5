// World math in the game's convention: left-handed, Y up, Z forward, X right.
//
// Yaw is degrees about Y, clockwise seen from above: yaw 0 looks along +Z, yaw 90 along +X.
// Euler angles are degrees and compose as Z first, then X, then Y (roll, pitch, yaw), so
// Euler(0, yaw, 0) is a pure heading. Every function here is pure and thread-safe; the
// renderer converts to its own handedness once, nothing else does.
#pragma once

#include <cstdint>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace platform {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Quat = glm::quat;
// A colour as red, green, blue, alpha, each in [0, 1].
using Color = glm::vec4;

inline constexpr Vec3 kForward{0.f, 0.f, 1.f};
inline constexpr Vec3 kUp{0.f, 1.f, 0.f};
inline constexpr Vec3 kRight{1.f, 0.f, 0.f};

inline Quat IdentityRotation() { return Quat(1.f, 0.f, 0.f, 0.f); }

// Rotation from Euler angles in degrees (applied about Z, then X, then Y).
Quat Euler(float x, float y, float z);
inline Quat Euler(const Vec3& degrees) { return Euler(degrees.x, degrees.y, degrees.z); }

// Euler angles in degrees, each in [0, 360), such that Euler(EulerAngles(q)) == q.
Vec3 EulerAngles(const Quat& q);

// Heading of a rotation in degrees, [0, 360).
float YawOf(const Quat& q);

// Rotation whose forward (+Z) points along `forward` and whose up is as close to `up` as
// possible. A zero `forward` gives the identity; `forward` parallel to `up` picks a stable up.
Quat LookRotation(const Vec3& forward, const Vec3& up = kUp);

// Rotation that makes an object at `from` face `target`.
Quat LookAt(const Vec3& from, const Vec3& target, const Vec3& up = kUp);

// Two positions count as equal when their squared distance is below 9.99999944e-11.
bool PositionsEqual(const Vec3& a, const Vec3& b);

// Shortest signed difference b - a of two angles in degrees, in [-180, 180].
float DeltaAngle(float a, float b);

// "RRGGBB": six upper-case hexadecimal digits of a colour (alpha ignored).
std::string ColorToHex(const Color& color);
// "<color=#RRGGBB>" + text + "</color>": the HUD's colour markup.
std::string ColorMarkup(const Color& color, const std::string& text);
// The same markup appended to `out`: a caller that reuses `out` allocates nothing once it has
// grown to its longest text.
void AppendColorMarkup(std::string& out, const Color& color, std::string_view text);

}  // namespace platform

/*
 * Supplies the GLSL text of three programs: a depth pass seen from the sun, the lit pass for
 * instanced meshes, and the sky behind them. The lit and depth vertex stages read the same
 * instance columns at locations 3 to 6, so one instance buffer can feed both, and the lit fragment
 * stage compares its own depth with the sun's through uShadowMap. That lookup takes xyz without
 * dividing by w and treats 0..1 as the map, so uShadowMatrix has to be affine and already scaled
 * from clip range; points off the map count as sunlit.
 */
#include "platform/renderer/shaders.h"

namespace platform::render::shaders {

// Normals go through the model matrix divided by each axis' squared scale: the inverse
// transpose of a rotation times a scale, without a matrix inverse per vertex.
const char* const kLitVertex = R"GLSL(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aModel0;
layout(location = 4) in vec4 aModel1;
layout(location = 5) in vec4 aModel2;
layout(location = 6) in vec4 aModel3;
uniform mat4 uViewProj;
uniform vec3 uCameraPos;
// True while the instances are box outlines (mesh_geometry.h), each turned so that the camera
// is on the + side of all three of its axes.
uniform bool uOutline;
// Few varyings: a software rasteriser sets up every varying of every triangle on the drawing
// thread. The glow rides in the world position's w, and the shadow map coordinate (affine in
// the world position) is found per pixel.
out vec4 vWorldPosGlow;
out vec3 vNormal;
out vec4 vColor;
void main() {
  mat4 model = mat4(vec4(aModel0.xyz, 0.0), aModel1, aModel2, aModel3);
  mat3 m = mat3(model);
  vec3 invScale2 = vec3(1.0 / max(dot(m[0], m[0]), 1e-12),
                        1.0 / max(dot(m[1], m[1]), 1e-12),
                        1.0 / max(dot(m[2], m[2]), 1e-12));
  vec3 n = normalize(m * (aNormal * invScale2));
  vec3 corner = aPosition;
  if (uOutline) {
    // The camera in the box's frame; a face is hidden unless the camera is beyond its plane.
    // A corner whose + sides are all hidden faces is not on the outline from here: it goes to
    // the near corner, and the triangles it leaves have no area.
    vec3 eye = (transpose(m) * (uCameraPos - aModel3.xyz)) * invScale2;
    vec3 hidden = vec3(lessThanEqual(eye, vec3(0.5)));
    vec3 plus = vec3(greaterThan(aPosition, vec3(0.0)));
    if (all(lessThanEqual(plus, hidden))) corner = vec3(0.5);
  }
  vec4 world = model * vec4(corner, 1.0);
  // The first column's w carries the glow (see instance_data.h); the matrix itself has 0 there.
  vWorldPosGlow = vec4(world.xyz, aModel0.w);
  vNormal = n;
  vColor = aColor;
  gl_Position = uViewProj * world;
}
)GLSL";

// Lighting runs in linear light: colours arrive as display values and leave as display values.
const char* const kLitFragment = R"GLSL(
in vec4 vWorldPosGlow;
in vec3 vNormal;
in vec4 vColor;
out vec4 fragColor;
uniform mat4 uShadowMatrix;
uniform float uNormalOffset;
uniform sampler2DShadow uShadowMap;
uniform float uShadowTexel;
uniform vec3 uToSun;
uniform vec3 uSunLight;
uniform vec3 uSkyLight;
uniform vec3 uGroundLight;
uniform vec3 uHazeColor;
uniform float uHazeHalf;
uniform vec3 uCameraPos;
uniform float uGroundY;

vec3 ToLinear(vec3 c) { return pow(max(c, vec3(0.0)), vec3(2.2)); }

// Four taps half a texel apart, each filtered over 2x2 texels by the comparison sampler: a
// soft edge over a 3x3 texel area for the price of four fetches.
float SunVisibility(vec3 sc) {
  if (sc.x <= 0.0 || sc.x >= 1.0 || sc.y <= 0.0 || sc.y >= 1.0 || sc.z >= 1.0) return 1.0;
  float h = 0.5 * uShadowTexel;
  return 0.25 * (texture(uShadowMap, vec3(sc.xy + vec2(-h, -h), sc.z)) +
                 texture(uShadowMap, vec3(sc.xy + vec2(h, -h), sc.z)) +
                 texture(uShadowMap, vec3(sc.xy + vec2(-h, h), sc.z)) +
                 texture(uShadowMap, vec3(sc.xy + vec2(h, h), sc.z)));
}

// Arithmetic hash (no sin: cheaper, and the same on every GPU).
float Hash(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

float Noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  f = f * f * (3.0 - 2.0 * f);
  return mix(mix(Hash(i), Hash(i + vec2(1.0, 0.0)), f.x), mix(Hash(i + vec2(0.0, 1.0)), Hash(i + vec2(1.0, 1.0)), f.x), f.y);
}

void main() {
  vec3 vWorldPos = vWorldPosGlow.xyz;
  float vGlow = vWorldPosGlow.w;
  vec3 albedo = ToLinear(vColor.rgb);
  vec3 n = normalize(vNormal);
  // Faint large-scale mottling in the surface's own plane, so wide areas read as ground
  // and walls rather than flat paint.
  vec2 plane = abs(n.y) > 0.5 ? vWorldPos.xz : (abs(n.x) > abs(n.z) ? vWorldPos.zy : vWorldPos.xy);
  vec3 surface = albedo * (0.94 + 0.08 * Noise(plane * 0.3) + 0.05 * Noise(plane * 1.9));
  float ndl = dot(n, uToSun);
  // Looked up a little off the surface, along the normal, against acne on sloping faces.
  vec3 shadowCoord = (uShadowMatrix * vec4(vWorldPos + n * uNormalOffset, 1.0)).xyz;
  float sun = ndl > 0.0 ? ndl * SunVisibility(shadowCoord) : 0.0;
  vec3 ambient = mix(uGroundLight, uSkyLight, n.y * 0.5 + 0.5);
  // Sides darken towards the ground, where the sky is hidden: objects sit on the ground.
  float contact = abs(n.y) < 0.5 ? mix(0.45, 1.0, smoothstep(0.0, 1.1, vWorldPos.y - uGroundY)) : 1.0;
  vec3 color = surface * (ambient * contact + uSunLight * sun * mix(0.8, 1.0, contact));
  // A soft rim on upright surfaces lifts them off the ground behind them.
  float rim = 1.0 - max(dot(n, normalize(uCameraPos - vWorldPos)), 0.0);
  color += surface * uSkyLight * (rim * rim * rim) * (1.0 - abs(n.y)) * 0.9;
  color = mix(color, albedo * 1.2, vGlow);
  // Squared falloff: clear near the action, the far land fading into the horizon.
  float d = length(vWorldPos - uCameraPos) / uHazeHalf;
  float haze = 1.0 - exp2(-d * d);
  color = mix(color, uHazeColor, haze);
  fragColor = vec4(pow(clamp(color, 0.0, 1.0), vec3(1.0 / 2.2)), vColor.a);
}
)GLSL";

const char* const kShadowVertex = R"GLSL(
layout(location = 0) in vec3 aPosition;
layout(location = 3) in vec4 aModel0;
layout(location = 4) in vec4 aModel1;
layout(location = 5) in vec4 aModel2;
layout(location = 6) in vec4 aModel3;
uniform mat4 uSunClip;
void main() {
  gl_Position = uSunClip * mat4(vec4(aModel0.xyz, 0.0), aModel1, aModel2, aModel3) * vec4(aPosition, 1.0);
}
)GLSL";

// The body is empty because depth comes from gl_Position and no colour is wanted; the stage still
// has to exist, since OpenGL ES 3 does not link a program without a fragment shader. With no
// discard and no look at alpha, a see-through instance drawn here leaves the same depth as a solid
// one, so its shadow stays whole. The shader adds no depth bias: uNormalOffset in kLitFragment
// shifts the lookup instead.
const char* const kShadowFragment = R"GLSL(
void main() {}
)GLSL";

// One triangle covering the screen at the far plane, drawn after the scene so only pixels
// nothing else covered pay for it; each pixel's view ray picks its sky colour.
const char* const kSkyVertex = R"GLSL(
out vec2 vNdc;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  vNdc = p;
  gl_Position = vec4(p, 0.999999, 1.0);  // just inside the far plane, so never clipped
}
)GLSL";

// Unprojects the pixel onto the far plane and subtracts uCameraPos, so uInvViewProj must invert
// the full world-to-clip matrix, translation included. The 0.55 power lifts the zenith colour
// early: dir.y 0.1 is already about 28% of the way, while rays below the horizon stay at uHorizon.
// The 600 power makes the small sun disc and the 10 power its wide glow; 5 degrees off centre they
// have fallen to about 0.10 and 0.96. Colours are written as display values, whereas kLitFragment
// blends uHazeColor in linear light, so matching haze to horizon needs the converted colour.
const char* const kSkyFragment = R"GLSL(
in vec2 vNdc;
out vec4 fragColor;
uniform mat4 uInvViewProj;
uniform vec3 uCameraPos;
uniform vec3 uZenith;
uniform vec3 uHorizon;
uniform vec3 uToSun;
uniform vec3 uSunColor;
void main() {
  vec4 far = uInvViewProj * vec4(vNdc, 1.0, 1.0);
  vec3 dir = normalize(far.xyz / far.w - uCameraPos);
  float up = clamp(dir.y, 0.0, 1.0);
  vec3 c = mix(uHorizon, uZenith, pow(up, 0.55));
  float toward = max(dot(dir, uToSun), 0.0);
  c += uSunColor * (0.9 * pow(toward, 600.0) + 0.18 * pow(toward, 10.0));
  fragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)GLSL";

}  // namespace platform::render::shaders

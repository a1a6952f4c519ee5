// GLSL bodies of the renderer's programs, in the common subset of GLSL 3.30 core and GLSL ES
// 3.00 (the preamble comes from gl_program.h). Attribute locations are fixed here and match
// the vertex layout set up by the renderer.
#pragma once

namespace platform::render::shaders {

// Per vertex: 0 position, 1 normal. Per instance: 2 colour, 3..6 model matrix columns.
inline constexpr int kPosition = 0, kNormal = 1, kColor = 2, kModel0 = 3;

extern const char* const kLitVertex;
extern const char* const kLitFragment;
extern const char* const kShadowVertex;
extern const char* const kShadowFragment;
extern const char* const kSkyVertex;
extern const char* const kSkyFragment;

}  // namespace platform::render::shaders

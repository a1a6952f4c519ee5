/*
 * Draws a world as one camera sees it, with sun shadows, haze, sky and blended effects, on OpenGL
 * 3.3 core or OpenGL ES 3.0. The public class forwards to Impl, which holds the GL objects from
 * Init until Shutdown. Render has the frame builder sort the world into batches, uploads their
 * instances into one buffer, then draws shadow depth, opaque shapes, sky and blended shapes in
 * that order. The shape passes share that buffer and one vertex array, whose instance pointers
 * Draw moves to each batch. The picture goes to whichever framebuffer the caller has bound,
 * directly or through a multisampled resolve.
 */
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gl/gl_api.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/renderer.h"
#include "platform/renderer/frame_builder.h"
#include "platform/renderer/gl_program.h"
#include "platform/renderer/instance_data.h"
#include "platform/renderer/mesh_geometry.h"
#include "platform/renderer/shaders.h"
#include "platform/renderer/view_math.h"
#include "platform/ui/camera.h"

namespace platform {

using render::InstanceData;

namespace {

// Depth precision drops as far / near grows; here the ratio is 5000, so a smaller near plane costs
// more than a larger far one.
constexpr float kNear = 0.3f;
constexpr float kFar = 1500.f;
constexpr float kShadowDepthRange = 240.f;

// Display colour to linear light with a 2.2 power: 0.5 becomes about 0.22. Negative channels are
// cut to 0 first, because a fractional power of a negative number is undefined.
glm::vec3 Linear(const Color& c) { return glm::pow(glm::max(glm::vec3(c), glm::vec3(0.f)), glm::vec3(2.2f)); }

// Shadow map texture space from its clip space: [-1, 1] to [0, 1] on every axis.
const glm::mat4 kClipToTexture =
    glm::translate(glm::mat4(1.f), glm::vec3(0.5f)) * glm::scale(glm::mat4(1.f), glm::vec3(0.5f));

// Init fills this by position, so the order of the fields must match the order of the lookups
// there. A location of -1 (a uniform the linked program does not use) is ignored by the glUniform
// calls.
struct LitUniforms {
  GLint viewProj = -1, shadowMatrix = -1, normalOffset = -1, shadowMap = -1, shadowTexel = -1, toSun = -1,
        sunLight = -1, skyLight = -1, groundLight = -1, hazeColor = -1, hazeHalf = -1, cameraPos = -1,
        groundY = -1, outline = -1;
};

// Filled by position in Init as well; keep both orders the same.
struct SkyUniforms {
  GLint invViewProj = -1, cameraPos = -1, zenith = -1, horizon = -1, toSun = -1, sunColor = -1;
};

}  // namespace

struct SceneRenderer::Impl {
  RenderSettings settings;
  RenderStats stats;
  // Set as the last step of Init; until then Render draws nothing.
  bool ready = false;

  GLuint litProgram = 0, shadowProgram = 0, skyProgram = 0;
  LitUniforms lit;
  SkyUniforms sky;
  GLint shadowSunClip = -1;

  GLuint meshVao = 0, skyVao = 0, vertexBuffer = 0, indexBuffer = 0, instanceBuffer = 0;
  // Bytes of storage behind instanceBuffer. Upload only ever raises it; Shutdown puts it back to
  // 0.
  size_t instanceBufferBytes = 0;
  render::MeshRange ranges[render::kMeshRangeCount];

  GLuint shadowTexture = 0, shadowFramebuffer = 0;
  // Texels along one side after clamping, recorded only once the framebuffer is complete, so a
  // size that failed is tried again on the next call.
  int shadowSize = 0;

  // Multisampled colour and depth the main pass draws into before it is resolved into the
  // caller's framebuffer; rebuilt only when the size or the sample count changes.
  GLuint msaaFramebuffer = 0, msaaColor = 0, msaaDepth = 0;
  int msaaWidth = 0, msaaHeight = 0, msaaSamples = 0;
  GLenum msaaFormat = GL_RGBA8;
  // Alpha bits of an OpenGL ES default framebuffer, asked once (-1: not yet). WebGL's has none
  // unless the page asks for it, and a multisampled resolve needs the same format both sides.
  GLint defaultAlphaBits = -1;
  // The context's limit, read in Init. EnsureMsaaTarget sets it to 0 when a target cannot be
  // built, which keeps multisampling off until Init runs again.
  int maxSamples = 0;
  bool softwareRasteriser = false;

  // The CPU half of each frame; its buffers are kept so steady frames allocate nothing.
  render::FrameBuilder frame;

  bool Init();
  void Shutdown();
  bool EnsureShadowMap(int size);
  int EnsureMsaaTarget(int width, int height, int samples, GLenum format);
  void FreeMsaaTarget();
  void Upload();
  void BindInstances(int first);
  void Draw(const render::Batch& batch);
  void Render(World& world, const Camera& camera, int width, int height);
};

namespace {

#ifdef __EMSCRIPTEN__
// WebGL names itself "WebKit WebGL" to pages; the graphics card (or the browser's software
// renderer) is told by the debug extension, where the browser offers it.
EM_JS(char*, tanks_webgl_renderer, (), {
  var ext = GLctx ? GLctx.getExtension("WEBGL_debug_renderer_info") : null;
  var name = ext ? String(GLctx.getParameter(ext.UNMASKED_RENDERER_WEBGL)) : "";
  var size = lengthBytesUTF8(name) + 1;
  var text = _malloc(size);
  stringToUTF8(name, text, size);
  return text;
});
#endif

// What draws: the driver's renderer string.
std::string RendererName() {
#ifdef __EMSCRIPTEN__
  // The script side allocates the text with malloc, so it is copied into the string and then
  // released here.
  char* text = tanks_webgl_renderer();
  std::string name = text;
  std::free(text);
  return name;
#else
  // glGetString returns null on an error, and a std::string must not be built from null.
  const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "";
#endif
}

}  // namespace

// Needs a current context. Nothing is created before the version checks pass; every later failure
// goes through Shutdown, which frees whatever already exists and leaves the object ready for
// another Init.
bool SceneRenderer::Impl::Init() {
  const bool desktop = GlIsDesktop();
  const int version = GlVersion();
  if (version == 0) {
    LogError("Renderer: no current OpenGL context; the scene cannot be drawn.");
    return false;
  }
  // Versions are major * 10 + minor: 33 is 3.3, and the message splits it back with / 10 and % 10.
  if ((desktop && version < 33) || (!desktop && version < 30)) {
    LogError("Renderer: needs OpenGL 3.3 core or OpenGL ES 3.0, the context offers " +
             std::string(desktop ? "OpenGL " : "OpenGL ES ") + std::to_string(version / 10) + "." +
             std::to_string(version % 10) + ".");
    return false;
  }
  const render::GlslDialect dialect = render::CurrentDialect();
  litProgram = render::BuildProgram(dialect, render::shaders::kLitVertex, render::shaders::kLitFragment, "lit");
  shadowProgram =
      render::BuildProgram(dialect, render::shaders::kShadowVertex, render::shaders::kShadowFragment, "shadow");
  skyProgram = render::BuildProgram(dialect, render::shaders::kSkyVertex, render::shaders::kSkyFragment, "sky");
  if (!litProgram || !shadowProgram || !skyProgram) {
    Shutdown();
    return false;
  }
  const auto U = [](GLuint p, const char* n) { return glGetUniformLocation(p, n); };
  lit = {U(litProgram, "uViewProj"),   U(litProgram, "uShadowMatrix"), U(litProgram, "uNormalOffset"),
         U(litProgram, "uShadowMap"),  U(litProgram, "uShadowTexel"),  U(litProgram, "uToSun"),
         U(litProgram, "uSunLight"),   U(litProgram, "uSkyLight"),     U(litProgram, "uGroundLight"),
         U(litProgram, "uHazeColor"),  U(litProgram, "uHazeHalf"),     U(litProgram, "uCameraPos"),
         U(litProgram, "uGroundY"),    U(litProgram, "uOutline")};
  sky = {U(skyProgram, "uInvViewProj"), U(skyProgram, "uCameraPos"), U(skyProgram, "uZenith"),
         U(skyProgram, "uHorizon"),     U(skyProgram, "uToSun"),     U(skyProgram, "uSunColor")};
  shadowSunClip = U(shadowProgram, "uSunClip");

  const render::MeshGeometry geometry = render::BuildMeshGeometry();
  // Only the ranges outlive this function; the vertices and indices live on in the GL buffers once
  // uploaded.
  std::copy(std::begin(geometry.ranges), std::end(geometry.ranges), std::begin(ranges));
  glGenVertexArrays(1, &meshVao);
  glGenVertexArrays(1, &skyVao);
  glGenBuffers(1, &vertexBuffer);
  glGenBuffers(1, &indexBuffer);
  glGenBuffers(1, &instanceBuffer);
  glBindVertexArray(meshVao);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(geometry.vertices.size() * sizeof(render::MeshVertex)),
               geometry.vertices.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(render::shaders::kPosition);
  glVertexAttribPointer(render::shaders::kPosition, 3, GL_FLOAT, GL_FALSE, sizeof(render::MeshVertex),
                        reinterpret_cast<const void*>(offsetof(render::MeshVertex, position)));
  glEnableVertexAttribArray(render::shaders::kNormal);
  glVertexAttribPointer(render::shaders::kNormal, 3, GL_FLOAT, GL_FALSE, sizeof(render::MeshVertex),
                        reinterpret_cast<const void*>(offsetof(render::MeshVertex, normal)));
  // The vertex array remembers the element buffer binding, so the index buffer must be bound while
  // meshVao is, and must not be unbound before meshVao is.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(geometry.indices.size() * sizeof(uint32_t)),
               geometry.indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
  // Five slots in a row from kColor: the colour, then the four columns of the model matrix.
  // BindInstances addresses the columns from kModel0, so that has to be kColor + 1. Divisor 1
  // advances them once per instance instead of once per vertex.
  for (int i = 0; i < 5; ++i) {
    glEnableVertexAttribArray(render::shaders::kColor + i);
    glVertexAttribDivisor(render::shaders::kColor + i, 1);
  }
  // Gives the five slots a valid source from the start; Draw points them elsewhere before each
  // draw.
  BindInstances(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  if (!EnsureShadowMap(settings.shadowMapSize)) {
    Shutdown();
    return false;
  }
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  const std::string renderer = RendererName();
  softwareRasteriser = renderer.find("llvmpipe") != std::string_view::npos ||
                       renderer.find("softpipe") != std::string_view::npos ||
                       renderer.find("SwiftShader") != std::string_view::npos;
  ready = true;
  return true;
}

// Makes the depth texture `size` texels square, held to 256..8192, and attaches it to its
// framebuffer. Returns at once when the size is unchanged, so it can be called every frame. A new
// size reallocates the storage under the same texture name.
bool SceneRenderer::Impl::EnsureShadowMap(int size) {
  size = std::clamp(size, 256, 8192);
  if (shadowTexture && shadowSize == size) return true;
  if (!shadowTexture) glGenTextures(1, &shadowTexture);
  if (!shadowFramebuffer) glGenFramebuffers(1, &shadowFramebuffer);
  glBindTexture(GL_TEXTURE_2D, shadowTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
  // With the compare mode below, a shadow lookup returns the result of a depth comparison, and
  // linear filtering blends the results of neighbouring texels, which softens the edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glBindTexture(GL_TEXTURE_2D, 0);

  // Render asks for the caller's framebuffer after this call, so the binding has to be put back
  // even when the check fails.
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture, 0);
  // There is no colour attachment; desktop GL can report such a framebuffer incomplete unless its
  // draw and read buffers are both none.
  const GLenum none = GL_NONE;
  glDrawBuffers(1, &none);
  glReadBuffer(GL_NONE);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    LogError("Renderer: the shadow map framebuffer is incomplete (status " + std::to_string(status) + ").");
    return false;
  }
  shadowSize = size;
  return true;
}

// Returns the sample count in use, or 0 when the caller should draw straight into its own
// framebuffer. A rebuild leaves msaaFramebuffer bound and a failure leaves the default one, so the
// caller must note its target beforehand and bind what it needs afterwards.
int SceneRenderer::Impl::EnsureMsaaTarget(int width, int height, int samples, GLenum format) {
  samples = std::min(samples, maxSamples);
  // One sample smooths nothing, so 0 and 1 both drop the target and free its memory.
  if (samples <= 1) {
    FreeMsaaTarget();
    return 0;
  }
  if (msaaFramebuffer && msaaWidth == width && msaaHeight == height && msaaSamples == samples && msaaFormat == format) {
    return samples;
  }
  FreeMsaaTarget();
  glGenFramebuffers(1, &msaaFramebuffer);
  glGenRenderbuffers(1, &msaaColor);
  glGenRenderbuffers(1, &msaaDepth);
  glBindRenderbuffer(GL_RENDERBUFFER, msaaColor);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, msaaDepth);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, msaaFramebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaaDepth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    LogWarning("Renderer: no multisampled target of " + std::to_string(samples) +
               " samples; edges are drawn without smoothing.");
    FreeMsaaTarget();
    maxSamples = 0;  // do not try again every frame
    return 0;
  }
  msaaWidth = width;
  msaaHeight = height;
  msaaSamples = samples;
  msaaFormat = format;
  return samples;
}

// Clearing the sizes along with the names makes the next EnsureMsaaTarget build afresh.
void SceneRenderer::Impl::FreeMsaaTarget() {
  if (msaaFramebuffer) glDeleteFramebuffers(1, &msaaFramebuffer);
  if (msaaColor) glDeleteRenderbuffers(1, &msaaColor);
  if (msaaDepth) glDeleteRenderbuffers(1, &msaaDepth);
  msaaFramebuffer = msaaColor = msaaDepth = 0;
  msaaWidth = msaaHeight = msaaSamples = 0;
}

// Works on a half-built state too: only names that are not 0 are deleted, and all are zeroed so
// that a second call does nothing. The context that made them must still be current. Settings and
// stats are kept.
void SceneRenderer::Impl::Shutdown() {
  FreeMsaaTarget();
  if (litProgram) glDeleteProgram(litProgram);
  if (shadowProgram) glDeleteProgram(shadowProgram);
  if (skyProgram) glDeleteProgram(skyProgram);
  if (meshVao) glDeleteVertexArrays(1, &meshVao);
  if (skyVao) glDeleteVertexArrays(1, &skyVao);
  const GLuint buffers[3] = {vertexBuffer, indexBuffer, instanceBuffer};
  for (GLuint b : buffers) {
    if (b) glDeleteBuffers(1, &b);
  }
  if (shadowTexture) glDeleteTextures(1, &shadowTexture);
  if (shadowFramebuffer) glDeleteFramebuffers(1, &shadowFramebuffer);
  litProgram = shadowProgram = skyProgram = 0;
  meshVao = skyVao = vertexBuffer = indexBuffer = instanceBuffer = 0;
  shadowTexture = shadowFramebuffer = 0;
  shadowSize = 0;
  instanceBufferBytes = 0;
  ready = false;
}

// Copies the frame's instances into the instance buffer.
void SceneRenderer::Impl::Upload() {
  const std::vector<InstanceData>& staging = frame.instances();
  const size_t bytes = staging.size() * sizeof(InstanceData);
  glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
  // Grows at least twofold, so a slowly rising instance count seldom changes the size: with 8000
  // bytes held, 9000 needed gives 16000, while 20000 needed gives 20000.
  if (bytes > instanceBufferBytes) instanceBufferBytes = std::max(bytes, instanceBufferBytes * 2);
  // Orphaning lets the driver hand out fresh storage instead of waiting for the last frame.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instanceBufferBytes), nullptr, GL_STREAM_DRAW);
  if (bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), staging.data());
}

// Points the instance slots at instance `first`, since neither GL 3.3 nor ES 3.0 can start an
// instanced draw at an offset. The pointers are stored in the bound vertex array and take the
// bound array buffer, so meshVao and instanceBuffer must both be bound. Render keeps the buffer
// bound from Upload to its end.
void SceneRenderer::Impl::BindInstances(int first) {
  const size_t base = static_cast<size_t>(first) * sizeof(InstanceData);
  glVertexAttribPointer(render::shaders::kColor, 4, GL_FLOAT, GL_FALSE, sizeof(InstanceData),
                        reinterpret_cast<const void*>(base + offsetof(InstanceData, color)));
  for (int c = 0; c < 4; ++c) {
    glVertexAttribPointer(render::shaders::kModel0 + c, 4, GL_FLOAT, GL_FALSE, sizeof(InstanceData),
                          reinterpret_cast<const void*>(base + offsetof(InstanceData, model) + c * sizeof(glm::vec4)));
  }
}

// Draws with whatever program and state the current pass has set. An empty batch costs no GL call
// and is not counted.
void SceneRenderer::Impl::Draw(const render::Batch& batch) {
  if (batch.count <= 0) return;
  BindInstances(batch.first);
  const render::MeshRange& r = ranges[batch.mesh];
  // The last-but-one argument is a byte offset into the index buffer, not an index: a range
  // starting at index 36 begins at byte 144.
  glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(r.indexCount), GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(static_cast<size_t>(r.firstIndex) * sizeof(uint32_t)),
                          batch.count);
  ++stats.drawCalls;
}

void SceneRenderer::Impl::Render(World& world, const Camera& camera, int width, int height) {
  // Cleared before the early returns, so a frame that is not drawn reports zeros rather than the
  // last frame's numbers.
  stats = RenderStats{};
  if (!ready || width <= 0 || height <= 0) return;
  if (!EnsureShadowMap(settings.shadowMapSize)) return;

  const Object& eye = camera.object();
  const Vec3 eyePos = eye.position();
  const Quat eyeRot = eye.rotation();
  // The field of view is held to 1..179 degrees because the tangent of its half runs to infinity
  // at 180.
  const glm::mat4 viewProj =
      render::PerspectiveMatrix(std::clamp(camera.fieldOfView, 1.f, 179.f), static_cast<float>(width) / height, kNear,
                                kFar) *
      render::ViewMatrix(eyePos, eyeRot);
  // A sun direction of almost no length cannot be normalised; the sun then shines straight down.
  const Vec3 sunDir = glm::length(settings.sunDirection) > 1e-6f ? glm::normalize(settings.sunDirection) : Vec3(0, -1, 0);
  const Vec3 toSun = -sunDir;
  const Vec3 focus = render::GroundFocus(eyePos, eyeRot * kForward, settings.groundHeight, 25.f);
  // The shadowed area widens with the distance from eye to focus: 20 units away asks for a half
  // extent of 40, which a shadowMaxExtent of 60 cuts to 30. The inner max keeps the upper bound
  // from falling below 12, since std::clamp is undefined with crossed bounds.
  const float halfExtent =
      std::clamp(glm::length(focus - eyePos) * 2.f, 12.f, std::max(12.f, settings.shadowMaxExtent * 0.5f));
  const glm::mat4 sunClip = render::SunMatrix(sunDir, focus, halfExtent, kShadowDepthRange, shadowSize);

  const float fov = std::clamp(camera.fieldOfView, 1.f, 179.f);
  // Pixels covered by one unit at distance 1, with the field of view taken as vertical: a height
  // of 1080 at 90 degrees gives 540.
  const float pixelsPerUnit = 0.5f * static_cast<float>(height) / std::tan(glm::radians(fov) * 0.5f);
  // Texels per world unit across the map: 2048 texels over 2 * 30 units give about 34.
  const float shadowTexelsPerUnit = static_cast<float>(shadowSize) / (2.f * halfExtent);
  // Must run before the batches are read and before Upload, as it fills both the batches and the
  // instances they index.
  frame.Build(world, camera, settings, viewProj, sunClip, eyePos, toSun, pixelsPerUnit, shadowTexelsPerUnit);
  const render::FrameBatches& batches = frame.batches();
  stats.instances = frame.drawnShapes();
  stats.culled = frame.culledShapes();
  stats.particles = frame.particleCount();
  stats.effects = frame.effectCount();
  Upload();

  GLint target = 0;
  // Asked before EnsureMsaaTarget, which may change the binding.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  // A negative setting means automatic: 4 samples, or none on a software rasteriser, where each
  // extra sample costs processor time.
  const int samples = settings.msaaSamples >= 0 ? settings.msaaSamples : (softwareRasteriser ? 0 : 4);
  GLenum colorFormat = GL_RGBA8;
  if (target == 0 && !GlIsDesktop()) {
    if (defaultAlphaBits < 0) {
      // Set before the query, so a query that fails leaves 8 and is not repeated every frame.
      defaultAlphaBits = 8;
      glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_BACK, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &defaultAlphaBits);
    }
    if (defaultAlphaBits == 0) colorFormat = GL_RGB8;
  }
  const bool multisampled = EnsureMsaaTarget(width, height, samples, colorFormat) > 1;
  glBindVertexArray(meshVao);

  // Shadow pass: depth from the sun, pushed back a little against acne. Only the faces
  // towards the sun: every shape is closed, so the nearest surface along a ray of light is
  // always one of those, and the faces turned away would only be set up to lose the depth test.
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
  // The viewport follows the map here and the picture in the main pass; neither pass may rely on
  // the other's.
  glViewport(0, 0, shadowSize, shadowSize);
  glDisable(GL_BLEND);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);  // see view_math.h: the sun's view is left-handed too
  // glClear obeys the scissor box and the depth mask, so both are set before the clear; otherwise
  // old depth could survive in parts of the map. The scissor test stays off for the main clear and
  // the resolve too.
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.5f, 2.f);
  glUseProgram(shadowProgram);
  glUniformMatrix4fv(shadowSunClip, 1, GL_FALSE, glm::value_ptr(sunClip));
  for (const render::Batch& b : batches.casters) {
    Draw(b);
    stats.shadowCasters += b.count;
  }
  Draw(batches.smallSphereCasters);
  stats.shadowCasters += batches.smallSphereCasters.count;
  glDisable(GL_POLYGON_OFFSET_FILL);

  // Main pass.
  glBindFramebuffer(GL_FRAMEBUFFER, multisampled ? msaaFramebuffer : static_cast<GLuint>(target));
  glViewport(0, 0, width, height);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(settings.skyHorizon.r, settings.skyHorizon.g, settings.skyHorizon.b, 1.f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glBindVertexArray(meshVao);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glUseProgram(litProgram);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, shadowTexture);
  glUniform1i(lit.shadowMap, 0);
  glUniformMatrix4fv(lit.viewProj, 1, GL_FALSE, glm::value_ptr(viewProj));
  glUniformMatrix4fv(lit.shadowMatrix, 1, GL_FALSE, glm::value_ptr(kClipToTexture * sunClip));
  // One and a half shadow texels in world units: a half extent of 30 on 2048 texels gives about
  // 0.044. It follows the extent, so the offset stays in step with the texel size.
  glUniform1f(lit.normalOffset, 2.f * halfExtent / static_cast<float>(shadowSize) * 1.5f);
  glUniform1f(lit.shadowTexel, 1.f / static_cast<float>(shadowSize));
  glUniform3fv(lit.toSun, 1, glm::value_ptr(toSun));
  glUniform3fv(lit.sunLight, 1, glm::value_ptr(Linear(settings.sunColor) * settings.sunIntensity));
  // Sky light leans towards white: a pure sky blue would wash saturated colours out.
  glUniform3fv(lit.skyLight, 1,
               glm::value_ptr(glm::mix(Linear(settings.skyZenith), glm::vec3(1.f), 0.55f) * settings.ambientIntensity));
  glUniform3fv(lit.groundLight, 1, glm::value_ptr(Linear(settings.backdropColor) * settings.ambientIntensity * 0.6f));
  glUniform3fv(lit.hazeColor, 1, glm::value_ptr(Linear(settings.skyHorizon)));
  // Holds the half distance at 1 or more, whatever the setting.
  glUniform1f(lit.hazeHalf, std::max(1.f, settings.hazeHalfDistance));
  glUniform3fv(lit.cameraPos, 1, glm::value_ptr(eyePos));
  glUniform1f(lit.groundY, settings.groundHeight);
  glUniform1i(lit.outline, 0);
  for (const render::Batch& b : batches.opaque) Draw(b);
  Draw(batches.smallSpheres);

  // The sky pass and the clear colour take the settings as they are, while the lit pass takes its
  // light and haze colours through Linear.
  const glm::vec3 sunColor(settings.sunColor);
  // Sky where nothing was drawn: at the far plane, behind everything.
  glDepthFunc(GL_LEQUAL);
  // The sky needs no depth of its own, so the scene's depth stays as the blended shapes need it.
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glUseProgram(skyProgram);
  // This vertex array has no attributes enabled, as the three vertices need no buffer, but a core
  // profile refuses to draw without one bound.
  glBindVertexArray(skyVao);
  glUniformMatrix4fv(sky.invViewProj, 1, GL_FALSE, glm::value_ptr(glm::inverse(viewProj)));
  glUniform3fv(sky.cameraPos, 1, glm::value_ptr(eyePos));
  glUniform3fv(sky.zenith, 1, glm::value_ptr(glm::vec3(settings.skyZenith)));
  glUniform3fv(sky.horizon, 1, glm::value_ptr(glm::vec3(settings.skyHorizon)));
  glUniform3fv(sky.toSun, 1, glm::value_ptr(toSun));
  glUniform3fv(sky.sunColor, 1, glm::value_ptr(sunColor));
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++stats.drawCalls;
  glDepthFunc(GL_LESS);
  glBindVertexArray(meshVao);

  // Glowing particles and see-through shapes: blended over the scene, writing no depth.
  glUseProgram(litProgram);
  // Blended shapes have to follow the sky: they leave no depth behind, so a sky drawn later would
  // pass the depth test and paint over them.
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_FALSE);
  Draw(batches.particles);
  if (batches.outlines.count > 0) {
    glUniform1i(lit.outline, 1);
    Draw(batches.outlines);
    // The transparent batches use the same program, so outline mode must be off again before they
    // are drawn.
    glUniform1i(lit.outline, 0);
  }
  for (const render::Batch& b : batches.transparent) Draw(b);

  if (multisampled) {
    // Averages the samples into the caller's framebuffer. A multisampled blit cannot scale, hence
    // the equal rectangles. Only colour is copied: the scene's depth does not reach the target on
    // this path.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msaaFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The blit split the read and draw bindings; this sets both to the caller's framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
  }

  // Leaves depth test, blending and culling off, as overlay drawing expects.
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

SceneRenderer::SceneRenderer() : impl_(std::make_unique<Impl>()) {}
// Deletes none of the GL names held in Impl, so Shutdown has to be called first, while the context
// is still current.
SceneRenderer::~SceneRenderer() = default;

// Repeating it after success does nothing; after a failure it tries again from the beginning.
bool SceneRenderer::Init() {
  if (impl_->ready) return true;
  return impl_->Init();
}

void SceneRenderer::Render(World& world, const Camera& camera, int pixelWidth, int pixelHeight) {
  impl_->Render(world, camera, pixelWidth, pixelHeight);
}

// Counts of the latest Render; the reference stays the same, but its contents are reset when the
// next one starts.
const RenderStats& SceneRenderer::stats() const { return impl_->stats; }

void SceneRenderer::Shutdown() {
  if (impl_->ready || impl_->litProgram || impl_->shadowTexture) impl_->Shutdown();
}

// A live reference: Render reads the settings every frame, so a change to the shadow map size or
// sample count rebuilds that target on the next Render.
RenderSettings& SceneRenderer::settings() { return impl_->settings; }
bool SceneRenderer::initialized() const { return impl_->ready; }

}  // namespace platform

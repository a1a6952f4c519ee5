// The GL functions of the window and the renderer. The desktop loads them through libepoxy
// (OpenGL 3.3 core or OpenGL ES 3.0, whichever context the window got); the page has WebGL 2,
// which is OpenGL ES 3.0 with Emscripten's own functions. Internal to platform/.
#pragma once

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

namespace platform {

// True on a desktop OpenGL context, false on OpenGL ES (WebGL 2 included).
inline bool GlIsDesktop() {
#ifdef __EMSCRIPTEN__
  return false;
#else
  return epoxy_is_desktop_gl();
#endif
}

// The context's version times ten (33 for 3.3, 30 for ES 3.0).
inline int GlVersion() {
#ifdef __EMSCRIPTEN__
  return 30;
#else
  return epoxy_gl_version();
#endif
}

}  // namespace platform

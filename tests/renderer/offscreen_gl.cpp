/*
 * Sets up a surfaceless EGL context, gives it a framebuffer object backed by colour and depth
 * renderbuffers, and reads the picture back to the CPU. The constructor works in stages: the first
 * that fails fills error_ and returns with ok_ still false, and the handles stored so far tell the
 * destructor what to undo. ReadPixels produces a tightly packed, bottom-up RGBA buffer, and both
 * At and WritePng rely on that layout and on this object's size.
 */
#include "tests/renderer/offscreen_gl.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <stb/stb_image_write.h>

namespace tanks::testing {

OffscreenGl::OffscreenGl(int width, int height, GlFlavour flavour) : width_(width), height_(height) {
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
    error_ = "no surfaceless EGL display";
    return;
  }
  // Stored only once initialisation succeeded, so the destructor terminates only a display that
  // was initialised.
  display_ = display;
  const bool es = flavour == GlFlavour::Es30;
  // Must precede eglCreateContext, which creates a context for whichever API is bound on this
  // thread.
  if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) {
    error_ = "EGL cannot bind the API";
    return;
  }
  const EGLint desktopAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  const EGLint esAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  // No config is needed because drawing goes to the framebuffer object, never to an EGL surface.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, es ? esAttribs : desktopAttribs);
  if (context == EGL_NO_CONTEXT) {
    error_ = "EGL cannot create the context";
    return;
  }
  context_ = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    error_ = "EGL cannot make the context current";
    return;
  }
  glGenFramebuffers(1, &framebuffer_);
  glGenRenderbuffers(1, &color_);
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, color_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    error_ = "the offscreen framebuffer is incomplete";
    return;
  }
  ok_ = true;
}

OffscreenGl::~OffscreenGl() {
  // GL names can be deleted only while their context is current, so they go before it is released
  // and destroyed. If making it current failed, the names are still 0 and no GL call is made.
  if (context_) {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (color_) glDeleteRenderbuffers(1, &color_);
    if (depth_) glDeleteRenderbuffers(1, &depth_);
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  if (display_) eglTerminate(display_);
}

void OffscreenGl::Bind() const { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_); }

void OffscreenGl::ReadPixels(std::vector<uint8_t>& rgba) const {
  rgba.resize(static_cast<size_t>(width_) * height_ * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // With an alignment of 8 left set, rows of an odd width would be padded and At would index
  // wrongly.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

OffscreenGl::Rgb OffscreenGl::At(const std::vector<uint8_t>& rgba, int x, int y) const {
  // At width 320, pixel (2, 1) starts at byte (320 + 2) * 4 = 1288. The caller keeps x and y
  // inside the target.
  const size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

bool OffscreenGl::WritePng(const std::vector<uint8_t>& rgba, const std::string& path) const {
  const int stride = width_ * 4;
  // Starts at the last row in memory, the top of the picture, and steps backwards with a negative
  // stride, which flips the image without copying it.
  return stbi_write_png(path.c_str(), width_, height_, 4, rgba.data() + static_cast<size_t>(height_ - 1) * stride,
                        -stride) != 0;
}

}  // namespace tanks::testing

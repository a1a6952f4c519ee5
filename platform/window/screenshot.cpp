// Screenshot: the back buffer read back into a PNG through libstb's stb_image_write (the
// library already holds the implementation, so no STB_*_IMPLEMENTATION here).
#include "platform/gl/gl_api.h"
#include <stb_image_write.h>

#include <vector>

#include "platform/log.h"
#include "platform/window.h"

namespace platform {

bool DesktopWindow::Screenshot(const std::filesystem::path& file) const {
  if (!window_ || pixelWidth_ <= 0 || pixelHeight_ <= 0) {
    LogError("Screenshot: no window to read from.");
    return false;
  }
  const int w = pixelWidth_, h = pixelHeight_;
  // RGBA is the one read-back format that GLES 3.0 guarantees as well as desktop GL.
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
  while (glGetError() != GL_NO_ERROR) {
  }  // an earlier call's error is not this read's
  glFinish();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    LogError("Screenshot: reading the frame failed (GL error " + std::to_string(error) + ").");
    return false;
  }
  // GL's rows start at the bottom, PNG's at the top; alpha is dropped (the frame is opaque).
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3u);
  for (int y = 0; y < h; ++y) {
    const unsigned char* src = rgba.data() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 4u;
    unsigned char* dst = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3u;
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[4 * x];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
    }
  }
  if (!stbi_write_png(file.string().c_str(), w, h, 3, rgb.data(), w * 3)) {
    LogError("Screenshot: cannot write '" + file.string() + "'.");
    return false;
  }
  LogInfo("Screenshot: " + std::to_string(w) + "x" + std::to_string(h) + " written to '" + file.string() + "'.");
  return true;
}

}  // namespace platform

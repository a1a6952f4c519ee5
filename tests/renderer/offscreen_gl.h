// A GL context with no window for the renderer's tests and benchmarks: EGL on Mesa's
// surfaceless platform (no display server needed), rendering into a framebuffer object of a
// known size whose pixels can be read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tanks::testing {

enum class GlFlavour { DesktopCore33, Es30 };

class OffscreenGl {
 public:
  // Makes a context of that flavour current with a width x height colour+depth target bound.
  // ok() says whether it worked; error() says why not.
  OffscreenGl(int width, int height, GlFlavour flavour = GlFlavour::DesktopCore33);
  ~OffscreenGl();
  OffscreenGl(const OffscreenGl&) = delete;
  OffscreenGl& operator=(const OffscreenGl&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Binds the offscreen target again (the renderer draws into whatever is bound).
  void Bind() const;

  struct Rgb {
    int r, g, b;
  };
  // Reads the whole target; rows bottom to top, like GL window coordinates.
  void ReadPixels(std::vector<uint8_t>& rgba) const;
  // One pixel at (x, y) from the bottom-left corner, from a buffer ReadPixels filled.
  Rgb At(const std::vector<uint8_t>& rgba, int x, int y) const;
  // Writes the buffer as a PNG (top row first) for a person to look at.
  bool WritePng(const std::vector<uint8_t>& rgba, const std::string& path) const;

 private:
  int width_, height_;
  bool ok_ = false;
  std::string error_;
  void* display_ = nullptr;
  void* context_ = nullptr;
  unsigned framebuffer_ = 0, color_ = 0, depth_ = 0;
};

}  // namespace tanks::testing

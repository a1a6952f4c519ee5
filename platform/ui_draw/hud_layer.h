// HudLayer: the screen-space widgets (the HUD) drawn into a texture of the view's size, laid
// over the frame every frame and drawn again only when their drawing changed.
//
// The HUD is thousands of small triangles (outlined text, anti-aliased rounded panels and
// sticks) that a software rasteriser sets up one by one on the drawing thread, and from one
// frame to the next it mostly stays the same. The picture does not change: ImGui's blending
// keeps the coverage in the texture's alpha, and laying the texture over with premultiplied
// blending gives what drawing the triangles over the frame gives (up to rounding in the last
// bit). Only the 64-pixel cells the HUD touches are laid over.
//
// Ownership: owns its texture, framebuffer, program and buffers; Shutdown frees them (with the
// context current). Main thread only, with the drawer's GL context current. Internal to
// platform/ui_draw. Cost: a comparison of the HUD's vertex and index arrays per frame; buffers
// are kept, so steady frames allocate nothing.
#pragma once

#include <vector>

#include <imgui.h>

#include "platform/gl/gl_api.h"

namespace platform {

class HudLayer {
 public:
  HudLayer() = default;
  HudLayer(const HudLayer&) = delete;
  HudLayer& operator=(const HudLayer&) = delete;

  // Lays `list` (ImGui pixels of a width x height view, the list already built for this frame)
  // over the currently bound framebuffer, drawing it into the layer first when it differs
  // from the last one drawn there. False when the layer cannot be made (then nothing was
  // drawn, and the caller draws the list itself).
  bool Draw(ImDrawList& list, int width, int height);
  void Shutdown();

 private:
  bool Same(const ImDrawList& list) const;
  void Keep(const ImDrawList& list);
  bool EnsureTarget(int width, int height);
  void Redraw(ImDrawList& list, int width, int height);
  void MarkCells(const ImDrawList& list, int width, int height);

  bool failed_ = false;
  GLuint program_ = 0, texture_ = 0, framebuffer_ = 0, vao_ = 0, cellBuffer_ = 0;
  GLint layerUniform_ = -1;
  int width_ = 0, height_ = 0;
  bool drawn_ = false;  // the texture holds the kept list
  // The list the texture holds.
  std::vector<ImDrawVert> vertices_;
  std::vector<ImDrawIdx> indices_;
  std::vector<ImDrawCmd> commands_;
  // Cells the HUD touches, and the quads (clip space, two triangles each) that cover them.
  std::vector<unsigned char> cells_;
  std::vector<float> quads_;
  int quadVertices_ = 0;
};

}  // namespace platform

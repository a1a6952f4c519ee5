/*
 * Keeps the HUD's ImGui draw list rendered in a view-sized texture and lays that texture over the
 * current framebuffer. Draw makes sure the GL objects exist, compares the incoming list with the
 * kept copy, and only on a difference renders it again, marks the grid cells its triangles touch
 * and keeps the new copy. Compositing then covers just the marked cells, so empty parts of the
 * view cost nothing. A false result means nothing was composited and the list still has to be
 * drawn another way. The GL context must be current for drawing and for Shutdown.
 */
#include "platform/ui_draw/hud_layer.h"

#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/log.h"
#include "platform/renderer/gl_program.h"

namespace platform {

namespace {

constexpr int kCell = 64;  // pixels; the software rasteriser's own tile size

const char* const kLayerVertex = R"GLSL(
layout(location = 0) in vec2 aPosition;
void main() { gl_Position = vec4(aPosition, 0.0, 1.0); }
)GLSL";

// One texel per pixel, exactly: the layer has the view's size.
const char* const kLayerFragment = R"GLSL(
uniform sampler2D uLayer;
out vec4 fragColor;
void main() { fragColor = texelFetch(uLayer, ivec2(gl_FragCoord.xy), 0); }
)GLSL";

bool SameCommand(const ImDrawCmd& a, const ImDrawCmd& b) {
  return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y && a.ClipRect.z == b.ClipRect.z &&
         a.ClipRect.w == b.ClipRect.w && a.TextureId == b.TextureId && a.VtxOffset == b.VtxOffset &&
         a.IdxOffset == b.IdxOffset && a.ElemCount == b.ElemCount && a.UserCallback == b.UserCallback;
}

}  // namespace

// Sizes are compared first, which keeps the command loop and the byte comparisons within both
// buffers. A layer that is not drawn_ never matches, because its texture holds no usable picture.
bool HudLayer::Same(const ImDrawList& list) const {
  if (!drawn_ || list.VtxBuffer.Size != static_cast<int>(vertices_.size()) ||
      list.IdxBuffer.Size != static_cast<int>(indices_.size()) ||
      list.CmdBuffer.Size != static_cast<int>(commands_.size())) {
    return false;
  }
  for (int i = 0; i < list.CmdBuffer.Size; ++i) {
    if (!SameCommand(list.CmdBuffer[i], commands_[static_cast<size_t>(i)])) return false;
  }
  // The comparison is exact to the byte, so a single changed vertex colour is enough to cause a
  // redraw.
  return std::memcmp(list.VtxBuffer.Data, vertices_.data(), vertices_.size() * sizeof(ImDrawVert)) == 0 &&
         std::memcmp(list.IdxBuffer.Data, indices_.data(), indices_.size() * sizeof(ImDrawIdx)) == 0;
}

void HudLayer::Keep(const ImDrawList& list) {
  vertices_.assign(list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
  indices_.assign(list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
  commands_.assign(list.CmdBuffer.Data, list.CmdBuffer.Data + list.CmdBuffer.Size);
}

// Builds the program and vertex array once, but gives the texture new storage whenever the view
// size changes. A failure sticks until Shutdown, so a broken setup is neither retried nor logged
// every frame.
bool HudLayer::EnsureTarget(int width, int height) {
  if (failed_) return false;
  if (!program_) {
    program_ = render::BuildProgram(render::CurrentDialect(), kLayerVertex, kLayerFragment, "hud layer");
    if (!program_) {
      failed_ = true;
      return false;
    }
    layerUniform_ = glGetUniformLocation(program_, "uLayer");
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &cellBuffer_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, cellBuffer_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  if (texture_ && width == width_ && height == height_) return true;
  if (!texture_) glGenTextures(1, &texture_);
  if (!framebuffer_) glGenFramebuffers(1, &framebuffer_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The default minifying filter expects mipmaps; with only level 0 present the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The caller may be drawing into a framebuffer of its own, so its binding is put back before the
  // status is judged.
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    LogWarning("WidgetDrawer: no texture for the HUD (framebuffer status " + std::to_string(status) +
               "); it is drawn straight into each frame.");
    failed_ = true;
    return false;
  }
  width_ = width;
  height_ = height;
  // The new storage has undefined contents, so the next comparison must fail and force a redraw.
  drawn_ = false;
  return true;
}

// The cells any triangle of the list may touch (its box within its clip rectangle), then one
// quad per run of touched cells in a row.
void HudLayer::MarkCells(const ImDrawList& list, int width, int height) {
  // Rounded up so a partial cell at the edge counts: a height of 720 gives 12 rows, the last only
  // 16 pixels high.
  const int columns = (width + kCell - 1) / kCell, rows = (height + kCell - 1) / kCell;
  cells_.assign(static_cast<size_t>(columns * rows), 0);
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback || cmd.ElemCount == 0) continue;
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
    const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
    for (unsigned int t = 0; t + 2 < cmd.ElemCount; t += 3) {
      ImVec2 lo = vtx[idx[t]].pos, hi = lo;
      for (int k = 1; k < 3; ++k) {
        const ImVec2 p = vtx[idx[t + k]].pos;
        lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
        hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
      }
      lo = ImVec2(std::max(lo.x, cmd.ClipRect.x), std::max(lo.y, cmd.ClipRect.y));
      hi = ImVec2(std::min(hi.x, cmd.ClipRect.z), std::min(hi.y, cmd.ClipRect.w));
      if (hi.x <= lo.x || hi.y <= lo.y) continue;
      // ImGui's y grows downwards, the framebuffer's upwards.
      const int x0 = std::clamp(static_cast<int>(std::floor(lo.x)) / kCell, 0, columns - 1);
      const int x1 = std::clamp(static_cast<int>(std::ceil(hi.x)) / kCell, 0, columns - 1);
      // The flip swaps the ends: the box's bottom, hi.y, gives the lower row. With height 720, a
      // box from y 10 to 50 covers 670 to 710 from below, so rows 10 and 11.
      const int y0 = std::clamp((height - static_cast<int>(std::ceil(hi.y))) / kCell, 0, rows - 1);
      const int y1 = std::clamp((height - static_cast<int>(std::floor(lo.y))) / kCell, 0, rows - 1);
      for (int y = y0; y <= y1; ++y) {
        std::fill(cells_.begin() + y * columns + x0, cells_.begin() + y * columns + x1 + 1, 1);
      }
    }
  }
  quads_.clear();
  // Pixel edges become clip-space coordinates, cut at the view's border: in a 720-pixel height the
  // last row ends at 768, which is read as 720 and gives 1.
  const auto X = [&](int px) { return 2.f * static_cast<float>(std::min(px, width)) / static_cast<float>(width) - 1.f; };
  const auto Y = [&](int px) { return 2.f * static_cast<float>(std::min(px, height)) / static_cast<float>(height) - 1.f; };
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns;) {
      if (!cells_[static_cast<size_t>(y * columns + x)]) {
        ++x;
        continue;
      }
      int end = x;
      while (end < columns && cells_[static_cast<size_t>(y * columns + end)]) ++end;
      const float l = X(x * kCell), r = X(end * kCell), b = Y(y * kCell), t = Y((y + 1) * kCell);
      // Two triangles per run. Quads never overlap, so no pixel is blended twice. At width 1280,
      // touched cells 2 to 4 span pixels 128 to 320, or -0.8 to -0.5.
      quads_.insert(quads_.end(), {l, b, r, b, r, t, l, b, r, t, l, t});
      x = end;
    }
  }
  quadVertices_ = static_cast<int>(quads_.size() / 2);
  glBindBuffer(GL_ARRAY_BUFFER, cellBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(quads_.size() * sizeof(float)), quads_.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void HudLayer::Redraw(ImDrawList& list, int width, int height) {
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width, height);
  // A scissor left on by earlier drawing would limit the clear and leave old pixels in the layer.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.f, 0.f, 0.f, 0.f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImDrawList* lists[1] = {&list};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  data.TotalVtxCount = list.VtxBuffer.Size;
  data.TotalIdxCount = list.IdxBuffer.Size;
  // No offset and a scale of 1 map list coordinates one to one onto the layer's texels.
  data.DisplayPos = ImVec2(0.f, 0.f);
  data.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  data.FramebufferScale = ImVec2(1.f, 1.f);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  MarkCells(list, width, height);
  Keep(list);
  drawn_ = true;
}

bool HudLayer::Draw(ImDrawList& list, int width, int height) {
  if (width <= 0 || height <= 0 || !EnsureTarget(width, height)) return false;
  if (!Same(list)) Redraw(list, width, height);
  // An empty HUD counts as drawn.
  if (quadVertices_ == 0) return true;
  glViewport(0, 0, width, height);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // The layer's colours are already weighted by their coverage.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(program_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glUniform1i(layerUniform_, 0);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLES, 0, quadVertices_);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  // Scissor, depth test and culling also stay off and the viewport stays at the view's size; later
  // drawing must set what it needs.
  glDisable(GL_BLEND);
  return true;
}

// Zeroed names make a second call harmless, and clearing failed_ lets a later Draw build
// everything anew. The kept list may stay, since drawn_ is false.
void HudLayer::Shutdown() {
  if (program_) glDeleteProgram(program_);
  if (texture_) glDeleteTextures(1, &texture_);
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (cellBuffer_) glDeleteBuffers(1, &cellBuffer_);
  program_ = texture_ = framebuffer_ = vao_ = cellBuffer_ = 0;
  width_ = height_ = 0;
  drawn_ = failed_ = false;
  quadVertices_ = 0;
}

}  // namespace platform

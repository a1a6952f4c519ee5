#include "platform/renderer/mesh_geometry.h"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

namespace platform::render {
namespace {

constexpr float kPi = 3.14159265358979f;

struct Builder {
  MeshGeometry& g;

  uint32_t Vertex(glm::vec3 p, glm::vec3 n) {
    g.vertices.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}});
    return static_cast<uint32_t>(g.vertices.size() - 1);
  }
  // Adds the triangle so that it faces along `outward`, whatever order the corners come in.
  void Triangle(uint32_t a, uint32_t b, uint32_t c, glm::vec3 outward) {
    const auto P = [&](uint32_t i) {
      const float* v = g.vertices[i].position;
      return glm::vec3(v[0], v[1], v[2]);
    };
    // The cross product shows the winding: for a = (0, 0, 0), b = (1, 0, 0), c = (0, 0, 1) it is
    // (0, -1, 0), so with outward +Y the dot product is -1 and b and c trade places.
    const glm::vec3 n = glm::cross(P(b) - P(a), P(c) - P(a));
    if (glm::dot(n, outward) < 0.f) std::swap(b, c);
    g.indices.insert(g.indices.end(), {a, b, c});
  }
  // A flat quad of corners in order around its edge.
  void Quad(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, glm::vec3 n) {
    // Each quad gets its own four vertices, because a vertex holds one normal and the faces
    // meeting at a box corner need different ones.
    const uint32_t a = Vertex(p0, n), b = Vertex(p1, n), c = Vertex(p2, n), d = Vertex(p3, n);
    Triangle(a, b, c, n);
    Triangle(a, c, d, n);
  }
  MeshRange Begin() const { return {static_cast<uint32_t>(g.indices.size()), 0}; }
  void End(MeshRange& r) const { r.indexCount = static_cast<uint32_t>(g.indices.size()) - r.firstIndex; }
};

// The faces towards +X, +Y and +Z (see the header).
void AddBox(Builder& b) {
  for (int axis = 0; axis < 3; ++axis) {
    glm::vec3 n(0.f);
    n[axis] = 1.f;
    glm::vec3 u(0.f), v(0.f);
    u[(axis + 1) % 3] = 0.5f;
    v[(axis + 2) % 3] = 0.5f;
    const glm::vec3 c = n * 0.5f;
    b.Quad(c - u - v, c + u - v, c + u + v, c - u + v, n);
  }
}

// The six corners around the near one (+X +Y +Z) in order around it, each with its + sides
// as in the box (see kMeshBoxOutline), as a fan from the first.
void AddBoxOutline(Builder& b) {
  const glm::vec3 corners[6] = {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                                {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}};
  uint32_t v[6];
  for (int i = 0; i < 6; ++i) v[i] = b.Vertex(corners[i], glm::normalize(glm::vec3(1.f)));
  for (int i = 1; i < 5; ++i) b.Triangle(v[0], v[i], v[i + 1], glm::vec3(1.f));
}

void AddCylinder(Builder& b, int segments) {
  for (int i = 0; i < segments; ++i) {
    const float a0 = 2.f * kPi * i / segments, a1 = 2.f * kPi * (i + 1) / segments;
    const glm::vec3 d0(std::cos(a0), 0.f, std::sin(a0)), d1(std::cos(a1), 0.f, std::sin(a1));
    // Side: smooth normals.
    const uint32_t s0 = b.Vertex(d0 * 0.5f + glm::vec3(0, -0.5f, 0), d0);
    const uint32_t s1 = b.Vertex(d1 * 0.5f + glm::vec3(0, -0.5f, 0), d1);
    const uint32_t s2 = b.Vertex(d1 * 0.5f + glm::vec3(0, 0.5f, 0), d1);
    const uint32_t s3 = b.Vertex(d0 * 0.5f + glm::vec3(0, 0.5f, 0), d0);
    // One outward direction serves both triangles of the side. With at least 3 sides d0 and d1 are
    // never opposite, so their sum has a length to normalise.
    const glm::vec3 mid = glm::normalize(d0 + d1);
    b.Triangle(s0, s1, s2, mid);
    b.Triangle(s0, s2, s3, mid);
    // Caps: flat.
    for (float y : {-0.5f, 0.5f}) {
      const glm::vec3 n(0.f, y > 0.f ? 1.f : -1.f, 0.f);
      const uint32_t c = b.Vertex({0.f, y, 0.f}, n);
      const uint32_t e0 = b.Vertex(d0 * 0.5f + glm::vec3(0, y, 0), n);
      const uint32_t e1 = b.Vertex(d1 * 0.5f + glm::vec3(0, y, 0), n);
      b.Triangle(c, e0, e1, n);
    }
  }
}

void AddSphere(Builder& b, int segments) {
  const int rings = segments / 2 + 1;
  const uint32_t base = static_cast<uint32_t>(b.g.vertices.size());
  for (int r = 0; r <= rings; ++r) {
    const float phi = kPi * r / rings;  // 0 at the top
    // The last column repeats the position of the first, so At(r, s + 1) needs no wrap-around.
    // With 8 segments there are 5 rings, hence 6 x 9 = 54 vertices.
    for (int s = 0; s <= segments; ++s) {
      const float theta = 2.f * kPi * s / segments;
      const glm::vec3 n(std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta));
      b.Vertex(n * 0.5f, n);
    }
  }
  const auto At = [&](int r, int s) { return base + static_cast<uint32_t>(r * (segments + 1) + s); };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const uint32_t a = At(r, s), c = At(r + 1, s), d = At(r + 1, s + 1), e = At(r, s + 1);
      const auto& va = b.g.vertices[a].normal;
      const auto& vd = b.g.vertices[d].normal;
      const glm::vec3 out = glm::vec3(va[0] + vd[0], va[1] + vd[1], va[2] + vd[2]);
      // The first and last rows sit on the poles: skip the triangle that would be flat there.
      if (r < rings - 1) b.Triangle(a, c, d, out);
      if (r > 0) b.Triangle(a, d, e, out);
    }
  }
}

}  // namespace

MeshGeometry BuildMeshGeometry(int cylinderSides, int sphereSides) {
  cylinderSides = std::max(cylinderSides, 3);
  sphereSides = std::max(sphereSides, 3);
  MeshGeometry g;
  Builder b{g};
  MeshRange box = b.Begin();
  AddBox(b);
  b.End(box);
  MeshRange cylinder = b.Begin();
  AddCylinder(b, cylinderSides);
  b.End(cylinder);
  MeshRange sphere = b.Begin();
  AddSphere(b, sphereSides);
  b.End(sphere);
  MeshRange smallSphere = b.Begin();
  AddSphere(b, std::min(sphereSides, kSmallSphereSides));
  b.End(smallSphere);
  MeshRange outline = b.Begin();
  AddBoxOutline(b);
  b.End(outline);
  MeshRange quad = b.Begin();
  b.Quad({-0.5f, 0.f, -0.5f}, {0.5f, 0.f, -0.5f}, {0.5f, 0.f, 0.5f}, {-0.5f, 0.f, 0.5f}, {0.f, 1.f, 0.f});
  b.End(quad);
  g.ranges[kMeshBox] = box;
  g.ranges[kMeshCylinder] = cylinder;
  g.ranges[kMeshSphere] = sphere;
  g.ranges[kMeshQuad] = quad;
  g.ranges[kMeshBoxOutline] = outline;
  g.ranges[kMeshSphereSmall] = smallSphere;
  return g;
}

void TurnBoxToward(InstanceData& d, const glm::vec3& toViewer) {
  const glm::vec3 c0(d.model[0]), c1(d.model[1]), c2(d.model[2]);
  // The viewer's side of the box along each of its own axes: the signs of the direction in
  // the box's frame, through the rows of the inverse (cross products; the determinant is
  // positive, see FrameBuilder, so it does not change a sign).
  const float s0 = glm::dot(glm::cross(c1, c2), toViewer) < 0.f ? -1.f : 1.f;
  const float s1 = glm::dot(glm::cross(c2, c0), toViewer) < 0.f ? -1.f : 1.f;
  const float s2 = glm::dot(glm::cross(c0, c1), toViewer) < 0.f ? -1.f : 1.f;
  const float glow = d.model[0][3];
  if (s0 * s1 * s2 > 0.f) {
    // Two or no axes flipped: a half turn, or nothing to do.
    d.model[0] = glm::vec4(s0 * c0, glow);
    d.model[1] = glm::vec4(s1 * c1, 0.f);
  } else {
    // One or three flipped: a flip alone would mirror the box, so X and Y swap as well.
    d.model[0] = glm::vec4(s1 * c1, glow);
    d.model[1] = glm::vec4(s0 * c0, 0.f);
  }
  d.model[2] = glm::vec4(s2 * c2, 0.f);
}

}  // namespace platform::render

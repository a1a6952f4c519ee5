// Procedural unit meshes: the shapes a MeshRenderer names, plus the flat quad of the backdrop.
//
// Every shape is centred at the origin with unit extents (box: 1 x 1 x 1; cylinder: diameter
// 1 along X and Z, height 1 along Y; sphere: diameter 1; quad: 1 x 1 in the XZ plane facing
// +Y), so a MeshRenderer's `size` is its scale. Triangles wind so that the cross product of
// (b - a) and (c - a) points out of the surface. Pure CPU data; built once at Init.
//
// The box holds only its three faces towards +X, +Y and +Z. No viewer ever sees more than
// three faces of a box, and the box maps onto itself under quarter and half turns, so each
// box instance is turned (TurnBoxToward) to bring those three faces round to its viewer: the
// same picture for half the triangles, which a software rasteriser sets up one by one on the
// drawing thread.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "platform/renderer/instance_data.h"

namespace platform::render {

struct MeshVertex {
  float position[3];
  float normal[3];
};

// A shape's slice of the shared index buffer.
struct MeshRange {
  uint32_t firstIndex = 0;
  uint32_t indexCount = 0;
};

enum MeshKind : int { kMeshBox = 0, kMeshCylinder = 1, kMeshSphere = 2, kMeshQuad = 3, kMeshKindCount = 4 };

// Not a shape of the world: the outline of a box seen from its +X +Y +Z side, a fan of four
// triangles over the six corners around the near one. A box in one flat colour (a glowing
// particle) covers exactly the pixels of its outline; the lit vertex shader, told it draws
// outlines, moves the corners that are not on the outline from where the viewer stands onto
// the near corner (see shaders.cpp), so the fan is the outline from any side. Its normals
// are meaningless: what it draws is not lit.
inline constexpr int kMeshBoxOutline = kMeshKindCount;
// Not a shape of its own either: the sphere with fewer sides, for spheres a few pixels (or
// shadow texels) across, where it draws the same picture as the full one.
inline constexpr int kMeshSphereSmall = kMeshKindCount + 1;
inline constexpr int kMeshRangeCount = kMeshKindCount + 2;
inline constexpr int kSmallSphereSides = 6;

struct MeshGeometry {
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;
  MeshRange ranges[kMeshRangeCount];
};

// All shapes in one vertex and index array. `cylinderSides` and `sphereSides` are the numbers
// of sides around the cylinder and around the sphere's rings [Limits: >= 3]. The shapes stay
// small on screen, and a software rasteriser shades every vertex on the calling thread, so
// the defaults are modest.
MeshGeometry BuildMeshGeometry(int cylinderSides = 16, int sphereSides = 8);

// Turns a box instance by a symmetry of the unit box (its model matrix times a signed
// permutation of determinant 1: the box covers exactly the same space) so that the mesh's
// three faces are the ones that face `toViewer`: from the box's centre to the eye for a
// perspective view, towards the light for the sun's parallel one. A face seen from behind,
// edge-on or from inside the box stays a back face, culled as the full box's would be. The
// glow kept in the model matrix stays where it is.
void TurnBoxToward(InstanceData& d, const glm::vec3& toViewer);

}  // namespace platform::render

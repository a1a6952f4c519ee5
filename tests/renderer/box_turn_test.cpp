// A box is drawn as three faces turned towards its viewer. From any side, every face of the
// whole box that the viewer could see must be one of those three, and the turned box must
// fill exactly the space of the original one (same centre, same edges, not mirrored).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/renderer/mesh_geometry.h"

namespace {

using namespace platform::render;

struct Face {
  glm::vec3 centre;
  glm::vec3 outward;  // not normalised
};

// The six faces of the unit box under `model`; outward normals through the inverse transpose.
std::vector<Face> AllFaces(const glm::mat4& model) {
  const glm::mat3 m(model);
  const glm::mat3 normals = glm::transpose(glm::inverse(m));
  std::vector<Face> faces;
  for (int axis = 0; axis < 3; ++axis) {
    for (float s : {-1.f, 1.f}) {
      glm::vec3 local(0.f);
      local[axis] = s;
      faces.push_back({glm::vec3(model[3]) + m * (0.5f * local), normals * local});
    }
  }
  return faces;
}

// The faces the box mesh holds (+X, +Y, +Z) under `model`.
std::vector<Face> MeshFaces(const glm::mat4& model) {
  std::vector<Face> all = AllFaces(model);
  return {all[1], all[3], all[5]};
}

bool SameFace(const Face& a, const Face& b) {
  return glm::length(a.centre - b.centre) < 1e-4f && glm::dot(glm::normalize(a.outward), glm::normalize(b.outward)) > 0.9999f;
}

glm::mat4 Model(glm::vec3 at, glm::quat rotation, glm::vec3 scale) {
  return glm::translate(glm::mat4(1.f), at) * glm::mat4_cast(rotation) * glm::scale(glm::mat4(1.f), scale);
}

TEST(BoxTurnTest, TheThreeFacesAreTheOnesTheViewerCanSee) {
  const glm::mat4 models[] = {
      Model({0.f, 0.f, 0.f}, glm::quat(1.f, 0.f, 0.f, 0.f), {1.f, 1.f, 1.f}),
      Model({3.f, -1.f, 2.f}, glm::angleAxis(0.7f, glm::normalize(glm::vec3(0.3f, 1.f, -0.2f))), {4.f, 0.5f, 1.5f}),
      Model({-6.f, 2.f, 9.f}, glm::angleAxis(2.4f, glm::normalize(glm::vec3(-1.f, 0.2f, 0.6f))), {0.2f, 0.2f, 0.2f}),
      Model({0.f, 1.f, 0.f}, glm::angleAxis(-1.1f, glm::vec3(0.f, 1.f, 0.f)), {30.f, 1.f, 0.6f}),
  };
  int checkedFaces = 0;
  for (const glm::mat4& model : models) {
    // Viewers in every octant around the box, far and near, and along its axes.
    std::vector<glm::vec3> eyes;
    for (int octant = 0; octant < 8; ++octant) {
      const glm::vec3 dir((octant & 1) ? 1.f : -1.f, (octant & 2) ? 1.f : -1.f, (octant & 4) ? 1.f : -1.f);
      for (float distance : {40.f, 3.f}) eyes.push_back(glm::vec3(model[3]) + glm::mat3(model) * (dir * 0.3f) * distance);
    }
    for (int axis = 0; axis < 3; ++axis) {
      glm::vec3 dir(0.f);
      dir[axis] = axis == 1 ? -1.f : 1.f;
      eyes.push_back(glm::vec3(model[3]) + glm::mat3(model) * dir * 5.f);
    }
    for (const glm::vec3& eye : eyes) {
      InstanceData d;
      d.model = model;
      SetGlow(d, 0.6f);
      const glm::mat4 plain = model;
      TurnBoxToward(d, eye - glm::vec3(model[3]));
      EXPECT_FLOAT_EQ(d.model[0][3], 0.6f) << "the glow stays";
      glm::mat4 turned = d.model;
      turned[0][3] = 0.f;
      EXPECT_EQ(glm::vec3(turned[3]), glm::vec3(plain[3]));
      EXPECT_GT(glm::determinant(glm::mat3(turned)), 0.f) << "not mirrored, or its faces would be culled";
      // The same box: each edge vector of the turned one is one of the original's, either way round.
      for (int c = 0; c < 3; ++c) {
        bool found = false;
        for (int k = 0; k < 3; ++k) {
          found = found || glm::length(glm::vec3(turned[c]) - glm::vec3(plain[k])) < 1e-5f ||
                  glm::length(glm::vec3(turned[c]) + glm::vec3(plain[k])) < 1e-5f;
        }
        EXPECT_TRUE(found) << "column " << c;
      }
      const std::vector<Face> drawn = MeshFaces(turned);
      for (const Face& face : AllFaces(plain)) {
        if (glm::dot(face.outward, eye - face.centre) <= 0.f) continue;  // turned away
        ++checkedFaces;
        bool among = false;
        for (const Face& f : drawn) among = among || SameFace(f, face);
        EXPECT_TRUE(among) << "a face the viewer sees is not drawn";
      }
    }
  }
  EXPECT_GT(checkedFaces, 4 * 16 * 2) << "the viewers see faces of every kind";
}

// The sun's parallel light: the faces turned to it are those its shadow pass keeps.
TEST(BoxTurnTest, TowardsADirectionFacesTheLight) {
  const glm::vec3 toSun = glm::normalize(glm::vec3(-0.7f, 0.8f, -0.15f));
  InstanceData d;
  d.model = Model({2.f, 0.5f, 2.f}, glm::angleAxis(0.4f, glm::vec3(0.f, 1.f, 0.f)), {2.f, 1.f, 3.f});
  const glm::mat4 plain = d.model;
  TurnBoxToward(d, toSun);
  for (const Face& f : MeshFaces(d.model)) {
    EXPECT_GT(glm::dot(f.outward, toSun), 0.f) << "every drawn face is lit";
  }
  int lit = 0;
  for (const Face& f : AllFaces(plain)) lit += glm::dot(f.outward, toSun) > 0.f ? 1 : 0;
  EXPECT_EQ(lit, 3);
}

}  // namespace

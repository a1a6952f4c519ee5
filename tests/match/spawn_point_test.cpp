// The spawn-point draw alone, without a world: the predicates stand in for the tanks and
// walls a battlefield would have.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "match/spawn_point.h"

namespace tanks {
namespace {

using platform::Vec3;

// Each row blocks one more source of candidates than the row before, so the draw has to fall
// through to the next stage; the last rows leave it nothing to return.
TEST(SpawnPointDraw, FreeRandomThenGridThenRingsThenNone) {
  const SpawnArea box{Vec3(0, 1, 0), true, Vec3(-5, 1, -5), Vec3(5, 1, 5)};
  const SpawnArea point{Vec3(3, 1, 3), false, {}, {}};
  const float reach = 1.f, step = 2.2f;
  auto inBox = [](const Vec3& v) { return std::abs(v.x) <= 5.f && std::abs(v.z) <= 5.f; };
  auto nobody = [](const Vec3&) { return false; };
  auto everywhere = [](const Vec3&) { return true; };
  // The corners of the box lie about 7.07 from its centre, so a ring at 5 + 2.2 = 7.2 is wholly
  // outside and this predicate rejects none of it.
  auto insideBox = [&](const Vec3& v) { return inBox(v); };
  struct Case {
    const char* what;
    SpawnArea area;
    std::function<bool(const Vec3&)> tankNear, wallNear;
    // What the drawn point must be: inside the box, on its grid, on the first ring...
    std::function<bool(const Vec3&)> expect;
    bool found;
  };
  int randomDraws = 0;
  // True rejects a candidate: the first kSpawnAttempts calls are refused and the next is the first
  // accepted. The counter is captured by reference, so the copy held in the table still shares it.
  auto onlyGridFree = [&](const Vec3&) { return ++randomDraws <= kSpawnAttempts; };  // random draws come first
  const Case cases[] = {
      {"a free area: a random point of it", box, nobody, nobody, inBox, true},
      {"a point alone: the point", point, nobody, nobody, [](const Vec3& v) { return v == Vec3(3, 1, 3); }, true},
      {"every random draw taken: a grid point kept in from the edges", box, onlyGridFree, nobody,
       [](const Vec3& v) { return std::abs(v.x) <= 4.5f && std::abs(v.z) <= 4.5f; }, true},
      {"a full area: a point of the nearest ring", box, insideBox, nobody,
       [](const Vec3& v) { return std::abs(glm::length(Vec3(v.x, 0, v.z)) - (5.f + 2.2f)) < 1e-3f; }, true},
      {"a full area walled in: none", box, insideBox, everywhere, nullptr, false},
      {"everything taken: none", point, everywhere, nobody, nullptr, false},
  };
  for (const Case& c : cases) {
    // A fresh generator and a zeroed counter keep each row independent of the rows before it.
    platform::Random random(7);
    randomDraws = 0;
    const auto got = DrawSpawnPoint(c.area, reach, step, random, inBox, c.tankNear, c.wallNear);
    // A mismatch ends the test here, so the null expect of a row that finds nothing is never
    // called.
    ASSERT_EQ(got.has_value(), c.found) << c.what;
    if (got) {
      EXPECT_TRUE(c.expect(*got)) << c.what << ": " << got->x << ", " << got->z;
      EXPECT_FLOAT_EQ(got->y, c.area.point.y) << c.what;
    }
  }
}

TEST(SpawnPointDraw, TheSameSeedGivesTheSamePoint) {
  const SpawnArea box{Vec3(0, 0, 0), true, Vec3(-5, 0, -5), Vec3(5, 0, 5)};
  auto yes = [](const Vec3&) { return true; };
  auto no = [](const Vec3&) { return false; };
  // Two generators, because a shared one would have advanced after the first draw.
  platform::Random a(42), b(42);
  EXPECT_EQ(DrawSpawnPoint(box, 1.f, 2.2f, a, yes, no, no), DrawSpawnPoint(box, 1.f, 2.2f, b, yes, no, no));
}

}  // namespace
}  // namespace tanks

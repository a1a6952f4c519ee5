// ParticleColor tinting and the DontDestroyManager's persistent root.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/engine.h"
#include "platform/particles.h"
#include "ui/dont_destroy_manager.h"
#include "ui/particle_color.h"
#include "ui/register_components.h"

namespace tanks {
namespace {

using namespace platform;

TEST(ParticleColor, TintsWithTheColourAndKeepsEachEffectsAlpha) {
  World world;
  Object* explosion = world.CreateObject("Explosion");
  auto* smoke = world.CreateObject("Smoke", explosion)->AddComponent<ParticleSystem>();
  auto* fire = world.CreateObject("Fire", explosion)->AddComponent<ParticleSystem>();
  smoke->startColor = Color(0.f, 1.f, 0.f, 0.5f);
  fire->startColor = Color(1.f, 1.f, 1.f, 1.f);
  auto* tint = explosion->AddComponent<ParticleColor>();
  // The null entry stands between two real systems so that the loop in SetColor has to skip it and
  // carry on. Fire comes after it and must still be tinted.
  tint->particles = {smoke, nullptr, fire};

  tint->SetColor(Color(1.f, 0.f, 0.f, 0.25f));  // team red; its alpha is not used

  // Smoke had alpha 0.5 and fire 1, and the tint carries 0.25. Both keep their own alpha and take
  // just red, green and blue from the tint.
  EXPECT_EQ(smoke->startColor, Color(1.f, 0.f, 0.f, 0.5f));
  EXPECT_EQ(fire->startColor, Color(1.f, 0.f, 0.f, 1.f));
}

std::shared_ptr<const Content> MenuContent() {
  // Built on the first call and shared from then on. The UI components are registered before the
  // JSON is added, so the type name DontDestroyManager is known by the time it is looked up. The
  // checks are EXPECT and not ASSERT because ASSERT returns without a value, which does not
  // compile in a lambda that returns a pointer.
  static const std::shared_ptr<const Content> content = [] {
    RegisterUiComponents();
    auto c = std::make_shared<Content>();
    EXPECT_TRUE(c->AddTemplateJson(R"({"name": "Root",
        "components": [{"type": "DontDestroyManager"}],
        "children": [{"name": "Managers", "children": [{"name": "Timer"}]}]})"));
    EXPECT_TRUE(c->AddSceneJson("Menu", R"({"objects": [{"template": "Root"}, {"name": "Buttons"}]})"));
    EXPECT_TRUE(c->AddSceneJson("CTF_Field", R"({"objects": [{"name": "Ground"}]})"));
    return std::shared_ptr<const Content>(std::move(c));
  }();
  return content;
}

TEST(DontDestroyManager, ReloadedMenuKeepsExactlyOnePersistentRoot) {
  World world(MenuContent());
  ASSERT_TRUE(world.LoadScene("Menu"));
  Object* root = world.FindByName("Root");
  ASSERT_NE(root, nullptr);
  DontDestroyManager* first = DontDestroyManager::GetInstance(world);
  EXPECT_EQ(first, root->GetComponent<DontDestroyManager>());
  EXPECT_TRUE(root->survivesSceneLoads());

  ASSERT_TRUE(world.LoadScene("CTF_Field"));
  EXPECT_EQ(world.FindByName("Root"), root);
  EXPECT_NE(world.FindByName("Timer"), nullptr) << "everything below the root survives";

  // Loading the menu again brings in a second Root from the template. The newcomer has to give
  // way, so the pointers taken after the first load must still be the ones found.
  ASSERT_TRUE(world.LoadScene("Menu"));
  EXPECT_EQ(std::count_if(world.roots().begin(), world.roots().end(),
                          [](Object* r) { return r->name() == "Root"; }),
            1);
  EXPECT_EQ(world.FindByName("Root"), root);
  EXPECT_EQ(DontDestroyManager::GetInstance(world), first);
  // The root with its two descendants and the menu's buttons: the duplicate root went with
  // its children, and the field's ground went too.
  EXPECT_EQ(world.objectCount(), 4u);
}

}  // namespace
}  // namespace tanks

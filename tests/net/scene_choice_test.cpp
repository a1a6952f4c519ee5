// The battlefield a new match is played on: candidates by the game mode's file-name prefix,
// a uniform pick among them, and a named map.
#include <gtest/gtest.h>

#include <set>

#include "app/register_types.h"
#include "net/network_manager_custom.h"
#include "platform/engine.h"

namespace tanks {
namespace {

// The menu is added first, so loading scene 0 creates the manager that the tests use. Its
// onlineScene starts as "Before", a name no scene has, which makes any change visible.
struct ManagerWorld {
  ManagerWorld() : world(MakeContent()) {
    world.LoadScene(0);
    manager = world.FindComponent<NetworkManagerCustom>();
  }
  static std::shared_ptr<platform::Content> MakeContent() {
    RegisterAllComponentTypes();
    auto content = std::make_shared<platform::Content>();
    content->AddSceneJson("Menu", R"({"objects": [{"name": "Manager", "components": [
        {"type": "NetworkManagerCustom", "onlineScene": "Before"}]}]})", "content/scenes/Menu.json");
    const char* empty = R"({"objects": []})";
    content->AddSceneJson("TDM_Desert", empty, "content/scenes/TDM_Desert.json");
    content->AddSceneJson("CTF_Fort", empty, "content/scenes/CTF_Fort.json");
    content->AddSceneJson("Other", empty, "content/CTF_maps/Other.json");  // only the folder matches
    content->AddSceneJson("ctf_lower", empty, "content/scenes/ctf_lower.json");  // case differs
    content->AddSceneJson("CTF_Ridge", empty, "deep/folder/CTF_Ridge.json");
    return content;
  }
  platform::World world;
  NetworkManagerCustom* manager = nullptr;
};

TEST(SceneChoice, CandidatesAreScenesWhoseFileNameStartsWithTheMode) {
  ManagerWorld w;
  using V = std::vector<std::string>;
  EXPECT_EQ(NetworkManagerCustom::SceneCandidates(w.world.content(), GameMode::TDM), V{"TDM_Desert"});
  // The lists are compared in order, not just by content. The extra parentheses keep the macro
  // from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(NetworkManagerCustom::SceneCandidates(w.world.content(), GameMode::CTF), (V{"CTF_Fort", "CTF_Ridge"}));
  // The number 7 belongs to neither mode used here, and the result is an empty list, not a
  // fallback to some other mode's maps.
  EXPECT_TRUE(NetworkManagerCustom::SceneCandidates(w.world.content(), static_cast<GameMode>(7)).empty());
}

TEST(SceneChoice, CreateMatchPicksEveryCandidateAndKeepsTheSceneWithoutOne) {
  ManagerWorld w;
  ASSERT_NE(w.manager, nullptr);
  w.manager->gameMode = GameMode::CTF;
  std::set<std::string> picked;
  // With two maps and a uniform pick, the chance that 64 draws all give the same one is 2 in 2^64,
  // so a missing map means it is never picked.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(w.manager->CreateMatch());
    picked.insert(w.manager->onlineScene);
  }
  EXPECT_EQ(picked, (std::set<std::string>{"CTF_Fort", "CTF_Ridge"}));

  // The scene is set back to the marker, as the loop has left a real map there and a failed call
  // must not change it.
  w.manager->onlineScene = "Before";
  w.manager->gameMode = static_cast<GameMode>(7);
  platform::LogCapture log;
  EXPECT_FALSE(w.manager->CreateMatch());
  EXPECT_EQ(w.manager->onlineScene, "Before");
  EXPECT_TRUE(log.Contains("No Scene for selected Game Mode found in Build Settings!"));
}

TEST(SceneChoice, NamedMapSetsSceneAndModeOrIsRefused) {
  ManagerWorld w;
  ASSERT_TRUE(w.manager->UseMap("CTF_Ridge"));
  EXPECT_EQ(w.manager->onlineScene, "CTF_Ridge");
  EXPECT_EQ(w.manager->gameMode, GameMode::CTF);
  ASSERT_TRUE(w.manager->UseMap("TDM_Desert"));
  EXPECT_EQ(w.manager->gameMode, GameMode::TDM);

  // "Menu" exists but has no mode prefix, "Other" has one only in its folder, and "CTF_Nowhere"
  // has the prefix but no scene. The capture is made anew for each name, so each refusal must log
  // its own error, and the scene stays at the last map accepted.
  for (const char* bad : {"Menu", "Other", "CTF_Nowhere", ""}) {
    platform::LogCapture log;
    EXPECT_FALSE(w.manager->UseMap(bad)) << bad;
    EXPECT_EQ(w.manager->onlineScene, "TDM_Desert") << bad;
    EXPECT_TRUE(log.Contains("CTF_Fort, CTF_Ridge")) << "the error lists the battlefields";
  }
}

}  // namespace
}  // namespace tanks

// Templates and scenes built from JSON data: fields, references, nested templates, scene loads.
#include <gtest/gtest.h>

#include <memory>

#include "platform/engine.h"

namespace platform {
namespace {

// A small component that JSON can create: `kTypeName` is the text matched against "type", and
// Describe binds JSON keys to members. It sits on the tank's innermost child, so that Gun can be
// tested with a reference to a component on another object.
struct Muzzle : Component {
  static constexpr std::string_view kTypeName = "TestMuzzle";
  float flash = 0.f;
  template <class B>
  static void Describe(B& t) {
    t.Field("flash", &Muzzle::flash);
  }
};

// A plain struct rather than a component. It is filled as an element of Gun's "teams" list, where
// `spawn` is given in JSON as the path of a scene object.
struct Team {
  std::string name;
  Color color{1.f};
  Object* spawn = nullptr;
};

enum class Mode : int32_t { A = 0, B = 1 };

// Holds one member of each kind the tests load: numbers, text, vectors, colours, an enum,
// references to objects, components and templates, and lists of them. The two `awoke` members are
// not described to the loader; Awake fills them to record what was already set at that moment.
struct Gun : Component {
  static constexpr std::string_view kTypeName = "TestGun";
  int32_t rounds = 0;
  bool automatic = false;
  std::string label;
  Vec3 offset{0.f};
  Color tint{0.f};
  Mode mode = Mode::A;
  Object* turret = nullptr;
  Muzzle* muzzle = nullptr;
  std::vector<Object*> parts;
  std::vector<const Template*> shells;
  std::vector<Team> teams;
  // Starts at -1 so that an Awake that never ran can be told from one that saw `rounds` at 0.
  int awokeWithRounds = -1;
  bool awokeWithTurret = false;

  void Awake() override {
    awokeWithRounds = rounds;
    awokeWithTurret = turret != nullptr;
  }

  template <class B>
  static void Describe(B& t) {
    // The member's type decides how a value is read: for instance, a string becomes an object
    // found by path for "turret", but a template found by name for "shells". A key that is not
    // listed here is logged as unknown when it appears in the data.
    t.Field("rounds", &Gun::rounds)
        .Field("automatic", &Gun::automatic)
        .Field("label", &Gun::label)
        .Field("offset", &Gun::offset)
        .Field("tint", &Gun::tint)
        .Field("mode", &Gun::mode)
        .Field("turret", &Gun::turret)
        .Field("muzzle", &Gun::muzzle)
        .Field("parts", &Gun::parts)
        .Field("shells", &Gun::shells)
        .StructList("teams", &Gun::teams, [](FieldBuilder<Team>& s) {
          s.Field("name", &Team::name).Field("color", &Team::color).Field("spawn", &Team::spawn);
        });
  }
};

// Models an object of which only one may exist across scene loads. The first Keeper claims the
// slot and marks its object as a survivor; a later one fails the claim and destroys its own
// object.
struct Keeper : Component {
  static constexpr std::string_view kTypeName = "TestKeeper";
  void Awake() override {
    if (!world().ClaimInstance(this, InstancePolicy::FirstWins)) {
      world().Destroy(&object());
      // Leaves before the mark below, so that a rejected duplicate is never made a survivor.
      return;
    }
    object().MarkSurviveSceneLoads();
  }
  // Gives the slot up when the holder goes, so that it does not keep pointing at a destroyed
  // component.
  void OnDestroy() override { world().ReleaseInstance(this); }
};

constexpr const char* kShell = R"({"name": "Shell", "components": []})";
// Reference paths start at the template's root: "." is the root itself and "Turret/Muzzle" a
// grandchild. "muzzle" names an object, but the member receives the Muzzle component found on it.
constexpr const char* kTank = R"({
  "name": "Tank", "layer": "Player",
  "components": [{"type": "TestGun", "rounds": 7, "automatic": true, "label": "main",
                  "offset": [0, 1.5, 2], "tint": "#FF8000", "mode": 1,
                  "turret": "Turret", "muzzle": "Turret/Muzzle",
                  "parts": [".", "Turret"], "shells": ["Shell", "Shell"]}],
  "children": [{"name": "Turret", "position": [0, 1, 0],
                "children": [{"name": "Muzzle", "position": [0, 0, 2],
                              "components": [{"type": "TestMuzzle", "flash": 0.25}]}]}]
})";

std::shared_ptr<Content> MakeContent() {
  // Several tests call this in one process, so registering the same type again must do no harm.
  RegisterComponent<Gun>();
  RegisterComponent<Muzzle>();
  RegisterComponent<Keeper>();
  auto content = std::make_shared<Content>();
  EXPECT_TRUE(content->AddTemplateJson(kShell));
  EXPECT_TRUE(content->AddTemplateJson(kTank));
  EXPECT_TRUE(content->AddTemplateJson(
      R"({"name": "Root", "components": [{"type": "TestKeeper"}],
          "children": [{"name": "Child"}]})"));
  // The order of the scenes is their index: Menu is 0 and TDM_Test is 1, and the tests load them
  // by these numbers.
  EXPECT_TRUE(content->AddSceneJson("Menu", R"({"objects": [
      {"template": "Root", "name": "Persistent"},
      {"name": "MenuOnly"}]})"));
  // "Match" refers to spawn points listed after it, so references can be resolved only once all
  // objects of the scene exist.
  EXPECT_TRUE(content->AddSceneJson("TDM_Test", R"({"objects": [
      {"name": "Match", "components": [{"type": "TestGun",
         "teams": [{"name": "RED", "color": [1, 0, 0], "spawn": "RedSpawn"},
                   {"name": "BLUE", "color": [0, 0, 1, 1], "spawn": "Spawns/Blue"}]}]},
      {"name": "RedSpawn", "position": [-10, 0, 0]},
      {"name": "Spawns", "children": [{"name": "Blue", "position": [10, 0, 0]}]},
      {"template": "Tank", "name": "Tank1", "position": [3, 0, 4]}]})"));
  return content;
}

TEST(Content, TemplateInstancesAreIndependentTreesWithTheirOwnReferences) {
  auto content = MakeContent();
  World world(content);
  const Template* tank = content->FindTemplate("Tank");
  ASSERT_NE(tank, nullptr);
  EXPECT_EQ(tank->assetId(), AssetId::FromName("Tank"));

  // The pose is applied to the whole tree. The muzzle's offsets add up to (0, 1, 0) + (0, 0, 2) =
  // (0, 1, 2); a yaw of 90 turns +Z into +X, giving (2, 1, 0), and the root's position moves that
  // to the (7, 1, 0) expected below.
  Object* a = world.Instantiate(*tank, {5, 0, 0}, Euler(0, 90, 0));
  Object* b = world.Instantiate(*tank);
  ASSERT_TRUE(a && b);
  auto* ga = a->GetComponent<Gun>();
  auto* gb = b->GetComponent<Gun>();
  // Both trees use the same names, so each reference must be looked up within its own instance and
  // not across the world.
  EXPECT_EQ(ga->turret, a->Find("Turret"));
  EXPECT_EQ(gb->turret, b->Find("Turret"));
  EXPECT_NE(ga->turret, gb->turret);
  EXPECT_EQ(ga->muzzle, a->Find("Turret/Muzzle")->GetComponent<Muzzle>());
  EXPECT_EQ(ga->parts, (std::vector<Object*>{a, a->Find("Turret")}));
  EXPECT_EQ(ga->shells.size(), 2u);
  EXPECT_EQ(ga->shells[0], content->FindTemplate("Shell"));
  EXPECT_EQ(ga->awokeWithRounds, 7) << "Awake runs after the fields are set";
  EXPECT_TRUE(ga->awokeWithTurret) << "Awake runs after references resolve";
  EXPECT_TRUE(ga->automatic);
  EXPECT_EQ(ga->label, "main");
  EXPECT_EQ(ga->offset, Vec3(0, 1.5f, 2));
  // The hex byte 80 is 128, which is stored as a fraction of 255.
  EXPECT_NEAR(ga->tint.g, 128.f / 255.f, 1e-6f);
  EXPECT_EQ(ga->mode, Mode::B);
  EXPECT_EQ(a->layer(), 8);

  // The pose applies to the root; children follow.
  EXPECT_NEAR(glm::distance(a->Find("Turret/Muzzle")->position(), Vec3(7, 1, 0)), 0.f, 1e-4f);
  // A change to one instance must reach neither its sibling nor the shared template.
  ga->muzzle->flash = 1.f;
  EXPECT_FLOAT_EQ(gb->muzzle->flash, 0.25f);
}

TEST(Content, BrokenDataIsReportedAndSkipped) {
  RegisterComponent<Gun>();
  Content content;
  LogCapture log;
  EXPECT_FALSE(content.AddTemplateJson("{not json", "bad.json"));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "bad.json"));
  // Text that parses is accepted even though its contents are wrong; the mistakes are logged one
  // by one and the rest of the template stays usable.
  ASSERT_TRUE(content.AddTemplateJson(R"({"name": "Odd", "components": [
      {"type": "NoSuchType"},
      {"type": "TestGun", "rounds": "many", "nonsense": 1, "turret": "Missing"}]})"));
  World world(std::make_shared<Content>(std::move(content)));
  Object* o = world.Instantiate(*world.content().FindTemplate("Odd"));
  ASSERT_NE(o, nullptr);
  // A value of the wrong kind leaves the member at its default. The unknown component before it
  // did not stop the Gun from being created.
  EXPECT_EQ(o->GetComponent<Gun>()->rounds, 0);
  EXPECT_TRUE(log.Contains("unknown component type \"NoSuchType\""));
  EXPECT_TRUE(log.Contains("field 'rounds' has a value of the wrong kind"));
  EXPECT_TRUE(log.Contains("unknown field 'nonsense'"));
  EXPECT_TRUE(log.Contains("names 'Missing'"));
}

TEST(Content, SceneLoadKeepsSurvivorsAndDropsDuplicates) {
  auto content = MakeContent();
  World world(content);
  int loaded = -1;
  world.sceneLoaded().Add([&](int index) { loaded = index; });

  ASSERT_TRUE(world.LoadScene(0));
  EXPECT_EQ(loaded, 0);
  Object* persistent = world.FindByName("Persistent");
  ASSERT_NE(persistent, nullptr);
  EXPECT_TRUE(persistent->survivesSceneLoads());
  ASSERT_NE(world.FindByName("MenuOnly"), nullptr);

  ASSERT_TRUE(world.LoadScene("TDM_Test"));
  EXPECT_EQ(world.activeSceneName(), "TDM_Test");
  EXPECT_EQ(world.FindByName("MenuOnly"), nullptr);
  // Compares pointers: the survivor is the same object, not a rebuilt one of the same name.
  EXPECT_EQ(world.FindByName("Persistent"), persistent);
  EXPECT_NE(world.FindByName("Child"), nullptr) << "children of a survivor survive too";

  Gun* match = world.FindByName("Match")->GetComponent<Gun>();
  ASSERT_EQ(match->teams.size(), 2u);
  EXPECT_EQ(match->teams[0].name, "RED");
  EXPECT_EQ(match->teams[0].spawn, world.FindByName("RedSpawn"));
  // The data names this object by its path "Spawns/Blue", while FindByName reaches it by its bare
  // name although it is a child.
  EXPECT_EQ(match->teams[1].spawn, world.FindByName("Blue"));
  EXPECT_EQ(match->teams[1].color, Color(0, 0, 1, 1));
  // The scene entry's name and position replace those of the template, while references inside the
  // instance still lead to its own children.
  Object* tank1 = world.FindByName("Tank1");
  ASSERT_NE(tank1, nullptr);
  EXPECT_EQ(tank1->position(), Vec3(3, 0, 4));
  EXPECT_EQ(tank1->GetComponent<Gun>()->turret, tank1->Find("Turret"));

  // Reloading the menu brings a second persistent root, which removes itself.
  ASSERT_TRUE(world.LoadScene(0));
  // No frame is run between the load and the count, so the duplicate has to be gone from the roots
  // by the time LoadScene returns.
  int persistentRoots = 0;
  for (Object* r : world.roots()) persistentRoots += r->name() == "Persistent";
  EXPECT_EQ(persistentRoots, 1);
  EXPECT_EQ(world.FindByName("Persistent"), persistent);

  LogCapture log;
  // Only indices 0 and 1 exist; an unknown one is refused with an error in the log.
  EXPECT_FALSE(world.LoadScene(7));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "build list"));
}

TEST(Content, SceneLoadRequestedDuringAFrameHappensAtItsEnd) {
  auto content = MakeContent();
  World world(content);
  world.LoadScene(0);
  // Added directly from code, so it needs neither a type name nor a Describe method.
  struct Loader : Component {
    bool sawMenuAfterRequest = false;
    void Update() override {
      world().LoadScene(1);
      // The old scene must still be there: switching at once would destroy objects while the frame
      // is still updating them.
      sawMenuAfterRequest = world().FindByName("MenuOnly") != nullptr;
    }
  };
  // The loader goes on the surviving object, because the test reads it again after the scene has
  // changed.
  Object* keeper = world.FindByName("Persistent");
  auto* loader = keeper->AddComponent<Loader>();
  world.RunFrame(0.01);
  EXPECT_TRUE(loader->sawMenuAfterRequest);
  EXPECT_EQ(world.activeScene(), 1);
  EXPECT_EQ(world.FindByName("MenuOnly"), nullptr);
}

TEST(Content, LoadsTheShippedFolder) {
  LogCapture log;
  auto content = Content::LoadFolder(FindContentFolder());
  // Stops the test here if loading failed, as the lines below dereference the optional.
  ASSERT_TRUE(content.has_value());
  ASSERT_GE(content->sceneCount(), 1);
  EXPECT_EQ(content->SceneIndex("Menu"), 0) << "scene 0 is the main menu";
  EXPECT_FALSE(log.Contains(LogLevel::Error, "")) << "every shipped file parses";
}

}  // namespace
}  // namespace platform

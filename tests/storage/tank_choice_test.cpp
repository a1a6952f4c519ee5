// The tank selection list: the stored choice picks the entry at start, choosing releases the
// whole group (inactive entries too) and stores the scrambled index, and a stored value that
// cannot be read leaves every entry free without being overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/engine.h"
#include "platform/preferences.h"
#include "platform/ui.h"
#include "storage/encryptor.h"
#include "storage/prefs_keys.h"
#include "storage/tank_choice.h"

namespace tanks {
namespace {

using namespace platform;

struct SelectionFixture {
  explicit SelectionFixture(std::string storedTank, bool encrypt = true) {
    file = std::filesystem::temp_directory_path() / ("tank_choice_" + std::to_string(::getpid()) + ".json");
    std::filesystem::remove(file);
    prefs = std::make_unique<PreferenceStore>(file);
    if (!storedTank.empty()) prefs->SetString(PrefsKeys::activeTank, storedTank);
    world.ClaimInstance(prefs.get(), InstancePolicy::FirstWins);
    settings = {encrypt, "abcdefgh"};
    world.ClaimInstance(&settings, InstancePolicy::FirstWins);
    world.CreateObject("Scrambler")->AddComponent<Encryptor>()->deviceId = "device-id-123";

    Object* list = world.CreateObject("Tanks");
    auto* group = list->AddComponent<ToggleGroup>();
    for (int i = 0; i < 3; ++i) {
      Object* entry = world.CreateObject("Tank" + std::to_string(i), list);
      Object* button = world.CreateObject("Select", entry);
      button->AddComponent<Button>();
      button->AddComponent<Toggle>()->group = group;
      Object* marker = world.CreateObject("Selected", entry);
      auto* choice = entry->AddComponent<TankChoice>();
      choice->value = i;
      choice->selectButton = button->GetComponent<Button>();
      choice->selected = marker;
      marker->SetActive(false);
      choices.push_back(choice);
    }
    choices[2]->object().SetActive(false);  // a page of the list that is not shown
    world.Step(1.0 / 60.0);
  }
  ~SelectionFixture() {
    prefs.reset();
    std::filesystem::remove(file);
  }
  std::string Scrambled(const std::string& plain) const { return *Encryptor::Encrypt(world, plain); }
  bool Chosen(int i) const {
    const TankChoice* c = choices[static_cast<size_t>(i)];
    return !c->selectButton->object().activeSelf() && c->selected->activeSelf();
  }

  World world;
  std::filesystem::path file;
  std::unique_ptr<PreferenceStore> prefs;
  ScramblerSettings settings;
  std::vector<TankChoice*> choices;
};

TEST(TankChoice, TheStoredChoiceStartsChosen) {
  SelectionFixture scrambled("2Tof2Hc9VuzOcJfcDPQdBg==");
  EXPECT_TRUE(scrambled.Chosen(0));
  EXPECT_FALSE(scrambled.Chosen(1));
  SelectionFixture plain("0", /*encrypt=*/false);
  EXPECT_TRUE(plain.Chosen(0));
  EXPECT_FALSE(plain.Chosen(1));
}

TEST(TankChoice, ChoosingReleasesTheGroupAndStoresTheScrambledIndex) {
  SelectionFixture f("2Tof2Hc9VuzOcJfcDPQdBg==");
  f.choices[2]->object().SetActive(true);
  f.choices[2]->IsSelected(true);
  EXPECT_TRUE(f.Chosen(2));
  EXPECT_FALSE(f.Chosen(0));
  EXPECT_FALSE(f.Chosen(1));
  EXPECT_TRUE(f.choices[2]->selectButton->object().GetComponent<Toggle>()->isOn);
  EXPECT_EQ(f.prefs->GetString(PrefsKeys::activeTank), f.Scrambled("2"));

  // Choosing it again stores the same value and changes nothing on screen.
  f.choices[2]->IsSelected(true);
  EXPECT_TRUE(f.Chosen(2));
  EXPECT_EQ(f.prefs->GetString(PrefsKeys::activeTank), f.Scrambled("2"));

  // An inactive entry that was chosen is released too.
  f.choices[1]->IsSelected(true);
  f.choices[2]->object().SetActive(false);
  f.choices[0]->IsSelected(true);
  EXPECT_FALSE(f.Chosen(1));
  EXPECT_FALSE(f.Chosen(2));
}

TEST(TankChoice, AnUnreadableChoiceLeavesEveryEntryFreeAndIsKept) {
  for (const char* stored : {"garbage", "5", "c2NyYW1ibGVk"}) {
    SelectionFixture f(stored);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.Chosen(i)) << stored;
    EXPECT_EQ(f.prefs->GetString(PrefsKeys::activeTank), stored);
  }
}

}  // namespace
}  // namespace tanks

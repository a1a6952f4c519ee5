// The tank's replicated form is taken whole or not at all: a delta or initial form that is
// cut short or carries a value no reader accepts leaves every field and view as it was; and
// what every device shows of a tank's side.
#include <gtest/gtest.h>

#include <functional>

#include "combat_fixture.h"

namespace tanks::testing {
namespace {

using platform::NetReader;
using platform::NetWriter;

TEST(TankReplication, MalformedFormsChangeNothing) {
  Battlefield field;
  Player* tank = field.AddTank("Ann", 1, platform::Vec3(0.f), 0.f, /*mine=*/false, "TankLight");
  tank->health = 5;
  tank->OnHealthChange(5);
  const float slider = tank->healthSlider ? tank->healthSlider->value : -1.f;
  struct Case {
    const char* what;
    bool initial;
    std::function<void(NetWriter&)> write;
  };
  const Case cases[] = {
      {"health bit without its value", false, [](NetWriter& w) { w.WritePacked(0x04u); }},
      {"team then health missing", false, [](NetWriter& w) { w.WritePacked(0x06u); w.WritePackedSigned(0); }},
      {"name that is not UTF-8", false, [](NetWriter& w) {
         w.WritePacked(0x05u);
         w.WritePacked(2);
         w.WriteU8(0xC3);
         w.WriteU8(0x28);
         w.WritePackedSigned(1);
       }},
      {"initial form cut after the health", true, [](NetWriter& w) {
         w.WriteString("Eve");
         w.WritePackedSigned(0);
         w.WritePackedSigned(1);
       }},
  };
  for (const Case& c : cases) {
    NetWriter w;
    c.write(w);
    NetReader r(w.bytes());
    tank->OnDeserialize(r, c.initial);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(tank->health, 5) << c.what;
    EXPECT_EQ(tank->teamIndex, 1) << c.what;
    EXPECT_EQ(tank->myName, "Ann") << c.what;
    if (tank->healthSlider) {
      EXPECT_EQ(tank->healthSlider->value, slider) << c.what;
    }
  }
  // A whole delta still goes through its handler.
  NetWriter w;
  w.WritePacked(0x04u);
  w.WritePackedSigned(3);
  NetReader r(w.bytes());
  tank->OnDeserialize(r, false);
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(tank->health, 3);
}

TEST(TankLook, HullAndNameTakeTheTeamColour) {
  Battlefield field;
  for (int team : {0, 1}) {
    Player* tank = field.AddTank(team ? "Bob" : "Ann", team, platform::Vec3(4.f * team, 0.f, 0.f));
    ASSERT_NE(tank->label, nullptr);
    const platform::Color expected = field.gm->teams[static_cast<size_t>(team)].material;
    EXPECT_EQ(tank->label->color, expected) << team;
    EXPECT_EQ(tank->label->text, team ? "Bob" : "Ann");
  }
  EXPECT_NE(field.gm->teams[0].material, field.gm->teams[1].material);

  // A name and side that arrive after the tank started (a bot is named once it starts on
  // the host, often after its spawn reached this device) show at once.
  Player* late = field.AddTank("", 0, platform::Vec3(-4.f, 0.f, 0.f));
  NetWriter w;
  w.WritePacked(0x03u);
  w.WriteString("Bot0042");
  w.WritePackedSigned(1);
  NetReader r(w.bytes());
  late->OnDeserialize(r, false);
  ASSERT_TRUE(r.Complete());
  EXPECT_EQ(late->label->text, "Bot0042");
  EXPECT_EQ(late->label->color, field.gm->teams[1].material);
}

}  // namespace
}  // namespace tanks::testing

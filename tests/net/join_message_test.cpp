// The join message on the wire and the clean-up of the names it carries.
#include <gtest/gtest.h>

#include "net/join_message.h"

namespace tanks {
namespace {

TEST(JoinMessage, RoundTripsAndRefusesBrokenBytes) {
  const JoinMessage m{-2, "Ann"};
  const auto bytes = m.Encode();
  platform::NetReader r(bytes);
  const auto back = JoinMessage::Decode(r);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->templateId, -2) << "a negative tank id keeps its sign";
  EXPECT_EQ(back->playerName, "Ann");

  // Every proper prefix is tried, from no bytes to all but the last, so a cut inside any field
  // must be noticed.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    platform::NetReader truncated(std::span<const uint8_t>(bytes.data(), cut));
    EXPECT_FALSE(JoinMessage::Decode(truncated).has_value()) << cut;
  }
  auto longer = bytes;
  // One spare byte after a complete message is enough for a refusal: Decode accepts only input
  // that it uses up.
  longer.push_back(0);
  platform::NetReader trailing(longer);
  EXPECT_FALSE(JoinMessage::Decode(trailing).has_value());
}

TEST(JoinMessage, NamesCannotCarryMarkup) {
  struct Case {
    std::string in, out;
  };
  // Angle brackets and tabs are dropped, and a name with nothing left becomes "Player". The limit
  // of 24 counts bytes: 23 letters plus the two-byte "ë" make 25, so the whole character goes and
  // 23 remain.
  const Case cases[] = {
      {"Ann", "Ann"},
      {"</color><color=#FF0000>Evil", "/colorcolor=#FF0000Evil"},
      {"", "Player"},
      {"<>", "Player"},
      {"tab\there", "tabhere"},
      {"Zoë-Łukasz", "Zoë-Łukasz"},
      {std::string(40, 'x'), std::string(24, 'x')},
      {std::string(23, 'x') + "ë", std::string(23, 'x')},  // a character is never cut in half
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPlayerName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tanks

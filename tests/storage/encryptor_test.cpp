// The scrambler: the known DES-ECB/Base64 check value, round trips, and every way a stored
// value can be unreadable (not Base64, cut short, another key, another device, the other
// scrambling setting) ending in "no value" rather than a wrong one.
#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/engine.h"
#include "storage/encryptor.h"

namespace tanks {
namespace {

using namespace platform;

// The settings are claimed before the Encryptor is added, so it can find them from the start. The
// device id is then overwritten with a fixed one, which keeps the expected cipher texts the same
// on each machine.
struct ScramblerFixture {
  explicit ScramblerFixture(bool encrypt = true, std::string secret = "abcdefgh", std::string device = "device-id-123") {
    settings.encrypt = encrypt;
    settings.secret = std::move(secret);
    world.ClaimInstance(&settings, InstancePolicy::FirstWins);
    Object* o = world.CreateObject("Encryptor");
    auto* e = o->AddComponent<Encryptor>();
    e->deviceId = std::move(device);
  }
  World world;
  ScramblerSettings settings;
};

// The device id goes into the scrambled text behind the value: "0" plus the 13 characters of
// "device-id-123" makes 14 bytes, which fill two 8-byte DES blocks and come out as 24 Base64
// characters.
TEST(Encryptor, MatchesTheDesEcbCheckValue) {
  ScramblerFixture f;
  EXPECT_EQ(Encryptor::Encrypt(f.world, "0"), "2Tof2Hc9VuzOcJfcDPQdBg==");
  // The same through the crypto layer alone.
  const auto cipher = crypto::DesEcbEncrypt(crypto::BytesOf("abcdefgh"), crypto::BytesOf("0device-id-123"));
  ASSERT_TRUE(cipher);
  EXPECT_EQ(crypto::Base64Encode(*cipher), "2Tof2Hc9VuzOcJfcDPQdBg==");
}

TEST(Encryptor, RoundTripsAndIsStablePerDevice) {
  ScramblerFixture f;
  // The empty text is a value of its own: it must come back as an empty string, which differs from
  // the "no value" that unreadable input gives.
  for (const std::string plain : {"0", "15", ""}) {
    const auto scrambled = Encryptor::Encrypt(f.world, plain);
    ASSERT_TRUE(scrambled);
    EXPECT_EQ(scrambled->size() % 4, 0u);
    EXPECT_EQ(crypto::Base64Decode(*scrambled)->size() % 8, 0u);
    EXPECT_EQ(Encryptor::Encrypt(f.world, plain), scrambled) << "same text each time";
    EXPECT_EQ(Encryptor::Decrypt(f.world, *scrambled), plain);
  }
}

TEST(Encryptor, UnreadableValuesGiveNoText) {
  ScramblerFixture here;
  ScramblerFixture otherDevice(true, "abcdefgh", "another-device-9");
  ScramblerFixture otherKey(true, "hgfedcba");
  const std::string fromHere = *Encryptor::Encrypt(here.world, "2");
  const std::string fromElsewhere = *Encryptor::Encrypt(otherDevice.world, "2");
  const std::string otherKeyed = *Encryptor::Encrypt(otherKey.world, "2");
  // Guards the "another device" case below: both texts use the same key, so the device id alone
  // must make them differ.
  ASSERT_NE(fromHere, fromElsewhere);

  struct Case {
    const char* what;
    std::string stored;
  };
  // The intact text has 24 characters. Dropping 12 leaves valid Base64 for 9 bytes, which is not a
  // multiple of 8; dropping one leaves 23, which is not a multiple of 4. The five bytes of "12345"
  // are valid Base64 too and fail on block size alone.
  const Case cases[] = {
      {"another device", fromElsewhere},
      {"another key", otherKeyed},
      {"plain text stored while scrambling was off", "2"},
      {"not Base64", "not base64!"},
      {"Base64 with a line break", fromHere.substr(0, 8) + "\n" + fromHere.substr(8)},
      {"cut short by a block", fromHere.substr(0, fromHere.size() - 12)},
      {"cut inside a quartet", fromHere.substr(0, fromHere.size() - 1)},
      {"not whole DES blocks", crypto::Base64Encode(crypto::BytesOf("12345"))},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Encryptor::Decrypt(here.world, c.stored), std::nullopt) << c.what;
}

// Cipher text that would decrypt to "0" is returned untouched, so the setting decides and not the
// look of the stored value.
TEST(Encryptor, OffPassesValuesThrough) {
  ScramblerFixture f(false);
  EXPECT_EQ(Encryptor::Encrypt(f.world, "0"), "0");
  EXPECT_EQ(Encryptor::Decrypt(f.world, "2Tof2Hc9VuzOcJfcDPQdBg=="), "2Tof2Hc9VuzOcJfcDPQdBg==");
}

TEST(Encryptor, AKeyThatIsNotEightBytesTurnsScramblingOff) {
  // Captures from before the fixture is built, so a message logged during its construction is
  // caught too.
  LogCapture log;
  ScramblerFixture f(true, "short");
  EXPECT_FALSE(Encryptor::GetInstance(f.world)->encrypt);
  EXPECT_EQ(Encryptor::Encrypt(f.world, "1"), "1");
  EXPECT_TRUE(log.Contains("exactly 8 bytes"));
}

}  // namespace
}  // namespace tanks

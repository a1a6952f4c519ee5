// The device's signing key: the standard's own test vector, a signature that is good for one
// message and one key only, and a key file kept private and made afresh when it is not a key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/crypto.h"
#include "platform/device.h"
#include "platform/networking/reconnect_key.h"

namespace platform {
namespace {

crypto::Bytes Hex(const std::string& hex) {
  crypto::Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Fresh random bytes of any length, also past what the system hands out in one call (256).
TEST(DeviceKey, RandomBytesComeInTheLengthAskedAndDifferEachTime) {
  for (size_t count : {size_t{0}, size_t{8}, size_t{256}, size_t{700}}) {
    SCOPED_TRACE(count);
    const auto a = crypto::RandomBytes(count);
    const auto b = crypto::RandomBytes(count);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), count);
    EXPECT_EQ(b->size(), count);
    if (count >= 8) {
      EXPECT_NE(*a, *b);
      // The tail too: a call that filled only its first chunk would leave zeros here.
      EXPECT_NE(crypto::Bytes(a->end() - 8, a->end()), crypto::Bytes(8, 0));
    }
  }
}

TEST(DeviceKey, Ed25519SignsAsTheStandardSaysAndVerifiesOnlyWhatWasSigned) {
  // RFC 8032, section 7.1, test 1 (the empty message).
  const auto secret = Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const auto publicKey = crypto::Ed25519PublicKey(secret);
  ASSERT_TRUE(publicKey);
  EXPECT_EQ(*publicKey, Hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  const auto signature = crypto::Ed25519Sign(secret, {});
  ASSERT_TRUE(signature);
  EXPECT_EQ(*signature, Hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
                            "39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));

  const auto claim = ClaimSigningBytes(41, 3);
  const auto signed41 = crypto::Ed25519Sign(secret, claim);
  ASSERT_TRUE(signed41);
  const auto other = crypto::Ed25519NewPrivateKey();
  ASSERT_TRUE(other);
  struct Case {
    const char* what;
    crypto::Bytes key, message;
    bool good;
  };
  for (const Case& k : {Case{"the claim as signed", *publicKey, claim, true},
                        Case{"another host's challenge", *publicKey, ClaimSigningBytes(42, 3), false},
                        Case{"another connection's objects", *publicKey, ClaimSigningBytes(41, 4), false},
                        Case{"another device's key", *crypto::Ed25519PublicKey(*other), claim, false},
                        Case{"a key of the wrong size", crypto::Bytes(31, 1), claim, false}}) {
    EXPECT_EQ(crypto::Ed25519Verify(k.key, k.message, *signed41), k.good) << k.what;
  }
  crypto::Bytes flipped = *signed41;
  flipped[10] ^= 1;
  EXPECT_FALSE(crypto::Ed25519Verify(*publicKey, claim, flipped));
  EXPECT_FALSE(crypto::Ed25519Sign(crypto::Bytes(16, 1), claim)) << "a private key of the wrong size";
}

TEST(DeviceKey, IsKeptPrivateAndMadeAfreshWhenTheFileIsNoKey) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("device-key-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::filesystem::path file = dir / "data" / "device-key";
  const auto first = LoadOrCreateDeviceKey(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), crypto::kEd25519KeyBytes);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by this user alone";
  EXPECT_EQ(LoadOrCreateDeviceKey(file), first) << "the same key next run";

  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
  };
  for (const Case& k : {Case{"a file cut short", std::string(31, 'k'), 0600},
                        Case{"a file too long", std::string(33, 'k'), 0600},
                        Case{"a key others could read", std::string(32, 'k'), 0644}}) {
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << k.bytes;
    ::chmod(file.c_str(), k.mode);
    const auto key = LoadOrCreateDeviceKey(file);
    ASSERT_TRUE(key) << k.what;
    EXPECT_NE(*key, crypto::Bytes(k.bytes.begin(), k.bytes.end())) << k.what << ": replaced";
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << k.what;
    EXPECT_EQ(LoadOrCreateDeviceKey(file), key) << k.what << ": the new key is kept";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform

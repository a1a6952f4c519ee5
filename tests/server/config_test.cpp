#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "server/config.h"
#include "server_process.h"

namespace {

TEST(ServerConfig, FileThenEnvironmentAndSecretsStayOutOfTheDescription) {
  servertest::TempDir dir;
  std::string file = dir.path() + "/server.conf";
  std::ofstream(file) << "# tanks-server\nport = 9100\nstorage = postgresql://tanks:pw-secret@127.0.0.1/tanks\n"
                         "operator_key = op-secret   # comment\nfacebook_app_id = 42\n"
                         "facebook_app_secret = fb-secret\nfleet_key = fleet-secret\n";
  server::ServerConfig config;
  ASSERT_FALSE(server::LoadConfigFile(config, file));
  setenv("TANKS_SERVER_PORT", "9200", 1);
  auto envError = server::LoadConfigEnvironment(config);
  unsetenv("TANKS_SERVER_PORT");
  ASSERT_FALSE(envError);
  EXPECT_EQ(config.port, 9200);
  EXPECT_EQ(config.operatorKey, "op-secret");
  EXPECT_EQ(config.fleetKey, "fleet-secret");
  EXPECT_EQ(config.storage, "postgresql://tanks:pw-secret@127.0.0.1/tanks");
  std::string described = config.Describe();
  for (const char* secret : {"pw-secret", "op-secret", "fb-secret", "fleet-secret"})
    EXPECT_EQ(described.find(secret), std::string::npos) << secret;

  EXPECT_TRUE(server::ApplySetting(config, "no_such_key", "1"));
  EXPECT_TRUE(server::ApplySetting(config, "port", "70000"));
  EXPECT_TRUE(server::ApplySetting(config, "local_sign_in", "maybe"));
}

}  // namespace

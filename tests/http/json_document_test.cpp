/*
 * Checks how a parsed JsonDocument answers reads: by plain key or slash pointer, with nullopt
 * rather than a conversion when the type or path does not match. Reusing one document shows that a
 * failed parse drops the earlier content.
 */
#include <gtest/gtest.h>

#include "platform/json.h"

using platform::JsonDocument;

TEST(JsonDocument, ReadsFieldsByKeyAndPointerAndRefusesWrongTypes) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"({"datetime":"2026-01-01","n":3,"f":1.5,"b":true,"o":{"a":[7,"x"]}})"));
  EXPECT_TRUE(doc.IsObject());
  EXPECT_EQ(doc.GetString("datetime"), "2026-01-01");
  EXPECT_EQ(doc.GetInteger("n"), 3);
  EXPECT_EQ(doc.GetNumber("f"), 1.5);
  EXPECT_EQ(doc.GetInteger("f"), std::nullopt);
  EXPECT_EQ(doc.GetBool("b"), true);
  EXPECT_EQ(doc.GetInteger("/o/a/0"), 7);
  EXPECT_EQ(doc.GetString("/o/a/1"), "x");
  EXPECT_EQ(doc.GetString("n"), std::nullopt);
  EXPECT_EQ(doc.GetString("missing"), std::nullopt);
  EXPECT_EQ(doc.GetString("/o/a/9"), std::nullopt);
  EXPECT_EQ(doc.GetString("/n/deeper"), std::nullopt);
  // In a JSON pointer "~" must be followed by 0 or 1, so this path is malformed and has to count
  // as absent.
  EXPECT_FALSE(doc.Has("/bad~pointer"));
}

TEST(JsonDocument, TextThatIsNotJsonLeavesAnEmptyDocument) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"({"a":"b"})"));
  std::string error;
  EXPECT_FALSE(doc.Parse("{\"a\":", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(doc.IsObject());
  EXPECT_EQ(doc.GetString("a"), std::nullopt);
  // An array is valid JSON, so parsing succeeds although the root is no object.
  ASSERT_TRUE(doc.Parse("[1,2]"));
  EXPECT_FALSE(doc.IsObject());
  EXPECT_FALSE(doc.Has("a"));
}

// The test registration passes every ENVIRONMENT variable through to the test, not only the first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(TestEnvironment, EveryVariableArrives) {
  const char* a = std::getenv("NORVALE_A");
  const char* b = std::getenv("NORVALE_B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(a), "1");
  EXPECT_EQ(std::string(b), "two");
}

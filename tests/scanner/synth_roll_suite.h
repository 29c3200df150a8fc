// A synthetic roll made once for a whole test suite by tools/synth-roll, with the raw section of its truth. The
// suite names itself as `Roll` and gives the tool's options in a static `kRollOptions`; its tests skip when the tool
// is not set.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "tests/scanner/test_support.h"

namespace capture_test {

template <class Roll>
class SynthRollSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("SYNTH_ROLL") == nullptr) return;
    folder_ = std::make_unique<TempFolder>();
    ok_ = MakeSynthRoll(*folder_, Roll::kRollOptions);
  }
  static void TearDownTestSuite() { folder_.reset(); }
  void SetUp() override {
    if (!folder_) GTEST_SKIP() << "SYNTH_ROLL is not set";
    ASSERT_TRUE(ok_) << "synth-roll failed";
    std::ifstream file(folder_->File("truth.json"));
    truth_ = nlohmann::json::parse(file)["raw"];
  }

  static inline std::unique_ptr<TempFolder> folder_;
  static inline bool ok_ = false;
  nlohmann::json truth_;
};

}  // namespace capture_test

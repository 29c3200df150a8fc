// A test that talks to the stand-in vendor server through the COM bridge: connect when the stand-in's config is set,
// and at the end the connection is shut down and every reference the program took is given back.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "scanner/com_bridge.h"
#include "tests/vendor_standin/fake_vendor_server.h"

class StandinTest : public ::testing::Test {
 protected:
  // Connects with vendor_.Config() as it stands; the journal starts empty after the connection.
  void Connect() {
    context_ = vendor_.Connect();
    ASSERT_TRUE(context_.has_value()) << ComBridge::LastError();
    vendor_.Journal().Clear();
  }
  void TearDown() override {
    ComBridge::Shutdown(context_);
    EXPECT_EQ(Standin::LiveReferences(), 0);
  }

  FakeVendorServer vendor_;
  std::optional<ComContext> context_;
};

// A prepared save group on the stand-in vendor server, for the route tests: the stand-in behind the COM bridge,
// a film type for the colour chains, and the checks that every block lent to the vendor came back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "scanner/com_bridge.h"
#include "server/scan_server.h"
#include "tests/support/console_capture.h"
#include "tests/server/film_type_settings.h"
#include "tests/server/memory_stream.h"
#include "tests/vendor_standin/fake_vendor_server.h"

class SaveGroupFixture : public ::testing::Test {
 protected:
  SaveGroupFixture() { SavePipeline::SetSettings(&settings_); }
  ~SaveGroupFixture() override {
    if (context_) ComBridge::Shutdown(context_);  // also drops the server's save group
    SavePipeline::SetSettings(nullptr);
  }

  // Connects to the stand-in (configure vendor_.Config() first) and prepares its save group.
  std::string Prepare() {
    context_ = vendor_.Connect();
    EXPECT_TRUE(context_.has_value());
    vendor_.Journal().Clear();
    return ScanServer::PrepareSaveGroup(context_);
  }

  // One request through the server's request handling, from this machine.
  MemoryStream Get(const std::string& url) {
    MemoryStream stream("GET " + url + " HTTP/1.0\r\n\r\n");
    ScanServer::HandleClient(stream, PeerAddress::Loopback(1));
    return stream;
  }

  // Every block lent to the vendor was taken back before anything else reached the vendor, and none is still lent.
  void ExpectEveryLendTakenBack() const {
    bool lent = false;
    int lends = 0, takeBacks = 0;
    for (const StandinCall& call : vendor_.Journal().Calls()) {
      if (call.Method == "ClientMemoryBufferAdd") {
        EXPECT_FALSE(lent) << "a second block lent before the first came back";
        lent = true;
        ++lends;
      } else if (call.Method == "ClientMemoryBufferClear") {
        lent = false;
        ++takeBacks;
      } else if (lent) {
        EXPECT_TRUE(call.Method == "SaveToClientMemory" || call.Method == "GetAndClearLastError")
            << call.Method << " arrived while a block was lent";
      }
    }
    EXPECT_FALSE(lent) << "a block is still lent";
    EXPECT_EQ(lends, takeBacks);
  }

  FakeVendorServer vendor_;
  std::optional<ComContext> context_;
  FilmTypeSettings settings_;
};

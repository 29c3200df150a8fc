/*
 * Drives the IrChannelEnabled guard against a fake registry installed through
 * MachineRegistry::SetForTest, one parameterised case per starting state. Each case seeds the
 * fake, builds the guard, checks its log, its Changed flag and the value while it lives, then
 * calls Dispose and checks the log and what is left behind. The fake is removed at the end, so the
 * last test runs against the default registry and expects it to refuse with error 5.
 */
#include "server/ir_channel_enabled.h"

#include <gtest/gtest.h>

#include "tests/support/console_capture.h"
#include "tests/server/fake_machine_registry.h"

namespace {

// The value name the guard writes, as it appears in every expected log line.
constexpr const char* kName = "IrChannelSavedInPlanarFile";

struct GuardCase {
  const char* Name;
  // Seeds the fake before the guard is built.
  std::function<void(FakeMachineRegistry&)> Before;
  // Lines the constructor must log, in order.
  std::vector<std::string> MadeLog;
  bool Changed;
  std::optional<uint32_t> WhileOn;  // the value while the guard lives (none: absent or not a DWORD)
  // Lines Dispose must log; empty when the guard made no change.
  std::vector<std::string> DisposeLog;
  std::optional<uint32_t> After;  // after Dispose
  // Checked only when a value remains after Dispose.
  bool AfterIsDword;
};

std::ostream& operator<<(std::ostream& out, const GuardCase& c) { return out << c.Name; }

class IrChannelGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(IrChannelGuardTest, SetsAndRestores) {
  const GuardCase& c = GetParam();
  FakeMachineRegistry registry;
  c.Before(registry);
  // Installed after seeding, so the constructor reads the seeded state.
  MachineRegistry::SetForTest(&registry);
  TestSupport::ConsoleCapture console;
  IrChannelEnabled guard;
  EXPECT_EQ(console.Lines(), c.MadeLog);
  EXPECT_EQ(guard.Changed, c.Changed);
  const auto on = registry.Get(kName);
  // A missing value and a value of another type both compare as none.
  EXPECT_EQ(on && on->IsDword ? std::optional<uint32_t>(on->Dword) : std::nullopt, c.WhileOn);
  console.Clear();
  guard.Dispose();
  EXPECT_EQ(console.Lines(), c.DisposeLog);
  const auto after = registry.Get(kName);
  EXPECT_EQ(after ? std::optional<uint32_t>(after->Dword) : std::nullopt, c.After);
  if (after) {
    EXPECT_EQ(after->IsDword, c.AfterIsDword);
  }
  // Removing the fake makes later tests use the default registry.
  MachineRegistry::SetForTest(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, IrChannelGuardTest,
    ::testing::Values(
        GuardCase{"ValueAbsent",
                  [](FakeMachineRegistry&) {},
                  {"[REG] IrChannelSavedInPlanarFile did not exist", "[REG] Set IrChannelSavedInPlanarFile = 1"},
                  true,
                  1u,
                  {"[REG] Deleted IrChannelSavedInPlanarFile (did not exist before)"},
                  std::nullopt,
                  true},
        GuardCase{"KeyAbsent",
                  [](FakeMachineRegistry& r) { r.KeyExists = false; },
                  {"[REG] IrChannelSavedInPlanarFile key not found", "[REG] Set IrChannelSavedInPlanarFile = 1"},
                  true,
                  1u,
                  {"[REG] Deleted IrChannelSavedInPlanarFile (did not exist before)"},
                  std::nullopt,
                  true},
        GuardCase{"WasZero",
                  [](FakeMachineRegistry& r) {
                    // A DWORD 0 is set to 1 and the 0 is written back on Dispose.
                    r.Values[kName] = {true, 0};
                  },
                  {"[REG] IrChannelSavedInPlanarFile was 0", "[REG] Set IrChannelSavedInPlanarFile = 1"},
                  true,
                  1u,
                  {"[REG] Restored IrChannelSavedInPlanarFile = 0"},
                  0u,
                  true},
        GuardCase{"AlreadyOn",
                  [](FakeMachineRegistry& r) {
                    // Any nonzero DWORD counts as enabled: nothing is written, Changed stays
                    // false, and Dispose logs nothing and leaves the value.
                    r.Values[kName] = {true, 4294967295u};
                  },
                  {"[REG] IrChannelSavedInPlanarFile was 4294967295",
                   "[REG] IrChannelSavedInPlanarFile already enabled, skipping write"},
                  false,
                  4294967295u,
                  {},
                  4294967295u,
                  true},
        // Another type counts as absent: overwritten with a DWORD, deleted afterwards.
        GuardCase{"NotADword",
                  [](FakeMachineRegistry& r) {
                    r.Values[kName] = {false, 7};
                  },
                  {"[REG] IrChannelSavedInPlanarFile did not exist", "[REG] Set IrChannelSavedInPlanarFile = 1"},
                  true,
                  1u,
                  {"[REG] Deleted IrChannelSavedInPlanarFile (did not exist before)"},
                  std::nullopt,
                  true},
        GuardCase{"NoRightsToCreate",
                  [](FakeMachineRegistry& r) { r.CreateFailure = 5; },
                  {"[REG] IrChannelSavedInPlanarFile did not exist", "[REG] RegCreateKeyEx failed: 5"},
                  false,
                  std::nullopt,
                  {},
                  std::nullopt,
                  true},
        GuardCase{"NoRightsToSet",
                  [](FakeMachineRegistry& r) { r.SetFailure = 5; },
                  {"[REG] IrChannelSavedInPlanarFile did not exist", "[REG] RegSetValueEx failed: 5"},
                  false,
                  std::nullopt,
                  {},
                  std::nullopt,
                  true}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.Name); });

// No fake is installed here, so the guard meets the default registry and must refuse without
// throwing.
TEST(IrChannelGuard, NativeDefaultRegistryRefusesQuietly) {
  TestSupport::ConsoleCapture console;
  IrChannelEnabled guard;
  EXPECT_FALSE(guard.Changed);
  guard.Dispose();
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"[REG] IrChannelSavedInPlanarFile key not found",
                                                       "[REG] RegCreateKeyEx failed: 5"}));
}

}  // namespace

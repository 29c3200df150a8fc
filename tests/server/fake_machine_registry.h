// An in-memory HKEY_LOCAL_MACHINE for the IR-channel tests: one key, its values as typed bytes, and switches for
// the failures a user without administrator rights meets.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "server/machine_registry.h"

class FakeMachineRegistry final : public IMachineRegistry {
 public:
  struct Value {
    bool IsDword = true;
    uint32_t Dword = 0;
  };
  bool KeyExists = true;
  long CreateFailure = 0;  // returned by the create when not 0
  long SetFailure = 0;     // returned by the set of a create-and-set when not 0
  std::map<std::string, Value> Values;
  int Writes = 0;

  DwordRead ReadDword(std::string_view, std::string_view name) override {
    DwordRead read;
    if (!KeyExists) return read;
    read.State = DwordRead::Outcome::ValueMissing;
    const auto it = Values.find(std::string(name));
    if (it != Values.end() && it->second.IsDword) {
      read.State = DwordRead::Outcome::Present;
      read.Value = it->second.Dword;
    }
    return read;
  }
  WriteStatus CreateAndSetDword(std::string_view, std::string_view name, uint32_t value) override {
    if (CreateFailure) return {CreateFailure, 0};
    KeyExists = true;
    if (SetFailure) return {0, SetFailure};
    Values[std::string(name)] = Value{true, value};
    ++Writes;
    return {};
  }
  bool OpenAndSetDword(std::string_view, std::string_view name, uint32_t value) override {
    if (!KeyExists || CreateFailure) return false;
    Values[std::string(name)] = Value{true, value};
    ++Writes;
    return true;
  }
  bool OpenAndDeleteValue(std::string_view, std::string_view name) override {
    if (!KeyExists || CreateFailure) return false;
    Values.erase(std::string(name));
    ++Writes;
    return true;
  }
  std::optional<Value> Get(const std::string& name) const {
    const auto it = Values.find(name);
    return it == Values.end() ? std::nullopt : std::optional<Value>(it->second);
  }
};

// An in-memory HKEY_CURRENT_USER for tests, installed as the process's registry while it lives. Values keep their
// registry type and raw text (REG_SZ with its terminating NULs), so wrong types and odd strings can be planted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/registry.h"

class FakeRegistry final : public IRegistry {
 public:
  enum class Type { Dword, String, Binary };
  struct Value {
    Type type = Type::Dword;
    uint32_t dword = 0;
    std::string raw;  // REG_SZ data as stored, NULs included
  };

  FakeRegistry() { Registry::SetForTest(this); }
  ~FakeRegistry() override { Registry::SetForTest(nullptr); }

  // Every write fails, as for an account whose HKEY_CURRENT_USER is read-only.
  bool refuseWrites = false;
  std::map<std::pair<std::string, std::string>, Value> values;

  void PutDword(const std::string& key, const std::string& name, uint32_t v) {
    values[{key, name}] = {Type::Dword, v, {}};
  }
  void PutRawString(const std::string& key, const std::string& name, std::string raw) {
    values[{key, name}] = {Type::String, 0, std::move(raw)};
  }
  void PutBinary(const std::string& key, const std::string& name) { values[{key, name}] = {Type::Binary, 0, "\x01"}; }
  const Value* Find(const std::string& key, const std::string& name) const {
    const auto it = values.find({key, name});
    return it == values.end() ? nullptr : &it->second;
  }

  std::optional<uint32_t> ReadDword(std::string_view key, std::string_view name) override {
    const Value* value = Find(std::string(key), std::string(name));
    if (value == nullptr || value->type != Type::Dword) return std::nullopt;
    return value->dword;
  }
  std::optional<std::string> ReadString(std::string_view key, std::string_view name) override {
    const Value* value = Find(std::string(key), std::string(name));
    if (value == nullptr || value->type != Type::String || value->raw.empty()) return std::nullopt;
    std::string text = value->raw;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  bool WriteDword(std::string_view key, std::string_view name, uint32_t v) override {
    if (refuseWrites) return false;
    PutDword(std::string(key), std::string(name), v);
    return true;
  }
  bool WriteString(std::string_view key, std::string_view name, std::string_view text) override {
    if (refuseWrites) return false;
    PutRawString(std::string(key), std::string(name), std::string(text) + '\0');
    return true;
  }
  bool TestWrite(std::string_view key, std::string_view name) override {
    if (refuseWrites) return false;
    ++writeTests;
    values.erase({std::string(key), std::string(name)});
    return true;
  }
  int writeTests = 0;
};

// The program's own data resources (RT_RCDATA): the unmute sound (201) and the credits music ("music.mod").
// The native tree has no executable resources; there tests provide them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ProgramResource {

constexpr int kUnmuteSound = 201;
constexpr const char* kCreditsMusic = "music.mod";

// A copy of the resource's bytes; empty when the program has no such resource.
std::vector<uint8_t> Load(int id);
std::vector<uint8_t> Load(const std::string& name);

// Native tree only: what Load returns for `id` / `name` from now on (an empty vector removes it).
void ProvideForTest(int id, std::vector<uint8_t> bytes);
void ProvideForTest(const std::string& name, std::vector<uint8_t> bytes);

}  // namespace ProgramResource

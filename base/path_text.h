// Paths are carried as UTF-8 text; these turn them into filesystem paths and back. On Windows the path holds
// UTF-16, so files open through the wide-character functions and non-ASCII folders work.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

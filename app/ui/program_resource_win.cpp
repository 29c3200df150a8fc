#include <windows.h>

#include "app/ui/program_resource.h"

namespace ProgramResource {
namespace {

std::vector<uint8_t> Copy(LPCWSTR name) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (resource == nullptr) return {};
  HGLOBAL handle = LoadResource(module, resource);
  if (handle == nullptr) return {};
  // Resource memory belongs to the module for the life of the process; the caller gets its own copy.
  const auto* data = static_cast<const uint8_t*>(LockResource(handle));
  const DWORD size = SizeofResource(module, resource);
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + size);
}

}  // namespace

std::vector<uint8_t> Load(int id) { return Copy(MAKEINTRESOURCEW(id)); }

std::vector<uint8_t> Load(const std::string& name) {
  // Resource names are plain ASCII.
  return Copy(std::wstring(name.begin(), name.end()).c_str());
}

// Resources are compiled into the Windows program; there is nothing to provide.
void ProvideForTest(int, std::vector<uint8_t>) {}
void ProvideForTest(const std::string&, std::vector<uint8_t>) {}

}  // namespace ProgramResource

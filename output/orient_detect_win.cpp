#include <windows.h>

#include "orientation/weight_store.h"
#include "output/orient_detect.h"

namespace OrientDetect {

namespace {

constexpr WORD kWeightsResource = 101;

}  // namespace

bool LoadWeights() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kWeightsResource), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (resource == nullptr) return false;
  HGLOBAL handle = LoadResource(module, resource);
  if (handle == nullptr) return false;
  // The resource's memory belongs to the module for the life of the process; it is never freed.
  const void* data = LockResource(handle);
  const DWORD size = SizeofResource(module, resource);
  if (data == nullptr || size == 0) return false;
  return orient_load_weights_buffer(static_cast<const uint16_t*>(data), size) == 0;
}

}  // namespace OrientDetect

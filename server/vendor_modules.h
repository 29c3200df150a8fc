// What the colour-library binding needs of the operating system: finding a library that is already loaded in the
// process, the address of one of its exports, and reading process memory without risking the process. Behind an
// interface so that the binding, the colour service and the library routes run, and are tested, against an
// in-process stand-in library in every tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class IVendorModules {
 public:
  virtual ~IVendorModules() = default;

  // The handle of the library of this file name among the modules already loaded; null when none is.
  virtual void* FindLoaded(const std::string& fileName) = 0;
  // The address of the export of this exact name; null when the module has none.
  virtual void* FindExport(void* module, const std::string& name) = 0;
  // Copies `length` bytes from `address` of this process into `out`; false, with nothing promised about `out`,
  // when any of them cannot be read. Never faults.
  virtual bool ReadMemory(uintptr_t address, size_t length, uint8_t* out) = 0;
};

// The system's implementation: kernel32 on Windows; elsewhere no library is ever loaded and memory is read through
// the kernel's process-memory call.
IVendorModules& VendorModules();
// Replaces the implementation until called again with nullptr. Only while no binding call runs.
void SetVendorModules(IVendorModules* modules);

// What the COM bridge needs of the operating system to connect to the vendor server: loading libraries, the COM
// apartment and object creation, the server folder's files, and posting to the main window. Behind an interface so
// that the connection sequence runs, and is tested, against a stand-in server in every tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/vendor_interfaces.h"

class IComPlatform {
 public:
  virtual ~IComPlatform() = default;

  // No system error boxes while libraries load.
  virtual void SuppressErrorBoxes() = 0;
  // Adds the folder to the process's library search path; it stays set.
  virtual void SetLibraryFolder(const std::string& folder) = 0;
  // Loads a library by name or full path (UTF-8) and keeps it loaded. Null with the system error code on failure.
  virtual void* LoadLibraryByName(const std::string& name, uint32_t& error) = 0;
  // Enters the multithreaded apartment on the calling thread.
  virtual VendorResult EnterMultithreadedApartment() = 0;
  // Creates an in-process object of the class and asks it for the interface.
  virtual VendorResult CreateInstance(const VendorGuid& classId, const VendorGuid& interfaceId, void** object) = 0;
  // Queues the message for the window; false when the system refused it.
  virtual bool PostWindowMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Names of the "*.dll" files in the folder, in the system's order. Throws when the folder cannot be listed.
  virtual std::vector<std::string> ListLibraries(const std::string& folder) = 0;
};

// The system's implementation: the Windows functions, or on other systems a platform where the vendor library is
// never found and no window exists.
IComPlatform& ComPlatform();
// Replaces the platform until called again with nullptr. Only while no connection is being made.
void SetComPlatform(IComPlatform* platform);

// The vendor scan server's interfaces of one connection and the cookie of its callback registration. Made by the
// COM bridge when it connects; the driver owns the connection, everyone else only stores and passes the record.
// The interface pointers are opaque here so that portable code can carry them without the COM headers.
#pragma once

#include <cstdint>
#include <string>

struct ComContext {
  void* PLongOps = nullptr;  // ILongOpsCB, the created object's owning reference
  void* PMain = nullptr;     // ITLXMain
  void* PScan = nullptr;     // IScanPictures
  void* PSave = nullptr;     // ISavePictures
  int32_t AdviseCookie = 0;

  bool operator==(const ComContext&) const = default;
  // "ComContext { PLongOps = 0x1A2B, PMain = ..., PScan = ..., PSave = ..., AdviseCookie = 7 }"
  std::string ToString() const;
};

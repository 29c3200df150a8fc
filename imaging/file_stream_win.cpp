/*
 * Windows side of the positioned file handle: the handle is a Win32 HANDLE stored as an integer,
 * each read or write first moves the file pointer to the offset and then transfers in pieces, and
 * errors are described by the GetLastError code.
 */
#include <windows.h>

#include <string>

#include "base/hex_text.h"
#include "base/path_text.h"
#include "imaging/file_stream_internal.h"

namespace FileStreamNative {

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool MoveTo(HANDLE file, int64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != 0;
}

// ReadFile and WriteFile take 32-bit counts; large transfers go in pieces well below that.
constexpr size_t kMaxPiece = size_t{1} << 30;

}  // namespace

intptr_t Open(const std::string& pathUtf8, FileOpenMode mode, std::string* error) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  // Share 0 opens the file exclusively; only OpenRead lets other openers read it at the same time.
  // Both Create modes replace an existing file.
  DWORD share = 0;
  DWORD disposition = CREATE_ALWAYS;
  switch (mode) {
    case FileOpenMode::CreateReadWrite: break;
    case FileOpenMode::CreateWriteOnly: access = GENERIC_WRITE; break;
    case FileOpenMode::OpenReadWrite: disposition = OPEN_EXISTING; break;
    case FileOpenMode::OpenRead:
      access = GENERIC_READ;
      share = FILE_SHARE_READ;
      disposition = OPEN_EXISTING;
      break;
  }
  // The path converted by PathFromUtf8 goes to the wide-character CreateFileW, so non-ASCII paths
  // open.
  const HANDLE file = CreateFileW(PathFromUtf8(pathUtf8).c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = LastErrorText();
    return -1;
  }
  return reinterpret_cast<intptr_t>(file);
}

bool WriteAt(intptr_t handle, int64_t offset, const char* data, size_t count) {
  const HANDLE file = AsHandle(handle);
  if (!MoveTo(file, offset)) return false;
  while (count > 0) {
    // With pieces of 2^30 bytes, a 3 GiB write takes three calls.
    const DWORD piece = static_cast<DWORD>(count < kMaxPiece ? count : kMaxPiece);
    DWORD done = 0;
    if (!WriteFile(file, data, piece, &done, nullptr)) return false;
    // A successful write of zero bytes is reported as a full disk, which ends the loop and gives
    // LastErrorText a cause.
    if (done == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    data += done;
    count -= done;
  }
  return true;
}

int64_t ReadAt(intptr_t handle, int64_t offset, char* data, size_t count) {
  const HANDLE file = AsHandle(handle);
  if (!MoveTo(file, offset)) return -1;
  int64_t total = 0;
  while (count > 0) {
    const DWORD piece = static_cast<DWORD>(count < kMaxPiece ? count : kMaxPiece);
    DWORD done = 0;
    if (!ReadFile(file, data, piece, &done, nullptr)) return -1;
    // ReadFile succeeds with zero bytes at the end of the file, so the read comes back short.
    if (done == 0) break;
    data += done;
    count -= done;
    total += done;
  }
  return total;
}

int64_t Size(intptr_t handle) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(handle), &size)) return -1;
  return size.QuadPart;
}

bool Close(intptr_t handle) {
  return CloseHandle(AsHandle(handle)) != 0;
}

std::string LastErrorText() {
  return "error " + HexCode(GetLastError());
}

}  // namespace FileStreamNative

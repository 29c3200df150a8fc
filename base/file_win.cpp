/*
 * Windows side of File and of the file helpers. Open maps each FileOpenMode to CreateFileW access,
 * sharing and creation rules, then turns away directories and handles that are not disk files.
 * Reads and writes carry their offset in an OVERLAPPED record and move at most 1 GiB per call,
 * looping until done. Failures throw std::runtime_error naming the action, the path and the Win32
 * error in HexCode form. The move, write-time and C FILE helpers convert UTF-8 paths to wide
 * strings first.
 */
#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "base/file.h"
#include "base/hex_text.h"
#include "base/path_text.h"

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Example: Fail("Cannot read file: ", "a.bin", 5) throws "Cannot read file: a.bin (0x00000005)".
[[noreturn]] void Fail(const char* what, const std::string& path, DWORD error) {
  throw std::runtime_error(std::string(what) + path + " (" + HexCode(error) + ")");
}

// FILETIME counts 100-nanosecond ticks from 1601-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000;

// ReadFile and WriteFile take 32-bit counts; large transfers go in pieces well below that.
constexpr size_t kMaxPiece = size_t{1} << 30;

// The result is at most 2^30, so it fits a DWORD; a larger request goes in 1 GiB pieces until the
// rest is shorter.
DWORD Piece(size_t size) { return static_cast<DWORD>(size < kMaxPiece ? size : kMaxPiece); }

// The position travels in the OVERLAPPED record, so no shared file pointer is involved.
OVERLAPPED At(uint64_t offset) {
  // Zero-initialised, so hEvent is null and no stale fields reach ReadFile or WriteFile.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  // Example: offset 5 GiB (0x140000000) gives Offset 0x40000000 and OffsetHigh 1.
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// All bytes, at offset when it is given, else at the handle's own position (its end in append mode).
void WriteAll(HANDLE file, const std::string& path, const void* data, size_t size, const uint64_t* offset) {
  const auto* in = static_cast<const unsigned char*>(data);
  uint64_t at = offset != nullptr ? *offset : 0;
  while (size > 0) {
    OVERLAPPED position = At(at);
    DWORD done = 0;
    // With a null OVERLAPPED the write goes to the handle's current position; a partial write
    // leaves the rest for the next pass.
    if (!WriteFile(file, in, Piece(size), &done, offset != nullptr ? &position : nullptr)) {
      Fail("Cannot write file: ", path, GetLastError());
    }
    // A success that wrote nothing would loop forever, so it is reported as a full disk.
    if (done == 0) Fail("Cannot write file: ", path, ERROR_DISK_FULL);
    in += done;
    size -= done;
    at += done;
  }
}

}  // namespace

File File::Open(const std::string& pathUtf8, FileOpenMode mode) {
  // The defaults are those of CreateReadWrite: read and write, no sharing, and an existing file
  // truncated.
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  // Share 0 lets no other handle open the file while this one is open.
  DWORD share = 0;
  DWORD disposition = CREATE_ALWAYS;
  switch (mode) {
    case FileOpenMode::OpenRead:
      access = GENERIC_READ;
      share = FILE_SHARE_READ;
      disposition = OPEN_EXISTING;
      break;
    case FileOpenMode::OpenReadShared:
      access = GENERIC_READ;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      disposition = OPEN_EXISTING;
      break;
    case FileOpenMode::OpenReadWrite: disposition = OPEN_EXISTING; break;
    case FileOpenMode::CreateReadWrite: break;
    case FileOpenMode::CreateWriteOnly: access = GENERIC_WRITE; break;
    case FileOpenMode::Append:
      // Without FILE_WRITE_DATA every write goes to the end of the file, also with other writers.
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case FileOpenMode::CreateLog:
      access = GENERIC_WRITE;
      share = FILE_SHARE_READ;
      break;
  }
  const std::wstring wide = PathFromUtf8(pathUtf8).wstring();
  const HANDLE file = CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved first, since GetFileAttributesW may replace the thread's last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throw std::runtime_error("Cannot open file: " + pathUtf8 + " (a directory)");
    }
    Fail("Cannot open file: ", pathUtf8, error);
  }
  // Pipes, consoles and devices ("\\.\pipe\...", "NUL", "COM1") open like files but are not files; output may
  // still go to a character device such as "NUL", input only ever comes from a file.
  const DWORD type = GetFileType(file);
  // Read modes accept only disk files; write modes also accept character devices.
  const bool writable = mode != FileOpenMode::OpenRead && mode != FileOpenMode::OpenReadShared;
  if (type != FILE_TYPE_DISK && !(writable && type == FILE_TYPE_CHAR)) {
    ::CloseHandle(file);
    throw std::runtime_error("Cannot open file: " + pathUtf8 + " (not a regular file)");
  }
  return File(reinterpret_cast<intptr_t>(file), pathUtf8);
}

bool File::CloseHandle(intptr_t handle) { return ::CloseHandle(AsHandle(handle)) != 0; }

uint64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size)) Fail("Cannot read file: ", path_, GetLastError());
  return static_cast<uint64_t>(size.QuadPart);
}

// Returns fewer than size bytes only at end of file: a read past the end stops the loop through
// ERROR_HANDLE_EOF or a zero count, so an offset beyond the end gives 0.
size_t File::ReadSomeAt(uint64_t offset, void* data, size_t size) const {
  auto* out = static_cast<unsigned char*>(data);
  size_t total = 0;
  while (total < size) {
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), out + total, Piece(size - total), &got, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      Fail("Cannot read file: ", path_, error);
    }
    if (got == 0) break;
    total += got;
    offset += got;
  }
  return total;
}

void File::WriteAt(uint64_t offset, const void* data, size_t size) {
  WriteAll(AsHandle(handle_), path_, data, size, &offset);
}

// With no offset the bytes go at the handle position, which in Append mode is the end of the file.
void File::Write(const void* data, size_t size) { WriteAll(AsHandle(handle_), path_, data, size, nullptr); }

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) noexcept {
  wchar_t wideMode[8] = {};
  // Copies each mode character to a wide one, at most seven so the last slot stays zero; "rb"
  // becomes L"rb".
  for (size_t i = 0; i < std::strlen(mode) && i + 1 < 8; ++i) wideMode[i] = static_cast<wchar_t>(mode[i]);
  return _wfopen(path.c_str(), wideMode);
}

void MoveFileReplacing(const std::string& from, const std::string& to) {
  // Write-through: the move has reached the disk when the call returns.
  const std::wstring source = PathFromUtf8(from).wstring();
  const std::wstring target = PathFromUtf8(to).wstring();
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::runtime_error("Cannot move " + from + " to " + to + ": " + HexCode(GetLastError()));
  }
}

void MoveFileNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  const std::wstring source = PathFromUtf8(from).wstring();
  const std::wstring target = PathFromUtf8(to).wstring();
  if (!MoveFileExW(source.c_str(), target.c_str(), 0)) {
    throw std::runtime_error("Cannot move " + from + " to " + to + ": " + HexCode(GetLastError()));
  }
}

bool SetFileWriteTime(const std::string& path, int64_t unixMs) {
  const std::wstring wide = PathFromUtf8(path).wstring();
  HANDLE file = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Failure here returns false rather than throwing, like a failed SetFileTime.
  if (file == INVALID_HANDLE_VALUE) return false;
  // Milliseconds become 100 ns ticks after 1601: unixMs 1000 gives kUnixEpochTicks + 10,000,000.
  const uint64_t ticks = static_cast<uint64_t>(unixMs * 10000 + kUnixEpochTicks);
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // Null creation and access times leave those two unchanged.
  const bool ok = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return ok;
}


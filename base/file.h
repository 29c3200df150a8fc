// The program's one way to open a file. Paths are UTF-8 (opened through their UTF-16 form on Windows, so
// non-ASCII folders work), offsets and sizes are 64-bit in every build, only regular files are opened (a folder,
// a pipe or a device is refused at once instead of blocking or being read as data; output may also go to a
// character device such as a null device), and every failure is raised as std::runtime_error with a fixed text and
// the path, never reported as success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

enum class FileOpenMode {
  OpenRead,         // must exist, read only, shared for reading
  OpenReadShared,   // must exist, read only; others may go on reading, writing or deleting it
  OpenReadWrite,    // must exist, read and write, shared with nobody
  CreateReadWrite,  // created anew (an existing file is replaced), read and write, shared with nobody
  CreateWriteOnly,  // created anew, write only, shared with nobody
  Append,           // created when missing, every Write lands at the end, shared for reading and writing
  CreateLog,        // created anew, written front to back, shared for reading only (a second writer is refused)
};

class File {
 public:
  // Throws std::runtime_error("Cannot open file: " + path + " (" + reason + ")"); a path that names something
  // other than a regular file gives the reason "a directory" or "not a regular file".
  static File Open(const std::string& pathUtf8, FileOpenMode mode);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes quietly; an owner that must know whether the last bytes reached the disk calls Close.
  ~File();

  bool IsOpen() const { return handle_ != kClosed; }
  const std::string& Path() const { return path_; }

  // Length in bytes; throws "Cannot read file: ".
  uint64_t Size() const;
  // Exactly size bytes at offset: "Unexpected end of file: " when the file ends first, "Cannot read file: " on an
  // I/O error. Positioned: never moves a shared file pointer, so const readers may share one File.
  void ReadAt(uint64_t offset, void* data, size_t size) const;
  // Up to size bytes at offset; fewer only at the end of the file. "Cannot read file: " on an I/O error.
  size_t ReadSomeAt(uint64_t offset, void* data, size_t size) const;
  // All bytes at offset, the file growing as needed; "Cannot write file: " on failure (a full disk included).
  void WriteAt(uint64_t offset, const void* data, size_t size);
  // All bytes at the file's own position: its end in Append mode, after the previous Write otherwise.
  void Write(const void* data, size_t size);
  // Closes; "Cannot close file: " when the system reports that the file could not be completed. Later calls do
  // nothing.
  void Close();

 private:
  static constexpr intptr_t kClosed = -1;
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  // The platform's close; false when the system reported a failure.
  static bool CloseHandle(intptr_t handle);

  intptr_t handle_ = kClosed;  // descriptor or HANDLE
  std::string path_;
};

// The largest file ReadFileBytes takes unless told otherwise: far above any calibration or weights file, far
// below what would exhaust the memory of the machines the program runs on.
inline constexpr uint64_t kMaxWholeFileBytes = uint64_t{1} << 30;

// A whole file's bytes. The kind and the size are checked before anything is allocated: a file longer than
// maxBytes throws std::runtime_error("File too large: " + path + ...).
std::vector<uint8_t> ReadFileBytes(const std::string& pathUtf8, uint64_t maxBytes = kMaxWholeFileBytes);
std::string ReadFileText(const std::string& pathUtf8, uint64_t maxBytes = kMaxWholeFileBytes);
// Replaces the file by the bytes, closing it before returning; throws on any failure.
void WriteFileBytes(const std::string& pathUtf8, const void* data, size_t size);

// For a C library that writes through a FILE* of its own (the JPEG encoder): fopen's modes, the path opened as on
// every other open (UTF-16 on Windows). Returns nullptr when the file cannot be opened; never throws.
std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) noexcept;

// Renames a file, failing (std::runtime_error "Cannot move <from> to <to>: " and the system's reason) when the
// target exists: never replaces.
void MoveFileNoReplace(const std::string& fromUtf8, const std::string& toUtf8);
// Renames a file over the target, which it replaces in one step (the target holds the old file or the new one,
// never a part); throws std::runtime_error "Cannot move <from> to <to>: " and the system's reason.
void MoveFileReplacing(const std::string& fromUtf8, const std::string& toUtf8);
// Files written under their final name + this suffix and moved there when whole: a crash leaves no damaged file
// under a final name, and the leftovers show a save that did not finish.
inline constexpr char kPartialFileSuffix[] = ".partial";
// Sets only the last-write time (Unix milliseconds); creation and access times stay. False when that failed.
bool SetFileWriteTime(const std::string& pathUtf8, int64_t unixMs);

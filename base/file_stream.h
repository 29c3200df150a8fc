// A buffered, seekable binary file as a std::iostream over a File: exclusive access while a file is written,
// 64-bit offsets in every build (full rolls pass 4 GiB), and a buffer size the caller chooses. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "base/file.h"

class FileStreamBuf final : public std::streambuf {
 public:
  // Throws what File::Open throws ("Cannot open file: " + path + ...) when the file cannot be opened or created.
  FileStreamBuf(const std::string& pathUtf8, FileOpenMode mode, size_t bufferSize);
  ~FileStreamBuf() override;
  FileStreamBuf(const FileStreamBuf&) = delete;
  FileStreamBuf& operator=(const FileStreamBuf&) = delete;

  // Writes pending bytes and closes the file; throws when that fails. Later calls do nothing.
  void Close();
  const std::string& Path() const { return file_.Path(); }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int_type underflow() override;
  std::streamsize xsgetn(char* data, std::streamsize count) override;
  std::streamsize showmanyc() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  int sync() override;

 private:
  int64_t Position() const;
  void FlushWrites();
  void LeaveReading();
  void WriteAt(int64_t offset, const char* data, size_t count);
  void RequireOpen() const;

  File file_;
  std::vector<char> buffer_;
  // File offset of buffer_[0]: where pending writes go, or where the bytes of the get area came from.
  int64_t bufferOffset_ = 0;
  bool reading_ = false;  // the get area holds file bytes; otherwise the put area holds pending writes
};

// The stream over a FileStreamBuf. Errors of the file (disk full, a failed seek) are thrown from the stream's
// operations as the std::runtime_error the buffer raised: badbit is in the stream's exception mask.
class FileStream final : public std::iostream {
 public:
  FileStream(const std::string& pathUtf8, FileOpenMode mode, size_t bufferSize);
  ~FileStream() override;

  // Writes pending bytes and closes the file, throwing on failure; the destructor closes quietly instead.
  void Close();
  const std::string& Path() const { return buffer_.Path(); }

 private:
  FileStreamBuf buffer_;
};

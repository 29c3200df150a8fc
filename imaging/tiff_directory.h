// One TIFF image file directory (IFD) in classic (12-byte entries, 32-bit offsets) or BigTIFF form (20-byte
// entries, 64-bit offsets), little-endian. Values that fit in an entry's value field stand there, left-justified
// and zero-filled; longer ones go to the external area right behind the directory, without padding.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

enum class TiffType : uint16_t {
  Ascii = 2,
  Short = 3,
  Long = 4,
  Long8 = 16,
};

// Throws std::runtime_error when the stream reports a failure: callers may hand the writers streams that record
// errors in their state instead of throwing.
void CheckTiffStream(const std::ostream& stream);

class TiffDirectory {
 public:
  // Entries are added in the order their values take in the external area; the directory lists them by tag.
  void Add(uint16_t tag, TiffType type, std::vector<uint64_t> values);
  // bytes: the text as stored, its closing NUL included.
  void AddAscii(uint16_t tag, std::string bytes);

  size_t EntryCount() const { return entries_.size(); }
  // Bytes from the entry count to the end of the external area.
  uint64_t EncodedSize(bool bigTiff) const;
  // Writes the directory; position is the file offset the stream is at, which the external offsets count from.
  void Write(std::ostream& stream, uint64_t position, bool bigTiff) const;

 private:
  struct Entry {
    uint16_t tag;
    TiffType type;
    std::vector<uint64_t> values;  // numeric types
    std::string text;              // ASCII
    uint64_t Count() const;
    uint64_t PayloadSize() const;
  };
  void WritePayload(std::ostream& stream, const Entry& entry) const;

  std::vector<Entry> entries_;
};

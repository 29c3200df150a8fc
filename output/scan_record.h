// The metadata record of every file the save pipeline writes: its JSON text is the ImageDescription of each TIFF
// and the EXIF description of each JPEG, and is read back when a saved roll is reprocessed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/image_metadata.h"

class ScanRecord {
 public:
  // Field names are the JSON keys; declaration order is the order of the JSON text.
  std::string type;      // "fullroll" on the scanner's full-roll TIFF, else empty
  std::string roll;      // roll time stamp "yyyy-MM-dd-HHmmss"
  int32_t frame = 0;     // 1-based number in saving order
  int32_t frameCount = 0;
  std::string film;
  int32_t iso = 0;
  int32_t shotAt = 0;    // carried through, never set by this program
  std::string scanner = "Pakon F135+";
  std::string software = "NORVALE-DEVEREZ";
  std::string date;      // "yyyy:MM:dd HH:mm:ss"
  bool tailFirst = false;
  bool emulsionDown = false;
  std::string orient;    // class name, positives only
  std::string hash;      // eight lower-case hex digits of the positive's pixels, positives only
  std::string notes;

  bool operator==(const ScanRecord&) const = default;

  // One field a line, CR LF between lines, only the fields that are set; nothing after the closing brace.
  std::string ToJson() const;
  // Throws std::runtime_error for text that is not one JSON object or holds a field of the wrong kind.
  static ScanRecord Parse(std::string_view json);
  // Description = ToJson(), Make "Kodak", Model = scanner, Software = software, DateTime = date.
  ImageMetadata ToImageMetadata() const;
  // 0 "no-rotate", 1 "rotate-90", 2 "rotate-180", 3 "rotate-270"; any other value the empty text.
  static std::string OrientName(int orientation);
};

// What the records of one roll's frames share.
struct RollRecordFields {
  std::string roll;  // roll time stamp
  std::string film;
  int32_t iso = 0;
  std::string notes;
  std::string date;
  bool tailFirst = false;
  bool emulsionDown = false;
};

// The record of frame (or tile) `frame` of `frameCount`: the roll's fields; orient and hash stay empty.
ScanRecord FrameRecord(const RollRecordFields& roll, int32_t frame, int32_t frameCount);

// A film-speed text as a whole decimal number: surrounding white space and a sign allowed; anything else, or a
// number outside 32 bits, gives 0.
int32_t ParseIsoNumber(std::string_view text);

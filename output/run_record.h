// The facts of one save or reprocess run, taken once when it starts. Every stage of the run (detection, each
// frame, the tiles, the renumbering, the roll description, the save log) reads them here and none reads a setting
// or a switch of the shell itself, so that the operator changing a setting while a roll is being saved cannot give
// frames and a roll description that disagree.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/film_color.h"

namespace SavePipeline {

struct RunRecord {
  // The operator's settings and the shell's switches as they stood when the run started.
  std::string outputDirectory;  // ends with the separator; the save log lives here
  std::string logDirectory;     // the frame detector's own log folder
  FilmColor filmColor = FilmColor::ColorNegative;  // may hold a value outside the enumeration, as the setting can
  bool autoPortraitRotation = true;
  bool flipVertical = false;         // the attached driver delivers its lines upside down
  bool scannerTailFirst = false;     // the vendor server's last roll, which only the tile fallback goes by
  bool scannerEmulsionDown = false;
  bool saveFullrollPositive = true;  // the scanner save also writes the colour-corrected full roll
  int32_t saveWorkers = 1;           // threads saving frames at once (SaveWorkers)

  // The roll.
  std::string rollTimestamp;    // "yyyy-MM-dd-HHmmss"
  std::string rollDir;          // output directory + time stamp + separator, with its frame folders made
  bool tailFirst = false;       // as the caller knows the roll: from the scanner or from the TIFF's description
  bool emulsionDown = false;
  std::string tailFirstSource;  // where tailFirst came from: "scanner", "tiff-metadata", or empty
  std::string film;             // film name for the metadata (may be empty)
  std::string iso;              // film speed as the operator typed it (may be empty)
  std::string notes;
  // Columns of the roll's file per column at the scanner's normal resolution: 2 for a doubled recording, whose
  // frame widths, trims and tiles are all twice the normal ones. Set once the file is opened.
  int32_t columnScale = 1;

  // iso as a whole number, 0 when it does not parse.
  int32_t IsoNumber() const;
  // The roll description's name of the film type: "colorneg", "reversal", "bw", "bwc41" or "unknown".
  std::string FilmColorLabel() const;
};

// A record holding the settings and switches of this moment; the roll's fields stay empty. Throws what reading the
// settings throws (without installed settings: "No save settings installed").
RunRecord CaptureRunSettings();

}  // namespace SavePipeline

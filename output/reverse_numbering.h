// Renumbering of a roll found to have gone through the scanner tail first: the last frame on the strip becomes
// 01. Files are renamed, never rewritten, except for the JPEGs' renewed descriptions.
#pragma once

#include <string>
#include <vector>

#include "output/run_record.h"

namespace SavePipeline {

// Renumbers the frame files in run.rollDir: oldNumbers[i] is the file number of the frame saved i-th (n entries);
// it becomes n - i. date is the date of the roll's records; the renewed JPEG records take the roll's time stamp,
// film, ISO and notes from the run. Checks every kind for leftover ".reorder" names before the first move; a move
// that fails puts that kind's files back under their old numbers and throws. Frames without files are skipped.
void ReverseNumbering(const RunRecord& run, const std::vector<std::string>& oldNumbers, const std::string& date);

}  // namespace SavePipeline

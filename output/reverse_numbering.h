// Renumbering of a roll found to have gone through the scanner tail first: the last frame on the strip becomes
// 01. Files are renamed, never rewritten, except for the JPEGs' renewed descriptions.
#pragma once

#include <string>
#include <vector>

namespace SavePipeline {

// oldNumbers[i] is the file number of the frame saved i-th (n entries); it becomes n - i. date is the date of
// the roll's records. Checks every kind for leftover ".reorder" names before the first move; a move that fails
// puts that kind's files back under their old numbers and throws. Frames without files are skipped.
void ReverseNumbering(const std::string& rollDir, int32_t n, const std::vector<std::string>& oldNumbers,
                      const std::string& date, const std::string& rollTimestamp, const std::string& film,
                      const std::string& iso, const std::string& notes);

}  // namespace SavePipeline

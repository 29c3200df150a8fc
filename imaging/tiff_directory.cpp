/*
 * Encodes one TIFF directory in two passes over the entries added so far. The first pass gives
 * each payload wider than the value field (4 bytes classic, 8 BigTIFF) an offset behind the
 * directory, in insertion order. The second emits the entry count, the entries sorted by tag, a
 * zero next-directory offset and then those payloads in the same insertion order. EncodedSize
 * applies the same inline-or-external rule, so a caller can place the directory before writing it.
 */
#include "imaging/tiff_directory.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "base/byte_order.h"

namespace {

uint64_t TypeSize(TiffType type) {
  switch (type) {
    case TiffType::Ascii: return 1;
    case TiffType::Short: return 2;
    case TiffType::Long: return 4;
    case TiffType::Long8: return 8;
  }
  return 1;
}

}  // namespace

// operator! reports failbit as well as badbit, so either one throws.
void CheckTiffStream(const std::ostream& stream) {
  if (!stream) throw std::runtime_error("TIFF write failed: the stream reported an error");
}

uint64_t TiffDirectory::Entry::Count() const {
  // ASCII entries count their bytes, including the closing NUL as AddAscii receives it; numeric
  // entries count their values.
  return type == TiffType::Ascii ? text.size() : values.size();
}

uint64_t TiffDirectory::Entry::PayloadSize() const {
  // Example: three Shorts make 6 bytes, which go external in classic (over 4) but stay inline in
  // BigTIFF (within 8).
  return Count() * TypeSize(type);
}

void TiffDirectory::Add(uint16_t tag, TiffType type, std::vector<uint64_t> values) {
  entries_.push_back(Entry{tag, type, std::move(values), {}});
}

void TiffDirectory::AddAscii(uint16_t tag, std::string bytes) {
  entries_.push_back(Entry{tag, TiffType::Ascii, {}, std::move(bytes)});
}

uint64_t TiffDirectory::EncodedSize(bool bigTiff) const {
  const uint64_t field = bigTiff ? 8 : 4;
  // Classic uses a 2-byte count, 12-byte entries and a 4-byte next offset, so 15 entries give 186
  // bytes before any external payload.
  uint64_t size = bigTiff ? 8 + 20 * entries_.size() + 8 : 2 + 12 * entries_.size() + 4;
  for (const Entry& entry : entries_) {
    // A payload exactly as wide as the field, like two Shorts in classic, stays inline and adds
    // nothing here.
    if (entry.PayloadSize() > field) size += entry.PayloadSize();
  }
  return size;
}

void TiffDirectory::WritePayload(std::ostream& stream, const Entry& entry) const {
  if (entry.type == TiffType::Ascii) {
    stream.write(entry.text.data(), static_cast<std::streamsize>(entry.text.size()));
    return;
  }
  for (const uint64_t value : entry.values) {
    switch (entry.type) {
      case TiffType::Short: WriteU16LE(stream, value); break;
      case TiffType::Long: WriteU32LE(stream, value); break;
      default: WriteU64LE(stream, value); break;
    }
  }
}

void TiffDirectory::Write(std::ostream& stream, uint64_t position, bool bigTiff) const {
  const uint64_t field = bigTiff ? 8 : 4;
  // Offsets of external values, in insertion order.
  std::vector<uint64_t> external(entries_.size(), 0);
  // The external area starts right after the next-directory offset.
  uint64_t next = position + (bigTiff ? 8 + 20 * entries_.size() + 8 : 2 + 12 * entries_.size() + 4);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].PayloadSize() > field) {
      external[i] = next;
      next += entries_[i].PayloadSize();
    }
  }
  std::vector<size_t> byTag(entries_.size());
  std::iota(byTag.begin(), byTag.end(), size_t{0});
  // Stable sort, so entries sharing a tag keep their insertion order.
  std::stable_sort(byTag.begin(), byTag.end(),
                   [this](size_t a, size_t b) { return entries_[a].tag < entries_[b].tag; });

  if (bigTiff) {
    WriteU64LE(stream, entries_.size());
  } else {
    WriteU16LE(stream, entries_.size());
  }
  for (const size_t i : byTag) {
    const Entry& entry = entries_[i];
    WriteU16LE(stream, entry.tag);
    WriteU16LE(stream, static_cast<uint16_t>(entry.type));
    if (bigTiff) {
      WriteU64LE(stream, entry.Count());
    } else {
      WriteU32LE(stream, entry.Count());
    }
    const uint64_t payload = entry.PayloadSize();
    if (payload > field) {
      if (bigTiff) {
        WriteU64LE(stream, external[i]);
      } else {
        WriteU32LE(stream, external[i]);
      }
      continue;
    }
    WritePayload(stream, entry);
    // Zero-fills the rest of the value field, e.g. 2 bytes after one Short in classic.
    for (uint64_t pad = payload; pad < field; ++pad) stream.put('\0');
  }
  if (bigTiff) {
    // There is a single directory, so the next-directory offset is zero.
    WriteU64LE(stream, 0);
  } else {
    WriteU32LE(stream, 0);
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Same order and same size rule as the offset pass, so each payload lands at the offset
    // already written into its entry.
    if (entries_[i].PayloadSize() > field) WritePayload(stream, entries_[i]);
  }
}

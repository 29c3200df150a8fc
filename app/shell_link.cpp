#include "app/shell_link.h"

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/byte_order.h"
#include "base/file_stream.h"
#include "base/path_text.h"

namespace PakonScan {
namespace {

// The shell link class 00021401-0000-0000-C000-000000000046 in its stored byte order.
const char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             static_cast<char>(0xC0), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr uint32_t kVolumeIdAndLocalBasePath = 1;
constexpr uint32_t kVolumeIdSize = 17;  // 16-byte VolumeID header and the empty label's 0 byte
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kVolumeLabelOffset = 16;

// One byte per UTF-16 code unit of the path, as the system's own links count characters: code points below 0x80 as
// they are, any other as "?" (two for a code point beyond U+FFFF), then the 0.
std::string PathBytes(std::string_view target) {
  std::string bytes;
  for (const char ch : target) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      bytes += ch;
    } else if (c >= 0xF0) {
      bytes += "??";
    } else if (c >= 0xC0) {  // a lead byte starts a character; continuation bytes add none
      bytes += '?';
    }
  }
  bytes += '\0';
  return bytes;
}

// The link's fields in order; the path bytes end with their 0.
void WriteFields(std::ostream& out, const std::string& path) {
  const uint32_t n = static_cast<uint32_t>(path.size());
  const uint32_t localBasePathOffset = kLinkInfoHeaderSize + kVolumeIdSize;  // 45
  WriteU32LE(out, kHeaderSize);
  out.write(kLinkClsid, sizeof kLinkClsid);
  WriteU32LE(out, kHasLinkInfo);
  WriteU32LE(out, kAttributeDirectory);
  WriteU64LE(out, 0);  // creation time
  WriteU64LE(out, 0);  // access time
  WriteU64LE(out, 0);  // write time
  WriteU32LE(out, 0);  // file size
  WriteU32LE(out, 0);  // icon index
  WriteU32LE(out, kShowNormal);
  WriteU16LE(out, 0);  // hot key
  WriteU16LE(out, 0);
  WriteU32LE(out, 0);
  WriteU32LE(out, 0);

  WriteU32LE(out, localBasePathOffset + n + 1);  // LinkInfoSize: up to and including the empty path suffix
  WriteU32LE(out, kLinkInfoHeaderSize);
  WriteU32LE(out, kVolumeIdAndLocalBasePath);
  WriteU32LE(out, kLinkInfoHeaderSize);  // VolumeID right after the LinkInfo header
  WriteU32LE(out, localBasePathOffset);
  WriteU32LE(out, 0);  // no network link
  WriteU32LE(out, localBasePathOffset + n);
  WriteU32LE(out, kVolumeIdSize);
  WriteU32LE(out, kDriveFixed);
  WriteU32LE(out, 0);  // drive serial number
  WriteU32LE(out, kVolumeLabelOffset);
  out.put('\0');  // empty volume label
  out.write(path.data(), static_cast<std::streamsize>(path.size()));
  out.put('\0');  // empty common path suffix
}

}  // namespace

void WriteShellLink(std::string_view linkPath, std::string_view target) {
  const std::string path = PathBytes(target);
  try {
    FileStream out(std::string(linkPath), FileOpenMode::CreateLog, 4096);
    WriteFields(out, path);
    out.Close();
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot write shell link: " + std::string(linkPath));
  }
}

}  // namespace PakonScan


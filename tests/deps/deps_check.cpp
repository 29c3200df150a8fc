// Links jpegli (with highway), libmodplug, the QR Code generator, zlib and nlohmann-json, and calls each once.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <hwy/targets.h>
#include <libmodplug/modplug.h>
#include <nlohmann/json.hpp>
#include <qrcodegen/qrcodegen.hpp>
#include <zlib.h>

#include "lib/jpegli/encode.h"

namespace {

// The manager comes first, so the info->err pointer jpegli holds can be cast back to the whole
// struct in OnJpegError.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf exit;
};

// Jumps back into EncodeJpeg instead of letting the library's default handler end the process.
void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->exit, 1); }

// 16x8 16-bit RGB through jpegli with the program's settings; returns the byte count or 0.
unsigned long EncodeJpeg() {
  std::vector<uint16_t> pixels(16 * 8 * 3);
  // i * 997 wraps at 16 bits, giving varied samples instead of a flat image.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 997);
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpegli_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // setjmp returns 0 on the direct call and nonzero after OnJpegError's longjmp; that path
  // destroys the encoder and frees any output buffer.
  if (setjmp(error.exit)) {
    jpegli_destroy_compress(&info);
    std::free(buffer);
    return 0;
  }
  jpegli_create_compress(&info);
  // The library allocates buffer and sets size once compression finishes; this function frees it
  // with std::free.
  jpegli_mem_dest(&info, &buffer, &size);
  info.image_width = 16;
  info.image_height = 8;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpegli_set_defaults(&info);
  // 16-bit input, so each JSAMPROW below really points at uint16_t samples.
  jpegli_set_input_format(&info, JPEGLI_TYPE_UINT16, JPEGLI_NATIVE_ENDIAN);
  jpegli_set_quality(&info, 97, TRUE);
  jpegli_set_progressive_level(&info, 2);
  jpegli_start_compress(&info, TRUE);
  for (int y = 0; y < 8; ++y) {
    // Each row starts 16 pixels × 3 samples further on.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&pixels[static_cast<size_t>(y) * 16 * 3]);
    jpegli_write_scanlines(&info, &row, 1);
  }
  jpegli_finish_compress(&info);
  jpegli_destroy_compress(&info);
  // A JPEG must begin with the start-of-image marker FF D8.
  const bool soi = size > 2 && buffer[0] == 0xFF && buffer[1] == 0xD8;
  std::free(buffer);
  return soi ? size : 0;
}

}  // namespace

int main() {
  int failures = 0;

  const unsigned long jpegBytes = EncodeJpeg();
  std::printf("jpegli: %lu bytes, highway targets 0x%llX\n", jpegBytes,
              static_cast<unsigned long long>(hwy::SupportedTargets()));
  failures += jpegBytes == 0;

  const char* text = "deps check deps check deps check";
  // compressBound gives the worst-case size; compress2 then overwrites packedSize with the real
  // compressed length.
  uLongf packedSize = compressBound(std::strlen(text));
  std::vector<Bytef> packed(packedSize);
  const int zresult = compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text), std::strlen(text), 6);
  std::printf("zlib %s: %d, %lu bytes\n", zlibVersion(), zresult, static_cast<unsigned long>(packedSize));
  failures += zresult != Z_OK;

  const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(
      qrcodegen::QrSegment::makeSegments("http://127.0.0.1:8085/info"), qrcodegen::QrCode::Ecc::LOW, 1, 40, -1, false);
  std::printf("qrcodegen: version %d, %d modules\n", qr.getVersion(), qr.getSize());
  // A QR symbol's side is 4 × version + 17 modules, so any other size means a bad encoding.
  failures += qr.getSize() != 4 * qr.getVersion() + 17;

  // An empty buffer is not a module: the call must fail cleanly.
  ModPlugFile* module = ModPlug_Load("", 0);
  std::printf("modplug: empty module %s\n", module ? "loaded" : "refused");
  if (module) ModPlug_Unload(module);
  failures += module != nullptr;

  const auto json = nlohmann::json::parse(R"({"frames":[1,2,3]})");
  std::printf("nlohmann-json: %zu frames\n", json["frames"].size());
  failures += json["frames"].size() != 3;

  std::printf("deps: %s\n", failures ? "FAILED" : "OK");
  // The exit code is nonzero when any library check failed.
  return failures ? 1 : 0;
}

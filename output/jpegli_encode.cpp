#include "output/jpegli_encode.h"

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "lib/jpegli/encode.h"
#include "output/jpeg_encoder_memory.h"

namespace {

struct EncoderError {
  jpeg_error_mgr manager;
  std::jmp_buf exit;
};

[[noreturn]] void LeaveEncoder(j_common_ptr info) {
  std::longjmp(reinterpret_cast<EncoderError*>(info->err)->exit, 1);
}

// Kept out of the encode function: the path conversion makes C++ objects, and none may be alive in the frame that
// the encoder's error exit jumps back to.
std::FILE* OpenOutput(const char16_t* path) noexcept {
  try {
    return OpenCFile(std::filesystem::path(std::u16string(path)), "wb");
  } catch (...) {
    return nullptr;
  }
}

// The encoder's allocator with large blocks taken from a save worker's JpegEncoderMemory: the encoder's own functions
// stay in place for the small ones and for freeing what they handed out.
struct KeptMemoryHooks {
  SavePipeline::JpegEncoderMemory* memory;
  void* (*allocate)(j_common_ptr, int, size_t);
  void (*freePool)(j_common_ptr, int);
};

void* AllocateKept(j_common_ptr info, int pool, size_t bytes) {
  const auto* hooks = static_cast<const KeptMemoryHooks*>(info->client_data);
  if (bytes >= SavePipeline::JpegEncoderMemory::kKeptBlockBytes && pool >= 0 && pool < 2 * JPOOL_NUMPOOLS) {
    // The encoder's aligned pools are its plain pools' twins and are freed with them.
    if (void* block = hooks->memory->Take(bytes, pool % JPOOL_NUMPOOLS)) return block;
  }
  return hooks->allocate(info, pool, bytes);  // which raises the encoder's own error when memory runs out
}

void FreeKeptPool(j_common_ptr info, int pool) {
  const auto* hooks = static_cast<const KeptMemoryHooks*>(info->client_data);
  hooks->memory->GiveBack(pool);
  hooks->freePool(info, pool);
}

// Ends the encoder; the kept blocks it still held become free for the next encode.
void DestroyEncoder(jpeg_compress_struct* info, SavePipeline::JpegEncoderMemory* memory) {
  jpegli_destroy_compress(info);
  if (memory != nullptr) memory->GiveBackAll();
}

struct InterleavedImage {
  const uint16_t* rgb;
  size_t rowSamples;
};

const uint16_t* InterleavedRow(const void* context, int32_t y, uint16_t*) noexcept {
  const auto* image = static_cast<const InterleavedImage*>(context);
  return image->rgb + static_cast<size_t>(y) * image->rowSamples;
}

}  // namespace

extern "C" int jpegli_encode_16bit_rows(JpegRowSource source, const void* context, int32_t width, int32_t height,
                                        int32_t quality, const char16_t* path,
                                        SavePipeline::JpegEncoderMemory* memory) {
  EncoderError error;
  jpeg_compress_struct info;
  info.err = jpegli_std_error(&error.manager);
  error.manager.error_exit = LeaveEncoder;
  info.mem = nullptr;  // destroying an object that was never created does nothing
  // Written after setjmp and read after the jump back: volatile keeps it out of a register.
  std::FILE* volatile file = nullptr;
  KeptMemoryHooks hooks{memory, nullptr, nullptr};
  if (setjmp(error.exit) != 0) {
    DestroyEncoder(&info, memory);
    if (file != nullptr) std::fclose(file);
    return kJpegEncoderFailed;
  }
  jpegli_create_compress(&info);
  if (memory != nullptr) {
    hooks.allocate = info.mem->alloc_large;
    hooks.freePool = info.mem->free_pool;
    info.client_data = &hooks;
    info.mem->alloc_small = AllocateKept;
    info.mem->alloc_large = AllocateKept;
    info.mem->free_pool = FreeKeptPool;
  }
  file = OpenOutput(path);
  if (file == nullptr) {
    DestroyEncoder(&info, memory);
    return kJpegCannotOpen;
  }
  jpegli_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpegli_set_defaults(&info);
  jpegli_set_quality(&info, quality, TRUE);
  jpegli_enable_adaptive_quantization(&info, TRUE);
  jpegli_set_input_format(&info, JPEGLI_TYPE_UINT16, JPEGLI_NATIVE_ENDIAN);
  jpegli_set_progressive_level(&info, 2);
  // A size the encoder refuses gets no row buffer; jpegli_start_compress then raises the error.
  uint16_t* scratch = nullptr;
  if (width > 0 && width <= kJpegMaxDimension) {
    // From the encoder's own pool: freed with the encoder on every path, the error exit included.
    scratch = static_cast<uint16_t*>((*info.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&info),
                                                                JPOOL_PERMANENT,
                                                                static_cast<size_t>(width) * 3 * sizeof(uint16_t)));
  }
  jpegli_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(
        const_cast<uint16_t*>(source(context, static_cast<int32_t>(info.next_scanline), scratch)));
    // A stdio destination never suspends; a row that is not taken would otherwise loop here for ever.
    if (jpegli_write_scanlines(&info, &row, 1) != 1) {
      DestroyEncoder(&info, memory);
      std::fclose(file);
      return kJpegEncoderFailed;
    }
  }
  jpegli_finish_compress(&info);
  DestroyEncoder(&info, memory);
  std::FILE* const written = file;
  file = nullptr;
  // The last buffered bytes reach the disk here; a failure means the file is incomplete.
  return std::fclose(written) == 0 ? 0 : kJpegEncoderFailed;
}

extern "C" int jpegli_encode_16bit(const uint16_t* rgb, int32_t width, int32_t height, int32_t quality,
                                   const char16_t* path) {
  const InterleavedImage image{rgb, width > 0 ? static_cast<size_t>(width) * 3 : 0};
  return jpegli_encode_16bit_rows(InterleavedRow, &image, width, height, quality, path, nullptr);
}

// DirectSound output. dsound.dll is bound by name so that the program starts (silently) where it is missing or
// disabled; the toolchain's header supplies only the interface layouts.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hex_text.h"
#include "app/ui/audio_output.h"

namespace {

using DirectSoundCreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// Suffix added to every failure line of OpenAudioOutput, so each reason ends the same way.
const char* const kDisabled = " \xE2\x80\x94 audio disabled";

// Owns one DirectSound buffer reference. The destructor releases it, and copying is deleted so
// that the reference is released only once.
class DirectSoundBuffer final : public IAudioBuffer {
 public:
  explicit DirectSoundBuffer(IDirectSoundBuffer* buffer) : buffer_(buffer) {}
  ~DirectSoundBuffer() override { buffer_->Release(); }
  DirectSoundBuffer(const DirectSoundBuffer&) = delete;
  DirectSoundBuffer& operator=(const DirectSoundBuffer&) = delete;

  // DSBPLAY_LOOPING repeats the buffer until Stop; without it the buffer plays to its end once.
  void Play(bool looping) override { buffer_->Play(0, 0, looping ? DSBPLAY_LOOPING : 0); }
  void Stop() override { buffer_->Stop(); }
  void Rewind() override { buffer_->SetCurrentPosition(0); }
  void SetVolume(int32_t hundredthsOfDb) override { buffer_->SetVolume(hundredthsOfDb); }
  uint32_t PlayCursor() override {
    DWORD play = 0, write = 0;
    // The write cursor is read but not used. A failed query gives 0, as the interface states.
    return SUCCEEDED(buffer_->GetCurrentPosition(&play, &write)) ? play : 0;
  }

 private:
  IDirectSoundBuffer* buffer_;
};

// Owns the IDirectSound reference handed over by OpenAudioOutput and releases it on destruction.
class DirectSoundDevice final : public IAudioDevice {
 public:
  explicit DirectSoundDevice(IDirectSound* device) : device_(device) {}
  ~DirectSoundDevice() override { device_->Release(); }
  DirectSoundDevice(const DirectSoundDevice&) = delete;
  DirectSoundDevice& operator=(const DirectSoundDevice&) = delete;

  std::unique_ptr<IAudioBuffer> CreateBuffer(const PcmFormat& format, std::span<const uint8_t> pcm,
                                             bool controlVolume) override {
    // An empty PCM span is refused before DirectSound is asked, since the buffer size below would
    // be 0.
    if (pcm.empty()) return nullptr;
    WAVEFORMATEX wave = {};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(format.channels);
    wave.nSamplesPerSec = static_cast<DWORD>(format.samplesPerSecond);
    wave.wBitsPerSample = static_cast<WORD>(format.bitsPerSample);
    // The block is the bytes of one sample frame. Mono 8-bit gives 1, so 8000 Hz averages 8000
    // bytes per second; stereo 16-bit gives 4.
    wave.nBlockAlign = static_cast<WORD>(format.channels * format.bitsPerSample / 8);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    // The first (DirectX 1) layout of the description: every DirectSound version accepts it.
    DSBUFFERDESC1 description = {};
    description.dwSize = sizeof description;
    // STATIC fits the whole-sound buffers made here, and GLOBALFOCUS keeps them audible when the
    // window loses focus. The volume control is added only on request, and SetVolume needs it.
    description.dwFlags = DSBCAPS_STATIC | DSBCAPS_GLOBALFOCUS | (controlVolume ? DSBCAPS_CTRLVOLUME : 0);
    description.dwBufferBytes = static_cast<DWORD>(pcm.size());
    description.lpwfxFormat = &wave;
    IDirectSoundBuffer* buffer = nullptr;
    // Both a failure code and a null buffer count as a refusal and return nullptr.
    if (FAILED(device_->CreateSoundBuffer(reinterpret_cast<LPCDSBUFFERDESC>(&description), &buffer, nullptr)) ||
        buffer == nullptr) {
      return nullptr;
    }
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // DSBLOCK_ENTIREBUFFER locks the whole buffer from offset 0, so the data goes through the
    // first pointer.
    if (FAILED(buffer->Lock(0, description.dwBufferBytes, &first, &firstBytes, &second, &secondBytes,
                            DSBLOCK_ENTIREBUFFER))) {
      // The buffer is not wrapped yet, so its reference is released by hand here.
      buffer->Release();
      return nullptr;
    }
    // The copy length is the smaller of the locked size and the PCM size.
    std::memcpy(first, pcm.data(), std::min<size_t>(firstBytes, pcm.size()));
    buffer->Unlock(first, firstBytes, second, secondBytes);
    // The wrapper takes over the reference and releases it when destroyed.
    return std::make_unique<DirectSoundBuffer>(buffer);
  }

 private:
  IDirectSound* device_;
};

// Loaded once from the system folder and kept for the life of the process.
HMODULE DirectSoundLibrary() {
  // The function-local static runs the lambda once, so the library is loaded at most one time.
  static const HMODULE library = [] {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // When the system folder cannot be read or does not fit MAX_PATH, the bare name is passed and
    // the normal search order applies.
    if (length == 0 || length >= MAX_PATH) return LoadLibraryW(L"dsound.dll");
    return LoadLibraryW((std::wstring(folder, length) + L"\\dsound.dll").c_str());
  }();
  return library;
}

}  // namespace

// Each failed step returns no device and a log line. A device reaches the caller only after its
// cooperative level is set on `window`.
AudioOpenResult OpenAudioOutput(void* window) {
  HMODULE library = DirectSoundLibrary();
  if (library == nullptr) return {nullptr, std::string("[AUDIO] dsound.dll not available") + kDisabled};
  const auto create =
      reinterpret_cast<DirectSoundCreateFn>(reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundCreate")));
  if (create == nullptr) return {nullptr, std::string("[AUDIO] DirectSoundCreate not found") + kDisabled};
  IDirectSound* device = nullptr;
  HRESULT result = create(nullptr, &device, nullptr);
  if (FAILED(result) || device == nullptr) {
    // The HRESULT is shown in hexadecimal through HexCode.
    return {nullptr, "[AUDIO] DirectSoundCreate failed: " + HexCode(static_cast<uint32_t>(result)) + kDisabled};
  }
  result = device->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_NORMAL);
  if (FAILED(result)) {
    // The device is released here because nothing else holds it yet.
    device->Release();
    return {nullptr, "[AUDIO] SetCooperativeLevel failed: " + HexCode(static_cast<uint32_t>(result)) + kDisabled};
  }
  // A device always comes with an empty failure text.
  return {std::make_unique<DirectSoundDevice>(device), ""};
}

// The vendor scan server's interfaces as this program calls them: class and interface identifiers, and the slot
// tables of its four interfaces and of our callback sink. A COM object is a pointer to its slot table, so the
// bridge calls a method by its slot and the stand-in servers of the tests fill the same tables; the static_asserts
// pin every used method to its slot number. Portable: no system header is needed to call through a table.
#pragma once

#include <cstddef>
#include <cstdint>

// COM methods use the standard calling convention on 32-bit Windows; elsewhere there is only one convention.
#if defined(_WIN32)
#define NORVALE_COM_CALL __stdcall
#else
#define NORVALE_COM_CALL
#endif

// An HRESULT: negative means failure.
using VendorResult = int32_t;
// A BSTR: UTF-16 text preceded by its byte length; allocate and free it through vendor_text.h only.
using VendorText = char16_t*;

inline constexpr VendorResult kVendorOk = 0;                                            // S_OK
inline constexpr VendorResult kVendorNotImplemented = static_cast<int32_t>(0x80004001);  // E_NOTIMPL
inline constexpr VendorResult kVendorNoInterface = static_cast<int32_t>(0x80004002);     // E_NOINTERFACE
inline constexpr VendorResult kVendorFail = static_cast<int32_t>(0x80004005);            // E_FAIL
inline constexpr VendorResult kVendorOutOfMemory = static_cast<int32_t>(0x8007000E);     // E_OUTOFMEMORY
inline constexpr VendorResult kVendorChangedMode = static_cast<int32_t>(0x80010106);     // RPC_E_CHANGED_MODE

// Layout-compatible with the system's GUID.
struct VendorGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  bool operator==(const VendorGuid&) const = default;
};

namespace VendorIds {
inline constexpr VendorGuid kTlx{0xEA82986B, 0xE47C, 0x4C0F, {0x97, 0xEA, 0xFB, 0x50, 0xED, 0x21, 0x6D, 0x2E}};
inline constexpr VendorGuid kLongOpsCB{0xDDDCF399, 0x7F80, 0x4A56, {0x86, 0x27, 0x74, 0x4C, 0x68, 0x62, 0x5F, 0x0F}};
inline constexpr VendorGuid kTlxMain{0x3CAEB4F2, 0x1F27, 0x4FAF, {0x99, 0x48, 0x56, 0x2D, 0x35, 0x02, 0xB8, 0x56}};
inline constexpr VendorGuid kScanPictures{0xAC3017C5, 0xF047, 0x4F45, {0xBE, 0x66, 0x3F, 0x7F, 0x5E, 0x4D, 0x31, 0x14}};
inline constexpr VendorGuid kSavePictures{0x17219B13, 0xF1D9, 0x47F7, {0x99, 0xEB, 0x58, 0x45, 0x7B, 0x0B, 0x80, 0x97}};
inline constexpr VendorGuid kUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}  // namespace VendorIds

// Slots 0 to 2 of every interface.
struct VendorUnknownSlots {
  VendorResult(NORVALE_COM_CALL* QueryInterface)(void* self, const VendorGuid* iid, void** object);
  uint32_t(NORVALE_COM_CALL* AddRef)(void* self);
  uint32_t(NORVALE_COM_CALL* Release)(void* self);
};

// A slot this program never calls; stand-ins answer it with kVendorNotImplemented.
using VendorUnusedSlot = VendorResult(NORVALE_COM_CALL*)(void* self);

struct LongOpsCBSlots {
  VendorUnknownSlots Unknown;
  VendorResult(NORVALE_COM_CALL* CBAdvise)(void* self, void* callback, int32_t* cookie);
  VendorResult(NORVALE_COM_CALL* CBUnadvise)(void* self, int32_t cookie);
};

struct TlxMainSlots {
  VendorUnknownSlots Unknown;
  VendorUnusedSlot Unused3to6[4];
  VendorResult(NORVALE_COM_CALL* InitializeScanner)(void* self, int32_t mode, int32_t timeoutMs);
  VendorResult(NORVALE_COM_CALL* GetAndClearLastError)(void* self, int32_t selector, VendorText* text,
                                                        VendorText* numbers, int32_t* returnValue);
};

struct ScanPicturesSlots {
  VendorUnknownSlots Unknown;
  VendorUnusedSlot Unused3to10[8];
  VendorResult(NORVALE_COM_CALL* StartScan)(void* self, int32_t resolution, int32_t filmType, int32_t a, int32_t b,
                                             int32_t controlFlags, VendorText text);
  VendorResult(NORVALE_COM_CALL* StopScan)(void* self);
  VendorUnusedSlot Unused13to14[2];
  VendorResult(NORVALE_COM_CALL* MoveFilm)(void* self, int32_t timeMs, int32_t speed);
  VendorResult(NORVALE_COM_CALL* StopFilm)(void* self);
};

inline constexpr int kStripInfoValues = 16;

struct SavePicturesSlots {
  VendorUnknownSlots Unknown;
  VendorUnusedSlot Unused3to6[4];
  VendorResult(NORVALE_COM_CALL* GetRollCount)(void* self, int32_t* count);
  VendorResult(NORVALE_COM_CALL* GetPictureCountScanGroup)(void* self, int32_t group, int32_t* strips,
                                                            int32_t* pictures, int32_t* third);
  VendorResult(NORVALE_COM_CALL* MoveOldestRollToSaveGroup)(void* self);
  VendorUnusedSlot Unused10;
  VendorResult(NORVALE_COM_CALL* GetPictureCountSaveGroup)(void* self, int32_t* a, int32_t* b, int32_t* pictures,
                                                            int32_t* d, int32_t* e);
  VendorResult(NORVALE_COM_CALL* ReleaseSaveGroup)(void* self);
  VendorResult(NORVALE_COM_CALL* SaveToDisk)(void* self, int32_t picture, VendorText path, int32_t control,
                                              int32_t width, int32_t height, int32_t a, int32_t b, int32_t format,
                                              int32_t quality, int32_t zero1, int32_t zero2);
  VendorResult(NORVALE_COM_CALL* ClientMemoryBufferAdd)(void* self, void* buffer, int32_t size);
  VendorResult(NORVALE_COM_CALL* ClientMemoryBufferClear)(void* self);
  VendorResult(NORVALE_COM_CALL* SaveToClientMemory)(void* self, int32_t picture, int32_t control, int32_t width,
                                                      int32_t height, int32_t a, int32_t b, int32_t format,
                                                      int32_t c);
  VendorUnusedSlot Unused17to21[5];
  // Sixteen outs; the fifth is the strip height, the sixth its length.
  VendorResult(NORVALE_COM_CALL* GetStripInfo)(void* self, int32_t selector, int32_t* o1, int32_t* o2, int32_t* o3,
                                                int32_t* o4, int32_t* o5, int32_t* o6, int32_t* o7, int32_t* o8,
                                                int32_t* o9, int32_t* o10, int32_t* o11, int32_t* o12,
                                                int32_t* o13, int32_t* o14, int32_t* o15, int32_t* o16);
  VendorUnusedSlot Unused23to32[10];
  VendorResult(NORVALE_COM_CALL* SetSaveGroupOption)(void* self, int32_t a, int32_t b, int32_t c);
  VendorResult(NORVALE_COM_CALL* GetPictureFraming)(void* self, int32_t picture, int32_t* risk, int32_t* left,
                                                     int32_t* top, int32_t* right, int32_t* bottom);
  VendorUnusedSlot Unused35to36[2];
  VendorResult(NORVALE_COM_CALL* PutPictureFramingUserInfo)(void* self, int32_t picture, int32_t left, int32_t top,
                                                             int32_t right, int32_t bottom);
};

// The object this program hands to CBAdvise: three standard slots and the server's progress callback.
struct CallbackSinkSlots {
  VendorUnknownSlots Unknown;
  VendorResult(NORVALE_COM_CALL* Awake)(void* self, int32_t op, int32_t status);
};

// The slot table of a COM object (the first word of the object points to it).
template <class Slots>
const Slots& SlotsOf(void* object) {
  return **static_cast<const Slots* const*>(object);
}

#define NORVALE_SLOT(table, method, index) \
  static_assert(offsetof(table, method) == (index) * sizeof(void*), #table "::" #method " must be slot " #index)
NORVALE_SLOT(LongOpsCBSlots, CBAdvise, 3);
NORVALE_SLOT(LongOpsCBSlots, CBUnadvise, 4);
NORVALE_SLOT(TlxMainSlots, InitializeScanner, 7);
NORVALE_SLOT(TlxMainSlots, GetAndClearLastError, 8);
NORVALE_SLOT(ScanPicturesSlots, StartScan, 11);
NORVALE_SLOT(ScanPicturesSlots, StopScan, 12);
NORVALE_SLOT(ScanPicturesSlots, MoveFilm, 15);
NORVALE_SLOT(ScanPicturesSlots, StopFilm, 16);
NORVALE_SLOT(SavePicturesSlots, GetRollCount, 7);
NORVALE_SLOT(SavePicturesSlots, GetPictureCountScanGroup, 8);
NORVALE_SLOT(SavePicturesSlots, MoveOldestRollToSaveGroup, 9);
NORVALE_SLOT(SavePicturesSlots, GetPictureCountSaveGroup, 11);
NORVALE_SLOT(SavePicturesSlots, ReleaseSaveGroup, 12);
NORVALE_SLOT(SavePicturesSlots, SaveToDisk, 13);
NORVALE_SLOT(SavePicturesSlots, ClientMemoryBufferAdd, 14);
NORVALE_SLOT(SavePicturesSlots, ClientMemoryBufferClear, 15);
NORVALE_SLOT(SavePicturesSlots, SaveToClientMemory, 16);
NORVALE_SLOT(SavePicturesSlots, GetStripInfo, 22);
NORVALE_SLOT(SavePicturesSlots, SetSaveGroupOption, 33);
NORVALE_SLOT(SavePicturesSlots, GetPictureFraming, 34);
NORVALE_SLOT(SavePicturesSlots, PutPictureFramingUserInfo, 37);
NORVALE_SLOT(CallbackSinkSlots, Awake, 3);
#undef NORVALE_SLOT

// The Common Item Dialog is a Vista interface: its declarations are taken from the Vista headers, and on XP creating
// it simply fails and the legacy folder tree is shown.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x06000000

#include "app/ui/directory_picker_win.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/ui/folder_text.h"
#include "app/ui/key_routing_win.h"

namespace DirectoryPicker {
namespace {

// The identifiers of the Common Item Dialog, spelled out: older headers (and XP) do not have them.
const CLSID kClsidFileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
const IID kIidFileOpenDialog = {0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
const IID kIidShellItem = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
constexpr DWORD kPickFolders = 0x20;      // FOS_PICKFOLDERS
constexpr DWORD kForceFileSystem = 0x40;  // FOS_FORCEFILESYSTEM
constexpr DWORD kFileSystemPath = 0x80058000;  // SIGDN_FILESYSPATH
constexpr UINT kLegacyFlags = 0x51;        // BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE

std::atomic<bool> g_modernUnavailable{false};

// SHCreateItemFromParsingName exists from Vista on.
using CreateItemFn = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);

CreateItemFn CreateItemFromParsingName() {
  HMODULE shell = GetModuleHandleW(L"shell32.dll");
  if (shell == nullptr) return nullptr;
  return reinterpret_cast<CreateItemFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHCreateItemFromParsingName")));
}

template <typename T>
struct Releaser {
  void operator()(T* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, Releaser<T>>;

std::wstring WithTrailingBackslash(const std::wstring& path) {
  const std::u16string out =
      FolderText::WithTrailingBackslash(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  return std::wstring(reinterpret_cast<const wchar_t*>(out.data()), out.size());
}

struct Call {
  HWND owner;
  std::wstring initialFolder;
  std::wstring title;
  std::optional<std::wstring> result;
};

void PickerThread(Call* call) {
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::optional<std::wstring> chosen;
  if (!g_modernUnavailable) chosen = PickModern(call->owner, call->initialFolder, call->title);
  if (!chosen) {
    chosen = PickLegacy(call->owner, call->initialFolder, call->title);
  } else if (chosen->empty()) {
    chosen.reset();  // cancelled in the modern dialog: the legacy one is not offered as well
  }
  call->result = chosen;
  if (SUCCEEDED(initialized)) CoUninitialize();
}

}  // namespace

std::optional<std::wstring> PickModern(HWND owner, const std::wstring& initialFolder, const std::wstring& title) {
  IFileOpenDialog* raw = nullptr;
  if (FAILED(CoCreateInstance(kClsidFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, kIidFileOpenDialog,
                              reinterpret_cast<void**>(&raw))) ||
      raw == nullptr) {
    return std::nullopt;
  }
  ComPtr<IFileOpenDialog> dialog(raw);
  try {
    DWORD options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | kPickFolders | kForceFileSystem);
    dialog->SetTitle(title.c_str());
    ComPtr<IShellItem> folder;
    if (!initialFolder.empty()) {
      const std::u16string trimmed = FolderText::WithoutTrailingBackslashes(
          std::u16string_view(reinterpret_cast<const char16_t*>(initialFolder.data()), initialFolder.size()));
      const std::wstring path(reinterpret_cast<const wchar_t*>(trimmed.data()), trimmed.size());
      IShellItem* item = nullptr;
      if (CreateItemFn create = CreateItemFromParsingName();
          create != nullptr && SUCCEEDED(create(path.c_str(), nullptr, kIidShellItem, reinterpret_cast<void**>(&item))) &&
          item != nullptr) {
        folder.reset(item);
        dialog->SetFolder(item);
      }
    }
    if (FAILED(dialog->Show(owner))) return std::wstring();  // cancelled, or the dialog failed while showing
    IShellItem* resultItem = nullptr;
    if (FAILED(dialog->GetResult(&resultItem)) || resultItem == nullptr) return std::nullopt;
    ComPtr<IShellItem> result(resultItem);
    PWSTR name = nullptr;
    if (FAILED(result->GetDisplayName(static_cast<SIGDN>(kFileSystemPath), &name)) || name == nullptr) {
      return std::nullopt;
    }
    std::wstring path(name);
    CoTaskMemFree(name);
    return WithTrailingBackslash(path);
  } catch (...) {
    return std::wstring();
  }
}

std::optional<std::wstring> PickLegacy(HWND owner, const std::wstring& /*initialFolder*/, const std::wstring& title) {
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = title.c_str();
  info.ulFlags = kLegacyFlags;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (list == nullptr) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  const BOOL read = SHGetPathFromIDListW(list, path);
  CoTaskMemFree(list);
  if (!read || path[0] == L'\0') return std::nullopt;
  return WithTrailingBackslash(path);
}

std::optional<std::wstring> Show(HWND owner, const std::wstring& initialFolder, const std::wstring& title) {
  Call call{owner, initialFolder, title, std::nullopt};
  std::atomic<bool> done{false};
  // COM's apartment is chosen by the thread itself, first thing (std::thread has no apartment setting).
  std::thread picker([&] {
    PickerThread(&call);
    done = true;
  });
  // The caller's windows stay alive meanwhile: timers fire, posted results arrive, and keys reach the owner's
  // commands as in its own loop (the dialog's window is gone a moment before its thread has ended). A quit message
  // met here belongs to the caller's own loop and is posted again afterwards, or the program could never end.
  bool quit = false;
  WPARAM quitCode = 0;
  while (!done) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      if (KeyRouting::RouteToWindow(owner, msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(10);
  }
  picker.join();
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return call.result;
}

HICON FolderIcon() { return ExtractIconW(nullptr, L"shell32.dll", 3); }

void SetModernUnavailableForTest(bool unavailable) { g_modernUnavailable = unavailable; }

}  // namespace DirectoryPicker

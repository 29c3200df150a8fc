// The driver help dialog, the notes and output-path editors and the folder picker, over a stand-in main window
// under Wine: what they show, what applying and closing do, and that the owner always comes back enabled and
// focused.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/deverez_registry.h"
#include "app/ui/directory_picker_win.h"
#include "app/ui/driver_help_dialog_win.h"
#include "app/ui/notes_dialog_win.h"
#include "app/ui/output_path_dialog_win.h"
#include "app/ui/qr_image.h"
#include "tests/support/console_capture.h"
#include "tests/app/ui/ui_window_test_support.h"

namespace {

const std::string kAddress = "setup.norvale.example/driver-help/windows-xp/x86/no-device/none?id=IRHab1";
const std::string kExplanation = "No scanner driver could be started.\nInstall the driver, then reconnect.";

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    out.push_back(child);
  }
  return out;
}

// Runs `act` on a helper thread once the help dialog exists; Show runs (and blocks) on this thread.
void ShowHelpAnd(HWND owner, const std::function<void(HWND dialog)>& act) {
  std::thread helper([&] {
    HWND dialog = nullptr;
    for (int i = 0; i < 500 && dialog == nullptr; ++i) {
      Sleep(10);
      dialog = FindWindowA("DriverHelpDialogClass", nullptr);
    }
    if (dialog != nullptr) act(dialog);
  });
  DriverHelpDialog::Show(owner, kAddress, kExplanation);
  helper.join();
}

class DialogsTest : public ::testing::Test {
 protected:
  OwnerWindow owner_;
};

TEST_F(DialogsTest, HelpDialogShowsTextAddressQrAndButtons) {
  TestSupport::ConsoleCapture console;
  std::atomic<bool> checked{false};
  ShowHelpAnd(owner_.window, [&](HWND dialog) {
    EXPECT_EQ(WindowText(dialog), "Pakon Scanner \x97 Driver Setup");
    EXPECT_FALSE(IsWindowEnabled(owner_.window));
    RECT r{};
    GetWindowRect(dialog, &r);
    EXPECT_EQ(r.right - r.left, 560);
    EXPECT_EQ(r.bottom - r.top, 400);
    std::vector<std::string> texts;
    for (HWND child : Children(dialog)) texts.push_back(WindowText(child));
    EXPECT_EQ(texts, (std::vector<std::string>{kExplanation, kAddress, "Open Setup Guide", "OK"}));
    HWND ok = GetDlgItem(dialog, 2002);
    ASSERT_NE(ok, nullptr);
    GetWindowRect(ok, &r);
    EXPECT_EQ(r.right - r.left, 80);
    checked = true;
    PostMessageA(dialog, WM_COMMAND, 2002, 0);
  });
  EXPECT_TRUE(checked);
  EXPECT_FALSE(DriverHelpDialog::IsOpen());
  EXPECT_TRUE(IsWindowEnabled(owner_.window));
  EXPECT_EQ(GetFocus(), owner_.window);
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"[HELP] Showing driver help dialog", "[HELP] URL: " + kAddress}));
}

TEST_F(DialogsTest, EveryWayOfClosingTheHelpDialogGivesTheOwnerBack) {
  struct Way {
    const char* name;
    UINT message;
    WPARAM wParam;
  };
  // 2001 asks the shell for the page (no browser here; its result is not examined) and closes.
  for (const Way& way : {Way{"OK", WM_COMMAND, 2002}, Way{"close box", WM_CLOSE, 0},
                         Way{"Open Setup Guide", WM_COMMAND, 2001}}) {
    SCOPED_TRACE(way.name);
    SetFocus(nullptr);
    ShowHelpAnd(owner_.window, [&](HWND dialog) { PostMessageA(dialog, way.message, way.wParam, 0); });
    EXPECT_FALSE(DriverHelpDialog::IsOpen());
    EXPECT_TRUE(IsWindowEnabled(owner_.window));
    EXPECT_EQ(GetFocus(), owner_.window);
    EXPECT_EQ(FindWindowA("DriverHelpDialogClass", nullptr), nullptr);
  }
}

TEST_F(DialogsTest, ASecondShowWhileOpenDoesNothing) {
  // The owner's timer fires inside the dialog's message loop and asks for a second dialog.
  static std::atomic<int> secondShows{0};
  static HWND s_owner;
  s_owner = owner_.window;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    DriverHelpDialog::Show(s_owner, "second.example/help", "second");
    ++secondShows;
  });
  ASSERT_NE(timer, 0u);
  ShowHelpAnd(owner_.window, [&](HWND dialog) {
    for (int i = 0; i < 200 && secondShows == 0; ++i) Sleep(10);
    int dialogs = 0;
    for (HWND w = FindWindowExA(nullptr, nullptr, "DriverHelpDialogClass", nullptr); w != nullptr;
         w = FindWindowExA(nullptr, w, "DriverHelpDialogClass", nullptr)) {
      ++dialogs;
    }
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 2001)), "Open Setup Guide");
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(secondShows, 1);
  EXPECT_TRUE(IsWindowEnabled(owner_.window));
}

TEST_F(DialogsTest, QrBitmapHasTheSpecifiedSidesAndTheEncodersModules) {
  struct Case {
    std::string text;
    int side;
  };
  for (const Case& c : {Case{"example.com/setup/xp/none", 222}, Case{"example.com/setup/xp/none/", 205},
                        Case{kAddress + std::string(40, 'a'), 228}}) {
    int side = 0;
    HBITMAP bitmap = DriverHelpDialog::MakeQrBitmap(c.text, &side);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(side, c.side);
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, c.side);
    EXPECT_EQ(info.bmHeight, c.side);
    EXPECT_EQ(info.bmBitsPixel, 1);
    const QrImage image = MakeQrImage(c.text);
    std::vector<uint8_t> bits(image.bits.size());
    EXPECT_EQ(GetBitmapBits(bitmap, static_cast<LONG>(bits.size()), bits.data()), static_cast<LONG>(bits.size()));
    EXPECT_EQ(bits, image.bits);
    DeleteObject(bitmap);
  }
}

TEST_F(DialogsTest, NotesKeepTheWholeNoteWhileTheFieldShowsWhatItCan) {
  NotesDialog::s_notes.clear();
  SetWindowTextA(owner_.notes, "roll 7");
  NotesDialog::Show(owner_.window, owner_.notes);
  HWND dialog = FindWindowA("NotesModalClass", "Notes");
  ASSERT_NE(dialog, nullptr);
  HWND edit = GetDlgItem(dialog, 1);
  EXPECT_EQ(WindowTextW(edit), L"roll 7");
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_FALSE(IsWindowEnabled(owner_.window));
  RECT field{}, popup{};
  GetWindowRect(owner_.notes, &field);
  GetWindowRect(dialog, &popup);
  EXPECT_EQ(popup.left, field.left - 10);
  EXPECT_EQ(popup.top, field.top - 30);
  EXPECT_EQ(popup.right - popup.left, 320);
  EXPECT_EQ(popup.bottom - popup.top, 58);
  // Focusing the field again while open does nothing.
  NotesDialog::Show(owner_.window, owner_.notes);
  EXPECT_EQ(FindWindowExA(nullptr, dialog, "NotesModalClass", nullptr), nullptr);

  SetWindowTextW(edit, L"Portra 400 \u2014 \u65E5\u672C \u00E9t\u00E9");
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(NotesDialog::IsOpen());
  EXPECT_EQ(NotesDialog::s_notes, u"Portra 400 \u2014 \u65E5\u672C \u00E9t\u00E9");
  // The single-byte field keeps the low byte of each character.
  EXPECT_EQ(WindowText(owner_.notes), "Portra 400 \x14 \xE5\x2C \xE9t\xE9");
  EXPECT_TRUE(IsWindowEnabled(owner_.window));
  EXPECT_EQ(GetFocus(), owner_.window);

  // The stored note, not the garbled field, is what the editor offers next time; Escape changes nothing.
  NotesDialog::Show(owner_.window, owner_.notes);
  edit = GetDlgItem(FindWindowA("NotesModalClass", nullptr), 1);
  EXPECT_EQ(WindowTextW(edit), L"Portra 400 \u2014 \u65E5\u672C \u00E9t\u00E9");
  SetWindowTextW(edit, L"discarded");
  SendMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(NotesDialog::IsOpen());
  EXPECT_EQ(NotesDialog::s_notes, u"Portra 400 \u2014 \u65E5\u672C \u00E9t\u00E9");
  EXPECT_EQ(GetFocus(), owner_.window);
}

TEST_F(DialogsTest, OutputPathIsStoredWithOneBackslashAndShownWithout) {
  DeverezRegistry::SetString("OutputDirectory", "C:\\output\\");
  TestSupport::ConsoleCapture console;
  OutputPathDialog::Show(owner_.window, owner_.outputPath);
  HWND dialog = FindWindowA("OutputPathModalClass", "Output Path");
  ASSERT_NE(dialog, nullptr);
  RECT popup{};
  GetWindowRect(dialog, &popup);
  EXPECT_EQ(popup.right - popup.left, 360);
  HWND edit = GetDlgItem(dialog, 1);
  EXPECT_EQ(WindowTextW(edit), L"C:\\output");
  SetWindowTextW(edit, L"  D:\\scans ");
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(OutputPathDialog::IsOpen());
  EXPECT_EQ(DeverezRegistry::GetString("OutputDirectory", ""), "D:\\scans\\");
  EXPECT_EQ(WindowTextW(owner_.outputPath), L"D:\\scans");
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"[SETTINGS] Output directory: D:\\scans\\"}));
  EXPECT_TRUE(IsWindowEnabled(owner_.window));
  EXPECT_EQ(GetFocus(), owner_.window);

  struct Case {
    const char* name;
    const wchar_t* typed;
    UINT message;  // to the edit (keys) or the dialog (the "OK" command, the close box)
    WPARAM wParam;
    bool toDialog;
    const char* stored;
    const wchar_t* shown;
  };
  for (const Case& c : {Case{"blank", L"   ", WM_KEYDOWN, VK_RETURN, false, "D:\\scans\\", L"D:\\scans"},
                        Case{"escape", L"E:\\other", WM_KEYDOWN, VK_ESCAPE, false, "D:\\scans\\", L"D:\\scans"},
                        Case{"close box", L"E:\\other", WM_CLOSE, 0, true, "D:\\scans\\", L"D:\\scans"},
                        Case{"OK button", L"E:\\Fotos \u00E9t\u00E9\\\\", WM_COMMAND, 2, true,
                             "E:\\Fotos \xC3\xA9t\xC3\xA9\\\\", L"E:\\Fotos \u00E9t\u00E9"},
                        Case{"drive root", L"X:\\", WM_KEYDOWN, VK_RETURN, false, "X:\\", L"X:"}}) {
    SCOPED_TRACE(c.name);
    OutputPathDialog::Show(owner_.window, owner_.outputPath);
    dialog = FindWindowA("OutputPathModalClass", nullptr);
    ASSERT_NE(dialog, nullptr);
    edit = GetDlgItem(dialog, 1);
    SetWindowTextW(edit, c.typed);
    SendMessageW(c.toDialog ? dialog : edit, c.message, c.wParam, 0);
    EXPECT_FALSE(OutputPathDialog::IsOpen());
    EXPECT_EQ(DeverezRegistry::GetString("OutputDirectory", ""), c.stored);
    EXPECT_EQ(WindowTextW(owner_.outputPath), c.shown);
    EXPECT_TRUE(IsWindowEnabled(owner_.window));
  }
}

// The legacy folder tree (the path of systems without the Common Item Dialog), driven through its edit box.
struct PickCase {
  const char* name;
  const wchar_t* typed;  // the folder selected; nullptr: cancel
  std::optional<std::wstring> result;
};

// The folder tree of a folder dialog, wherever among its children it sits.
HWND TreeOf(HWND dialog) {
  HWND tree = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM found) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (lstrcmpiW(name, L"SysTreeView32") != 0) return TRUE;
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&tree));
  return tree;
}

// The folder dialog of `owner` once it is shown and its tree has a selection (its set-up done), at most 60 s;
// nullptr when none came or `stop` turned true first.
HWND ShownFolderDialog(HWND owner, const std::atomic<bool>& stop) {
  for (int waited = 0; waited < 60000 && !stop; waited += 10) {
    HWND dialog = FindWindowW(L"#32770", nullptr);
    if (dialog != nullptr && (owner == nullptr || GetWindow(dialog, GW_OWNER) == owner) && IsWindowVisible(dialog)) {
      HWND tree = TreeOf(dialog);
      if (tree != nullptr && SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) != 0) return dialog;
    }
    Sleep(10);
  }
  return nullptr;
}

std::optional<std::wstring> PickWithLegacyTree(HWND owner, const PickCase& c) {
  std::atomic<bool> stop{false};
  std::thread helper([&] {
    HWND dialog = ShownFolderDialog(owner, stop);
    if (dialog == nullptr) return;
    if (c.typed == nullptr) {
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return;
    }
    // Select the folder in the tree as the dialog's own callback would (BFFM_SETSELECTIONW with a path); the
    // dialog has made the selection when the call returns, and the OK command queues up behind what it posted.
    SendMessageW(dialog, WM_USER + 103, TRUE, reinterpret_cast<LPARAM>(c.typed));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  const std::optional<std::wstring> result = DirectoryPicker::Show(owner, L"C:\\output\\", L"Choose output folder");
  stop = true;
  helper.join();
  return result;
}

TEST_F(DialogsTest, LegacyFolderTreeReturnsOneTrailingBackslashOrNothing) {
  DirectoryPicker::SetModernUnavailableForTest(true);
  CreateDirectoryW(L"C:\\output", nullptr);
  for (const PickCase& c : {PickCase{"folder", L"C:\\windows", L"C:\\windows\\"},
                            PickCase{"drive root", L"C:\\", L"C:\\"},
                            PickCase{"cancel", nullptr, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PickWithLegacyTree(owner_.window, c), c.result);
  }
  DirectoryPicker::SetModernUnavailableForTest(false);
}

TEST_F(DialogsTest, TheCallersMessagesFlowWhileThePickerIsOpenAndItsQuitSurvives) {
  DirectoryPicker::SetModernUnavailableForTest(true);
  static std::atomic<int> ticks{0};
  ticks = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });
  // The main window is closed while the picker is open: its quit message must survive the picker's pump.
  const DWORD caller = GetCurrentThreadId();
  std::thread closer([caller] {
    const std::atomic<bool> never{false};
    HWND dialog = ShownFolderDialog(nullptr, never);
    // The caller's timer goes on while the picker is shown.
    const auto ticksReach = [](int count) {
      for (int waited = 0; waited < 60000 && ticks < count; waited += 10) Sleep(10);
    };
    ticksReach(ticks + 6);
    const int before = ticks;
    PostThreadMessageW(caller, WM_QUIT, 7, 0);
    // A posted message is taken before a timer's: once the timer has fired twice more, the picker's pump has taken
    // the quit message.
    ticksReach(before + 2);
    if (dialog != nullptr) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(DirectoryPicker::Show(owner_.window, L"", L"Choose output folder"), std::nullopt);
  closer.join();
  KillTimer(nullptr, timer);
  EXPECT_GT(ticks, 5);
  MSG quit{};
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 7u);
  DirectoryPicker::SetModernUnavailableForTest(false);
}

TEST(DirectoryPickerIcon, FolderIconComesFromTheShell) {
  HICON icon = DirectoryPicker::FolderIcon();
  EXPECT_NE(icon, nullptr);
  if (icon != nullptr) DestroyIcon(icon);
}

}  // namespace

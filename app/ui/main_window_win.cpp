// The main window's procedure and its creation: every control with its text, id, place and first state, the
// fonts, the pictures, the timers and the services started with the window.
#include "app/ui/main_window_win.h"

#include <commctrl.h>
#include <dbt.h>

#include <cstdint>
#include <vector>

#include "app/background_threads.h"
#include "app/capture_mode.h"
#include "app/crash_recovery.h"
#include "app/deverez_registry.h"
#include "app/pakon_scan_state.h"
#include "app/scan_preferences.h"
#include "app/scanner_state_machine.h"
#include "app/shell_settings.h"
#include "app/step_list.h"
#include "app/ui/ansi_text.h"
#include "app/ui/directory_picker_win.h"
#include "app/ui/film_strip_animation_win.h"
#include "app/ui/qr_picture.h"
#include "app/ui/sound_engine.h"
#include "app/ui/ui_bitmaps_win.h"
#include "app/ui/ui_helpers_win.h"
#include "app/ui/window_shell_win.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "app/window_texts.h"
#include "base/build_timestamp.h"
#include "base/console.h"
#include "base/hex_text.h"
#include "base/path_text.h"
#include "output/save_pipeline.h"
#include "scanner/com_bridge.h"
#include "server/scan_server.h"

namespace PakonScan {

HFONT s_guiFont = nullptr;
// The GUI font with strikeout, made in OnCreate; unchecked output boxes use it.
HFONT s_strikeFont = nullptr;
HWND s_linkLabel = nullptr;
HBITMAP s_thumbBitmap = nullptr;
HBITMAP s_emulsionBitmap = nullptr;
HBITMAP s_ejectLedBitmap = nullptr;
// The jog buttons' own procedures, saved by SubclassJogButton so that JogButtonProc can pass
// messages on.
WNDPROC s_leftJogProc = nullptr;
WNDPROC s_rightJogProc = nullptr;

namespace {

// USB device interfaces ({A5DCBF10-6530-11D2-901F-00C04FB951ED}): arrivals reset the reconnection back-off.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// A child window takes its control id in the HMENU parameter.
HMENU IdAsMenu(int id) { return reinterpret_cast<HMENU>(static_cast<intptr_t>(id)); }

// A child control with a style beyond WS_CHILD + WS_VISIBLE; `text` is UTF-8 and reaches the window as single-byte
// text.
HWND Child(HWND parent, const char* className, std::string_view text, DWORD style, int x, int y, int width,
           int height, int id, DWORD exStyle = 0) {
  const std::vector<char> ansi = Win32::ToAnsi(text);
  return CreateWindowExA(exStyle, className, ansi.data(), WS_CHILD | style, x, y, width, height, parent,
                         IdAsMenu(id), nullptr, nullptr);
}

// Created through the wide API, so text outside the single-byte code page, such as output paths,
// still shows; the field is read-only.
HWND WideEdit(HWND parent, const std::wstring& text, int x, int y, int width, int height, int id) {
  return CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", text.c_str(),
                         WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | ES_READONLY, x, y, width, height, parent,
                         IdAsMenu(id), nullptr, nullptr);
}

// A null control or font is ignored; `redraw` travels as WM_SETFONT's lParam.
void SetFont(HWND control, HFONT font, bool redraw) {
  if (control != nullptr && font != nullptr) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
}

// Callers pass negative heights, which ask for a character height in logical units rather than a
// cell height.
HFONT MakeFont(const char* face, int height, bool underline) {
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, underline, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// A 32-bit kSide × kSide bitmap; null pixels give no bitmap.
HBITMAP ThumbnailBitmap(const uint8_t* pixels) {
  return pixels != nullptr ? CreateBitmap(ThumbSwapChain::kSide, ThumbSwapChain::kSide, 1, 32, pixels) : nullptr;
}

void AddTool(HWND tooltip, HWND owner, UINT flags, UINT_PTR id, HWND control, const char* text) {
  TOOLINFOA tool{};
  // The version-5 record: the common controls of XP without a manifest refuse the longer one.
  tool.cbSize = TTTOOLINFOA_V2_SIZE;
  tool.uFlags = flags;
  tool.hwnd = owner;
  tool.uId = id;
  // A tool identified by id, not by window handle, needs a rectangle; the control's screen
  // rectangle is turned into the owner's client coordinates.
  if (control != nullptr && (flags & TTF_IDISHWND) == 0) {
    RECT r{};
    GetWindowRect(control, &r);
    POINT topLeft{r.left, r.top}, bottomRight{r.right, r.bottom};
    ScreenToClient(owner, &topLeft);
    ScreenToClient(owner, &bottomRight);
    tool.rect = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  }
  // SendMessageA returns only after the tooltip has handled the record, so this local buffer lives
  // long enough.
  std::vector<char> ansi = Win32::ToAnsi(text);
  tool.lpszText = ansi.data();
  SendMessageA(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

void CreateOutputCheckBoxes(HWND window, WindowContext& w) {
  struct Box {
    // A pointer to member, so one loop can fill a different WindowContext field for each box.
    HWND WindowContext::*member;
    const char* text;
    int id, y;
    bool (*preference)();
  };
  const Box boxes[] = {{&WindowContext::HStep5_1, "5.1 Fullroll RGBI", 200, 245, ScanPreferences::GetSaveFullrollRgbi},
                       {&WindowContext::HStep5_2, "5.2 Fullroll RGB", 201, 263, ScanPreferences::GetSaveFullrollRgb},
                       {&WindowContext::HStep5_3, "5.3 Fullroll positive", 202, 281,
                        ScanPreferences::GetSaveFullrollPositive},
                       {&WindowContext::HStep6_2, "6.2 Negative images", 203, 335, ScanPreferences::GetSaveNegativeFrames},
                       {&WindowContext::HStep6_3, "6.3 Positive images", 204, 353,
                        ScanPreferences::GetSavePositiveFrames}};
  for (const Box& box : boxes) {
    HWND control = Child(window, "BUTTON", box.text, WS_VISIBLE | BS_AUTOCHECKBOX, 15, box.y, 155, 18, box.id);
    w.*box.member = control;
    const bool on = box.preference();
    SetChecked(control, on);
    // A checked box keeps the GUI font and an unchecked one is struck out; this relies on
    // s_strikeFont being made before this function runs.
    SetFont(control, on ? s_guiFont : s_strikeFont, false);
  }
  // Headings 5 and 6 take their state from whether any of their outputs is chosen.
  SetStrikeout(w.HStep5, ScanPreferences::GetSaveFullrollRgbi() || ScanPreferences::GetSaveFullrollRgb() ||
                             ScanPreferences::GetSaveFullrollPositive());
  SetStrikeout(w.HStep6, ScanPreferences::GetSaveFrames());
}

void CreateFilmTypeButtons(HWND window, WindowContext& w) {
  Child(window, "BUTTON", "Film Type", WS_VISIBLE | BS_GROUPBOX, 214, 186, 342, 52, 0);
  w.HRadioColorNeg =
      Child(window, "BUTTON", "Color &Negative", WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, 224, 201, 140, 16, 161);
  w.HRadioColorRev = Child(window, "BUTTON", "Color Reversa&l", WS_VISIBLE | BS_AUTORADIOBUTTON, 380, 201, 140, 16, 162);
  w.HRadioBW = Child(window, "BUTTON", "&B&&W", WS_VISIBLE | BS_AUTORADIOBUTTON, 224, 219, 140, 16, 163);
  w.HRadioBWC41 = Child(window, "BUTTON", "B&&W C-4&1", WS_VISIBLE | BS_AUTORADIOBUTTON, 380, 219, 140, 16, 164);
  // A missing value reads as 1, colour negative.
  const int32_t stored = DeverezRegistry::GetDword("FilmColor", 1);
  s_filmColor = stored;
  // Uses the same codes as the film strip: 2 reversal, 8 B&W C-41, 4 B&W, anything else colour
  // negative.
  const HWND storedButton = stored == 2 ? w.HRadioColorRev
                            : stored == 8 ? w.HRadioBWC41
                            : stored == 4 ? w.HRadioBW
                                          : w.HRadioColorNeg;
  SetChecked(storedButton, true);
  FilmStripAnimation::SetFilmType(stored);
  EnableControl(w.HRadioColorRev, false);
  EnableControl(w.HRadioBW, false);
  EnableControl(w.HRadioBWC41, false);
  // Only colour negative film is offered for now: the stored choice is kept in the preferences but not used.
  if (stored != 1) {
    // For example, a stored 4 first checks B&W, then falls back here to colour negative for the
    // button, s_filmColor and the strip; the registry value stays 4.
    SetChecked(storedButton, false);
    s_filmColor = 1;
    SetChecked(w.HRadioColorNeg, true);
    FilmStripAnimation::SetFilmType(1);
  }
  // TTS_ALWAYSTIP shows the tips even while the window is inactive.
  HWND tips = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, nullptr, nullptr);
  if (tips != nullptr) {
    // Setting a maximum width lets long tips wrap onto several lines at 400 pixels.
    SendMessageA(tips, TTM_SETMAXTIPWIDTH, 0, 400);
    // These tools are rectangles in the main window's client area, and TTF_SUBCLASS lets the
    // tooltip watch the main window's mouse messages itself.
    AddTool(tips, window, TTF_SUBCLASS, 1, w.HRadioColorRev,
            "Coming soon - You can still scan with '5.2 Fullroll RGB' and get the whole strip in one TIF");
    AddTool(tips, window, TTF_SUBCLASS, 2, w.HRadioBW, "Coming soon in an updated version");
    AddTool(tips, window, TTF_SUBCLASS, 3, w.HRadioBWC41, "Coming soon in an updated version");
    AddTool(tips, window, TTF_SUBCLASS, 4, w.HStep5_1, "Coming soon in an updated version");
  }
}

void CreateExperimentButtons(HWND window, WindowContext& w) {
  Child(window, "BUTTON", "CCD Experiment", WS_VISIBLE | BS_GROUPBOX, 214, 248, 342, 52, 0);
  // WS_GROUP starts a radio group of its own, so these buttons do not clear the film-type choice.
  w.HRadioExp1 = Child(window, "BUTTON", "Exp1: end+10", WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, 224, 263, 120, 16, 170);
  w.HRadioExp2 = Child(window, "BUTTON", "Exp2: full-end", WS_VISIBLE | BS_AUTORADIOBUTTON, 350, 263, 120, 16, 171);
  w.HRadioExp3 = Child(window, "BUTTON", "Exp3: start-10", WS_VISIBLE | BS_AUTORADIOBUTTON, 224, 281, 120, 16, 172);
  w.HRadioExp4 = Child(window, "BUTTON", "Exp4: baseline", WS_VISIBLE | BS_AUTORADIOBUTTON, 350, 281, 120, 16, 173);
  SetChecked(w.HRadioExp1, true);
}

// y0 is the top of the group; OnCreate moves it down when the experiment group takes the upper
// place.
void CreateOutputGroup(HWND window, WindowContext& w, int y0) {
  Child(window, "BUTTON", "", WS_VISIBLE | BS_GROUPBOX, 214, y0, 342, 100, 0);
  UiHelpers::CreateStatic(window, "Notes:", 224, y0 + 16, 46, 16, 0);
  w.HEditNotes = WideEdit(window, L"", 278, y0 + 13, 268, 20, 135);
  w.HChkAutoPortrait =
      Child(window, "BUTTON", "&Auto Portrait Rotation", WS_VISIBLE | BS_AUTOCHECKBOX, 228, y0 + 38, 200, 20, 137);
  HWND folderIcon = Child(window, "STATIC", "", WS_VISIBLE | SS_ICON | SS_NOTIFY, 226, y0 + 60, 32, 32, 140);
  if (HICON icon = DirectoryPicker::FolderIcon(); icon != nullptr && folderIcon != nullptr) {
    SendMessageA(folderIcon, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  }
  w.HBtnChooseDir = UiHelpers::CreateButton(window, "Output (P)", 262, y0 + 66, 100, 24, 131);
  const std::string shown = OutputPathDisplay(ScanPreferences::GetOutputDirectory());
  // The stored path is changed into its display form before it is converted to wide text.
  w.HLblOutputPath = WideEdit(window, PathFromUtf8(shown).wstring(), 366, y0 + 67, 180, 22, 132);
}

// The QR code of the maker's address, its two labels, the build label and the about link.
void CreateMakerLinks(HWND window) {
  const std::string address = ShellSettings::MakerWebAddress();
  int side = 0;
  // Any failure in making the picture is logged, and the window is built without the QR code;
  // `side` then stays 0.
  try {
    const QrPicture qr = MakeQrPicture(UpperCaseAscii(address));
    side = qr.side;
    // CreateBitmap expects each 1-bit row padded to a multiple of 16 bits, so qr.bits must be laid
    // out that way.
    HBITMAP bitmap = CreateBitmap(qr.side, qr.side, 1, 1, qr.bits.data());
    HWND picture = Child(window, "STATIC", "", WS_VISIBLE | SS_BITMAP, 120, 370, qr.side, qr.side, 139);
    if (picture != nullptr && bitmap != nullptr) {
      SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    } else if (bitmap != nullptr) {
      DeleteObject(bitmap);
    }
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[UI] QR code not made: ") + error.what());
  }
  // The scheme is shown in a small font beside the rest of the address.
  const auto [scheme, rest] = SplitWebAddress(address);
  HFONT small = MakeFont("MS Sans Serif", -10, false);
  SetFont(Child(window, "STATIC", scheme, WS_VISIBLE | SS_NOTIFY, 190, 386, 38, 14, 142), small, true);
  s_linkLabel = Child(window, "STATIC", rest, WS_VISIBLE | SS_NOTIFY, 228, 384, 160, 16, 138);
  // Places the build and About labels 28 pixels above the QR code's bottom edge: a 100-pixel code
  // gives 442, and no code gives 342.
  const int labelY = 370 + side - 28;
  SetFont(UiHelpers::CreateStatic(window, "Build: " + UiHelpers::FormatUnixTime(BuildTimestamp()), 190, labelY, 150,
                                  14, 0),
          small, true);
  SetFont(Child(window, "STATIC", "About", WS_VISIBLE | SS_NOTIFY, 20, labelY, 36, 14, 141),
          MakeFont("MS Sans Serif", -11, true), true);
}

void CreatePictures(HWND window, WindowContext& w) {
  w.HThumb = Child(window, "STATIC", "", WS_VISIBLE | SS_BITMAP, 227, 6, 96, 96, 140);
  // Reset's pixels may be null, and then the control stays empty.
  s_thumbBitmap = ThumbnailBitmap(SavePipeline::s_thumbnails.Reset());
  if (w.HThumb != nullptr && s_thumbBitmap != nullptr) {
    SendMessageA(w.HThumb, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(s_thumbBitmap));
  }
  // Created without WS_VISIBLE, so the warning stays hidden until it is shown.
  w.HEmulsionWarn = Child(window, "STATIC", "", SS_BITMAP | SS_NOTIFY, 200, 2, 48, 48, 143);
  w.HEmulsionTip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_BALLOON, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, nullptr, nullptr);
  if (w.HEmulsionTip != nullptr) {
    SendMessageA(w.HEmulsionTip, TTM_SETMAXTIPWIDTH, 0, 300);
    // With TTF_IDISHWND the id is the control's handle and no rectangle is needed.
    AddTool(w.HEmulsionTip, window, TTF_IDISHWND | TTF_SUBCLASS, reinterpret_cast<UINT_PTR>(w.HEmulsionWarn), nullptr,
            "Emulsion wrong way!\nFilm was inserted shiny-side down.\nScan quality may be reduced.\n"
            "Images will be auto-corrected.");
    // Shown only once the scanner reports the film emulsion side down.
    SendMessageA(w.HEmulsionTip, TTM_ACTIVATE, FALSE, 0);
  }
  // The LED and its label start hidden as well.
  w.HEjectLed = Child(window, "STATIC", "", SS_BITMAP, 548, 10, 14, 14, 0);
  w.HEjectLabel = Child(window, "STATIC", "EJECT", SS_CENTER, 530, 26, 50, 14, 0);
  SetFont(w.HEjectLabel, MakeFont("Small Fonts", -9, false), true);
}

// The button's own procedure, which the jog procedure passes every message on to.
WNDPROC SubclassJogButton(HWND button) {
  // With no button, there is nothing to subclass and no procedure to save.
  if (button == nullptr) return nullptr;
  return reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(JogButtonProc)));
}

void RegisterUsbNotifications(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterface;
  // Cleared first, so the error read afterwards belongs to this call.
  SetLastError(0);
  HDEVNOTIFY handle = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  const DWORD error = GetLastError();
  if (handle != nullptr) {
    Console::WriteLine("[USB] RegisterDeviceNotification OK (handle=" +
                       HexValue(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle))) + ")");
  } else {
    Console::WriteLine("[USB] RegisterDeviceNotification FAILED (err=" + std::to_string(error) + ")");
  }
}

}  // namespace

// The stock system font is too wide for the fixed control sizes ("5.3 Fullroll positive" and "M&ute Sound" lose
// their ends), so the controls take the system's GUI font, which fits them.
namespace {

BOOL CALLBACK GiveGuiFont(HWND child, LPARAM) {
  // Only children still on the system font (WM_GETFONT returns 0) get the GUI font; controls
  // already given the small, link or strikeout font keep it.
  if (SendMessageA(child, WM_GETFONT, 0, 0) == 0) SetFont(child, s_guiFont, false);
  return TRUE;
}

void ApplyGuiFont(HWND window) { EnumChildWindows(window, GiveGuiFont, 0); }

}  // namespace

LRESULT OnCreate(HWND window) {
  // The main window is recorded before the recovery thread starts, since that thread posts its
  // result to the main window.
  s_mainWindow = window;
  CaptureMode::SetMainWindow(reinterpret_cast<uintptr_t>(window));
  s_guiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  InstallScanRecorderHost();
  BackgroundThreads::Start("CrashRecovery", [] {
    RecoverUnfinishedScans();
    // The window names what it found (UnfinishedFrameSaveFolders) when this message arrives.
    PostMessageA(MainWindow(), WM_RECOVERY_DONE, 0, 0);
  });

  // Filled while the controls are made, then handed to SetWindow once they all exist.
  WindowContext w;
  w.HWnd = window;
  w.HConnStatus = UiHelpers::CreateStatic(window, "Scanner disconnected", 30, 20, 160, 20, 106);
  w.HBtnWhy = UiHelpers::CreateButton(window, "?", 195, 17, 20, 20, 205);
  ShowControl(w.HBtnWhy, true);
  w.HFilmMsg = UiHelpers::CreateStatic(window, "", 30, 42, 175, 20, 107);
  // Shares the film message's place; the two texts are not meant to be shown together.
  w.HEmulsionMsg = UiHelpers::CreateStatic(window, "", 30, 42, 195, 16, 160);
  w.HBtnScan = UiHelpers::CreateButton(window, "Scan (S)", 20, 110, 150, 40, 101);
  w.HBtnCancel = UiHelpers::CreateButton(window, "Cancel (Esc)", 200, 110, 150, 40, 102);
  w.HBtnReset = UiHelpers::CreateButton(window, "Reset Alarms (R)", 20, 66, 150, 28, 123);
  EnableControl(w.HBtnScan, false);
  EnableControl(w.HBtnCancel, false);
  EnableControl(w.HBtnReset, false);
  // Same place as step 1, and hidden at first.
  w.HStep0 = UiHelpers::CreateStatic(window, "0. Connect scanner", 20, 155, 180, 18, 119);
  ShowControl(w.HStep0, false);
  w.HStep1 = UiHelpers::CreateStatic(window, "1. Press Scan to begin", 20, 155, 180, 18, 108);
  w.HStep2 = UiHelpers::CreateStatic(window, "2. Insert film into guide", 20, 173, 180, 18, 109);
  w.HStep3 = UiHelpers::CreateStatic(window, "3. Scanning...", 20, 191, 180, 18, 110);
  w.HStep4 = UiHelpers::CreateStatic(window, "4. Gently remove film", 20, 209, 180, 18, 111);
  {
    // Made before CreateOutputCheckBoxes, which chooses between this font and the GUI font.
    LOGFONTA font{};
    if (GetObjectA(s_guiFont, sizeof font, &font) != 0) {
      font.lfStrikeOut = 1;
      s_strikeFont = CreateFontIndirectA(&font);
    }
  }
  w.HStep5 = UiHelpers::CreateStatic(window, "5. Assembling", 20, 227, 155, 18, 130);
  w.HStep6 = UiHelpers::CreateStatic(window, "6. Saving separate frames", 20, 299, 155, 18, 136);
  w.HStep6_1 = UiHelpers::CreateStatic(window, "6.1 Detecting frames", 33, 317, 142, 18, 141);
  CreateOutputCheckBoxes(window, w);

  // Must come before CreateFilmTypeButtons: SetFilmType picks one of the strips made here, and
  // until then every strip is null.
  FilmStripAnimation::Create(window);
  w.HBtnFilmLeft = UiHelpers::CreateButton(window, "\xC2\xAB Left", 370, 110, 85, 40, 112);
  w.HBtnFilmRight = UiHelpers::CreateButton(window, "Right \xC2\xBB", 466, 110, 85, 40, 113);
  EnableControl(w.HBtnFilmLeft, false);
  EnableControl(w.HBtnFilmRight, false);
  // The buttons are subclassed after creation, and their original procedures are kept for
  // forwarding.
  s_leftJogProc = SubclassJogButton(w.HBtnFilmLeft);
  s_rightJogProc = SubclassJogButton(w.HBtnFilmRight);

  w.HChkManualEject =
      Child(window, "BUTTON", "Enable &Manual Eject", WS_VISIBLE | BS_AUTOCHECKBOX, 370, 155, 160, 20, 116);
  w.HChkMuteSound = Child(window, "BUTTON", "M&ute Sound", WS_VISIBLE | BS_AUTOCHECKBOX, 460, 414, 100, 18, 126);
  w.HSaveStatus = UiHelpers::CreateStatic(window, "", 30, 374, 85, 16, 130);

  CreateFilmTypeButtons(window, w);
  // The output group starts at 308 when the experiment group occupies 248, and at 248 otherwise.
  const int y0 = s_ccdExperiments ? 308 : 248;
  if (s_ccdExperiments) CreateExperimentButtons(window, w);
  CreateOutputGroup(window, w, y0);
  CreateMakerLinks(window);
  CreatePictures(window, w);
  // Runs after every child exists, so no control is left on the system font.
  ApplyGuiFont(window);
  SetWindow(w);

  // Clears UISF_HIDEACCEL so that access-key underlines show all the time, not only after Alt is
  // pressed.
  SendMessageA(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
  // Two timers: a 500 ms supervision timer and a 100 ms pulse timer.
  SetTimer(window, kSupervisionTimer, 500, nullptr);
  SetTimer(window, kPulseTimer, 100, nullptr);
  // A non-empty result lists what is missing and is shown as the status.
  if (const std::string missing = ComBridge::CheckDlls(); !missing.empty()) SetStatus(missing);

  s_watcherHold = 1;
  StartDialogWatcher();
  ConfigureStateMachine(WindowShell::Ports());
  SoundEngine::Init(window);
  if (DeverezRegistry::GetDword("AudioMuted", 0) != 0) {
    SetChecked(w.HChkMuteSound, true);
    SoundEngine::SetMuted(true, false);
  }
  // Auto portrait rotation is always on at start; it is not restored from the preferences.
  SetChecked(w.HChkAutoPortrait, true);
  ScanServer::Start();
  RegisterUsbNotifications(window);

  s_settings = std::make_unique<AppSettings>();
  s_settings->Load();
  Console::WriteLine("[SETTINGS] Install ID: " + s_settings->InstallId);
  // Test mode replays simulated discovery scenarios from the first one instead of starting the
  // driver.
  if (!s_discoveryTest) {
    s_initRunning = true;
    StartDriverInit();
  } else {
    s_testScenario = 0;
    s_testTicks = 0;
    SimulateDiscoveryScenario();
  }
  return 0;
}

LRESULT OnCtlColor(HWND window, UINT message, HDC dc, HWND control, WPARAM wParam, LPARAM lParam) {
  const WindowContext* w = Window();
  std::optional<uint32_t> color;
  if (w != nullptr && control != nullptr) {
    if (control == w->HConnStatus) {
      // Connected shows steady dark green; disconnected pulses between black and red.
      color = s_connected ? RGB(0, 100, 0) : ColorPulse(RGB(0, 0, 0), RGB(255, 0, 0), s_pulseTick, 20);
    } else if (control == w->HFilmMsg) {
      color = s_filmMessageGreen ? ColorPulse(RGB(0, 100, 0), RGB(0, 180, 0), s_pulseTick, 10)
                                 : ColorPulse(RGB(120, 60, 0), RGB(200, 100, 0), s_pulseTick, 10);
    } else if (control == w->HEmulsionMsg) {
      color = ColorPulse(RGB(120, 60, 0), RGB(200, 100, 0), s_pulseTick, 10);
    } else if (control == s_linkLabel) {
      color = RGB(0, 102, 204);
    } else {
      for (int index = 0; index < StepList::kCount; ++index) {
        if (control == w->Step(index)) {
          color = StepList::TextColor(index, s_currentStep, IsRgbiCapable());
          break;
        }
      }
    }
  }
  // Controls not matched above get the default colours.
  if (!color) return DefWindowProcA(window, message, wParam, lParam);
  SetTextColor(dc, *color);
  SetBkMode(dc, TRANSPARENT);
  // The returned brush matches the window's button-face background; it is a system brush and is
  // never deleted.
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

namespace {

LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(window);
    case WM_DESTROY:
      return OnDestroy(window);
    case WM_DRAWITEM:
      FilmStripAnimation::DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return 0;
    case WM_COPYDATA:
      return OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_KEYDOWN:
      return OnKeyDown(window, wParam, lParam);
    case WM_SYSKEYDOWN:
      return OnSysKeyDown(window, wParam, lParam);
    case WM_KEYUP:
      return OnKeyUp(wParam);
    case WM_COMMAND:
      return OnCommand(window, LOWORD(wParam), HIWORD(wParam));
    case WM_TIMER:
      return OnTimer(wParam);
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      return OnCtlColor(window, message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), wParam,
                        lParam);
    case WM_DEVICECHANGE:
      return OnDeviceChange(wParam);
    default:
      // This range test treats every value from WM_COM_EVENT to WM_FILM_MESSAGE_CHANGED as an
      // application message, so those messages must be numbered without gaps.
      if (message >= WM_COM_EVENT && message <= WM_FILM_MESSAGE_CHANGED) return OnAppMessage(message, wParam, lParam);
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // No exception may unwind into the system's message dispatch.
  try {
    return Dispatch(window, message, wParam, lParam);
  } catch (const std::exception& error) {
    Console::WriteLine("[UI] Message " + HexCode(message) + " failed: " + error.what());
  } catch (...) {
    Console::WriteLine("[UI] Message " + HexCode(message) + " failed");
  }
  // A throw during WM_CREATE also ends up returning 0 here, which lets the window's creation
  // continue.
  return 0;
}

}  // namespace PakonScan

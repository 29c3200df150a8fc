// window-probe: drives and reads back a running window program under Wine, the way an operator meets it. It reads
// one command per line from standard input and answers each with one line of JSON, so a test script keeps one
// probe process for a whole session. Commands (numbers in decimal or 0x hex):
//
//   find CLASS [TIMEOUT_MS]         wait for a top-level window of the class in another process; it becomes the
//                                   target
//   title                           the target's title
//   info                            target handle, process id, window and client size, the client area's offset
//                                   in the window (and so in a screenshot), focus, foreground
//   children                        every child: id, class, text, client rectangle, style, visible, enabled, checked
//   key VK [down|up|press] [shift] [repeat] [sys] [to=ID]
//                                   posts key messages to the target (or to its child with id ID); "shift" holds
//                                   the keyboard's Shift state while the messages are handled
//   input VK... [shift]             real keyboard input (SendInput) to the target brought to the front
//   command ID [CODE]               posts WM_COMMAND from the child with that id
//   click ID                        BM_CLICK on the child with that id (waits for the handler)
//   send MSG WPARAM LPARAM          SendMessage to the target; the result
//   post MSG WPARAM LPARAM          PostMessage to the target
//   post-to HWND MSG WPARAM LPARAM  PostMessage to another window (a dialog box of the program)
//   copydata TAG TEXT|-             WM_COPYDATA with TEXT and a NUL as payload ("-": no payload); the reply
//   copyraw TAG HEXBYTES            WM_COPYDATA with exactly these bytes
//   text ID                         one control: text, enabled, visible, checked
//   windows                         every top-level window: handle, class, process id, title, visible
//   dialogs [CLASS]                 top-level windows of the class (dialog boxes, #32770, by default) of the
//                                   target's process
//   fake-instance REPLY MS [holdlog] a window of the program's class in this process that answers the
//                                   single-instance message with REPLY and closes MS after answering 1 (other
//                                   replies: MS after it was made; 0 = never);
//                                   "holdlog" keeps the program's "events.txt" open until then
//   hold-log MS                     keeps the program's "events.txt" open for MS, with no window (an ending copy)
//   screenshot FILE.bmp             the target's window as it is on the screen, 24-bit BMP
//   close                           posts WM_CLOSE
//   wait-gone TIMEOUT_MS            waits until the target window no longer exists
//   embed-weights SRC DST CLASS     copy of program SRC at DST with forced-class orientation weights (RT_RCDATA 101)
//   logdir                          the log folder the program chooses (same rule, same user)
//   sleep MS
//   quit
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/hex_text.h"
#include "base/json_text.h"
#include "base/log_directory.h"
#include "base/log_file.h"
#include "base/path_text.h"
#include "tools/orient_weight_generator.h"

namespace {

HWND g_target = nullptr;
std::string g_class;

std::string Utf8(const std::wstring& text) { return PathToUtf8(std::filesystem::path(text)); }

std::string Quote(std::string_view text) { return "\"" + EscapeJsonText(text) + "\""; }

std::string Handle(HWND window) { return Quote(HexValue(reinterpret_cast<uintptr_t>(window))); }

// WM_GETTEXT rather than GetWindowText: across processes only the message reaches an edit control's own text.
std::string WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length)) return "";
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000, &got);
  text.resize(static_cast<size_t>(got));
  return Utf8(text);
}

std::string ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return Utf8(name);
}

long long Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 0); }

std::string Error(const std::string& message) { return "{\"ok\":false,\"error\":" + Quote(message) + "}"; }

HWND Child(int id) { return g_target ? GetDlgItem(g_target, id) : nullptr; }

struct ChildList {
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM list) {
  // Direct children only: the controls of the main window.
  ChildList* children = reinterpret_cast<ChildList*>(list);
  if (GetParent(window) == g_target) children->windows.push_back(window);
  return TRUE;
}

std::string Children() {
  ChildList list;
  EnumChildWindows(g_target, CollectChild, reinterpret_cast<LPARAM>(&list));
  std::string json = "{\"ok\":true,\"children\":[";
  bool first = true;
  for (HWND child : list.windows) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT topLeft{r.left, r.top};
    ScreenToClient(g_target, &topLeft);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
    const std::string className = ClassOf(child);
    std::string checked = "null";
    const DWORD kind = style & 0xF;
    const bool isButton = _stricmp(className.c_str(), "Button") == 0;
    if (isButton && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
                     kind == BS_AUTORADIOBUTTON || kind == BS_3STATE || kind == BS_AUTO3STATE)) {
      checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? "true" : "false";
    }
    json += std::string(first ? "" : ",") + "{\"hwnd\":" + Handle(child) +
            ",\"id\":" + std::to_string(GetDlgCtrlID(child)) + ",\"class\":" + Quote(className) +
            ",\"text\":" + Quote(WindowText(child)) + ",\"x\":" + std::to_string(topLeft.x) +
            ",\"y\":" + std::to_string(topLeft.y) + ",\"w\":" + std::to_string(r.right - r.left) +
            ",\"h\":" + std::to_string(r.bottom - r.top) + ",\"style\":" + std::to_string(style) +
            ",\"exstyle\":" + std::to_string(static_cast<DWORD>(GetWindowLongPtrW(child, GWL_EXSTYLE))) +
            ",\"visible\":" + (IsWindowVisible(child) ? "true" : "false") +
            ",\"enabled\":" + (IsWindowEnabled(child) ? "true" : "false") + ",\"checked\":" + checked + "}";
    first = false;
  }
  return json + "]}";
}

std::string Find(const std::string& className, int timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    // Never the probe's own stand-in of another copy.
    HWND window = nullptr;
    while ((window = FindWindowExA(nullptr, window, className.c_str(), nullptr)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner != GetCurrentProcessId()) break;
    }
    if (window != nullptr) {
      g_target = window;
      g_class = className;
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      return "{\"ok\":true,\"hwnd\":" + Handle(window) + ",\"pid\":" + std::to_string(process) +
             ",\"title\":" + Quote(WindowText(window)) + "}";
    }
    if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return Error("no window of class " + className);
    Sleep(50);
  }
}

// The keyboard state Shift reads while the posted key messages are handled: held down through SendInput.
void SetShift(bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = VK_SHIFT;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof input);
}

// Until the target has handled what was posted to it, as far as the probe can tell: a message sent to it is answered
// before its posted messages are taken, so one round trip answered at once says only that the window's thread is
// alive. A second one, sent a moment later, finds that thread inside the handler of a posted message it has taken
// meanwhile and is answered after it. False when the window answered neither within 25 s.
bool Settle() {
  if (!SendMessageTimeoutW(g_target, WM_NULL, 0, 0, SMTO_NORMAL, 25000, nullptr)) return false;
  Sleep(50);
  return SendMessageTimeoutW(g_target, WM_NULL, 0, 0, SMTO_NORMAL, 25000, nullptr) != 0;
}

// Until the target has taken the Shift event from its queue (seen through the joined input; 100 ms when the input
// could not be joined), at most 5 s. False when the joined input never showed it.
bool WaitForShift(bool joined, bool down) {
  if (!joined) {
    Sleep(100);
    return true;
  }
  for (int waited = 0; waited < 5000; waited += 10) {
    if (((GetKeyState(VK_SHIFT) & 0x8000) != 0) == down) return true;
    SendMessageTimeoutW(g_target, WM_NULL, 0, 0, SMTO_NORMAL, 1000, nullptr);
    Sleep(10);
  }
  return false;
}

// Shift held down for the target: brought to the front and pressed, once more if the first press went to another
// window.
bool PressShift(bool joined) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SetForegroundWindow(g_target);
    SetShift(true);
    if (WaitForShift(joined, true)) return true;
    SetShift(false);
    WaitForShift(joined, false);
  }
  return false;
}

std::string Key(const std::vector<std::string>& words) {
  if (words.size() < 2) return Error("key VK ...");
  const auto vk = static_cast<WPARAM>(Number(words[1]));
  bool down = true, up = true, shift = false, repeat = false, sys = false;
  HWND to = g_target;
  for (size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "down") up = false;
    else if (words[i] == "up") down = false;
    else if (words[i] == "press") down = up = true;
    else if (words[i] == "shift") shift = true;
    else if (words[i] == "repeat") repeat = true;
    else if (words[i] == "sys") sys = true;
    else if (words[i].rfind("to=", 0) == 0) to = Child(static_cast<int>(Number(words[i].substr(3))));
  }
  if (to == nullptr) return Error("no such window");
  // The posted key is taken before any input event still queued, so the target must have taken Shift from its queue
  // first: joined to its input for the key, this thread sees the key state the target sees.
  const DWORD targetThread = GetWindowThreadProcessId(g_target, nullptr);
  const bool joined = shift && AttachThreadInput(GetCurrentThreadId(), targetThread, TRUE);
  if (shift && !PressShift(joined)) {
    const bool front = GetForegroundWindow() == g_target;
    AttachThreadInput(GetCurrentThreadId(), targetThread, FALSE);
    // The key is not sent without its Shift: the caller learns why rather than seeing the unshifted command.
    return Error(std::string("Shift never reached the window (in front: ") + (front ? "yes" : "no") + ")");
  }
  const LPARAM downParam = 1 | (repeat ? (1 << 30) : 0) | (sys ? (1 << 29) : 0);
  const LPARAM upParam = 1 | (1 << 30) | (1u << 31);
  if (down) PostMessageW(to, sys ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, downParam);
  if (up) PostMessageW(to, WM_KEYUP, vk, upParam);
  const bool settled = Settle();
  if (shift) {
    SetShift(false);
    WaitForShift(joined, false);
  }
  if (joined) AttachThreadInput(GetCurrentThreadId(), targetThread, FALSE);
  return settled ? "{\"ok\":true}" : Error("the window answered no message within 25 s of the key");
}

std::string Input(const std::vector<std::string>& words) {
  SetForegroundWindow(g_target);
  Sleep(100);
  bool shift = false;
  std::vector<INPUT> inputs;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "shift") {
      shift = true;
      continue;
    }
    INPUT press{};
    press.type = INPUT_KEYBOARD;
    press.ki.wVk = static_cast<WORD>(Number(words[i]));
    inputs.push_back(press);
    press.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(press);
  }
  if (shift) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = VK_SHIFT;
    INPUT up = down;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.insert(inputs.begin(), down);
    inputs.push_back(up);
  }
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  Sleep(200);
  if (!Settle()) return Error("the window answered no message within 25 s of the input");
  return "{\"ok\":true,\"sent\":" + std::to_string(sent) + "}";
}

std::string CopyData(ULONG_PTR tag, const std::string& payload, bool none) {
  COPYDATASTRUCT data{};
  data.dwData = tag;
  data.cbData = none ? 0 : static_cast<DWORD>(payload.size());
  data.lpData = none ? nullptr : const_cast<char*>(payload.data());
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(g_target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 10000, &result)) {
    return Error("WM_COPYDATA timed out");
  }
  return "{\"ok\":true,\"result\":" + std::to_string(static_cast<long long>(result)) + "}";
}

std::string ControlState(int id) {
  HWND child = Child(id);
  if (child == nullptr) return Error("no such control");
  const DWORD_PTR check = SendMessageW(child, BM_GETCHECK, 0, 0);
  return "{\"ok\":true,\"text\":" + Quote(WindowText(child)) + ",\"enabled\":" +
         (IsWindowEnabled(child) ? "true" : "false") + ",\"visible\":" + (IsWindowVisible(child) ? "true" : "false") +
         ",\"check\":" + std::to_string(check) + "}";
}

// The changes of a control's text and enabled state, polled every 10 ms until the control is enabled with the text
// last or timeoutMs passes: [[text, enabled, ms since the start], ...]. Polled here rather than by the test's own calls, whose round
// trips on a busy machine can outlast a state that shows for half a second.
std::string WatchText(int id, const std::string& last, int timeoutMs) {
  HWND child = Child(id);
  if (child == nullptr) return Error("no such control");
  const DWORD start = GetTickCount();
  std::string seen;
  std::string previous;
  bool previousEnabled = false;
  bool any = false;
  for (;;) {
    const std::string text = WindowText(child);
    const bool enabled = IsWindowEnabled(child) != FALSE;
    const DWORD elapsed = GetTickCount() - start;
    if (!any || text != previous || enabled != previousEnabled) {
      seen += std::string(any ? "," : "") + "[" + Quote(text) + "," + (enabled ? "true" : "false") + "," +
              std::to_string(elapsed) + "]";
      previous = text;
      previousEnabled = enabled;
      any = true;
    }
    if ((enabled && text == last) || static_cast<int>(elapsed) >= timeoutMs) break;
    Sleep(10);
  }
  return "{\"ok\":true,\"changes\":[" + seen + "]}";
}

// The stand-in of another copy of the program, on its own thread with its own message loop.
struct FakeInstance {
  LRESULT reply = 0;
  int closeAfterMs = 0;
  std::unique_ptr<LogFile> heldLog;
};
FakeInstance* g_fake = nullptr;

LRESULT CALLBACK FakeInstanceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (g_fake->reply == 1 && data != nullptr) SetTimer(window, 1, static_cast<UINT>(g_fake->closeAfterMs), nullptr);
    return g_fake->reply;
  }
  if (message == WM_TIMER) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    g_fake->heldLog.reset();
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::string StartFakeInstance(LRESULT reply, int closeAfterMs, bool holdLog) {
  static FakeInstance fake;
  g_fake = &fake;
  fake.reply = reply;
  fake.closeAfterMs = closeAfterMs;
  if (holdLog) {
    LogDirectory::Init();
    fake.heldLog = OpenLogFile(LogDirectory::Path() + "\\events.txt");
  }
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread([ready] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = FakeInstanceProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "PakonScannerClass";
    RegisterClassA(&windowClass);
    CreateWindowExA(0, "PakonScannerClass", "fake instance", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                    GetModuleHandleA(nullptr), nullptr);
    if (g_fake->reply != 1 && g_fake->closeAfterMs > 0) {
      SetTimer(FindWindowA("PakonScannerClass", "fake instance"), 1, static_cast<UINT>(g_fake->closeAfterMs), nullptr);
    }
    SetEvent(ready);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  }).detach();
  WaitForSingleObject(ready, 10000);
  CloseHandle(ready);
  return "{\"ok\":true}";
}

// A copy of the program in its exit wait: its window is gone, but "events.txt" stays open for a while.
std::string HoldLog(int ms) {
  LogDirectory::Init();
  std::shared_ptr<LogFile> held = OpenLogFile(LogDirectory::Path() + "\\events.txt");
  std::thread([held, ms]() mutable {
    Sleep(static_cast<DWORD>(ms));
    held.reset();
  }).detach();
  return "{\"ok\":true}";
}

std::string Dialogs(const std::string& className) {
  DWORD targetProcess = 0;
  GetWindowThreadProcessId(g_target, &targetProcess);
  std::string json = "{\"ok\":true,\"dialogs\":[";
  bool first = true;
  HWND dialog = nullptr;
  while ((dialog = FindWindowExA(nullptr, dialog, className.c_str(), nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(dialog, &process);
    if (process != targetProcess) continue;
    json += std::string(first ? "" : ",") + "{\"hwnd\":" + Handle(dialog) + ",\"title\":" +
            Quote(WindowText(dialog)) + ",\"visible\":" + (IsWindowVisible(dialog) ? "true" : "false") + "}";
    first = false;
  }
  return json + "]}";
}

// Every top-level window of the probe's desktop, as EnumWindows walks them: what a lookup by class should see.
std::string TopLevelWindows() {
  std::string json = "{\"ok\":true,\"windows\":[";
  struct Walk {
    std::string* json;
    bool first;
  } walk{&json, true};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(param);
        char className[256] = {};
        GetClassNameA(window, className, sizeof className);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        *w->json += std::string(w->first ? "" : ",") + "{\"hwnd\":" + Handle(window) + ",\"class\":" +
                    Quote(className) + ",\"pid\":" + std::to_string(process) + ",\"title\":" +
                    Quote(WindowText(window)) + ",\"visible\":" + (IsWindowVisible(window) ? "true" : "false") + "}";
        w->first = false;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return json + "]}";
}

std::string Screenshot(const std::string& file) {
  SetForegroundWindow(g_target);
  RedrawWindow(g_target, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(300);
  RECT r{};
  GetWindowRect(g_target, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageBytes = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + imageBytes;
  std::string result;
  if (FILE* out = _wfopen(PathFromUtf8(file).wstring().c_str(), L"wb")) {
    fwrite(&header, sizeof header, 1, out);
    fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
    fwrite(bits, 1, imageBytes, out);
    result = fclose(out) == 0 && copied ? "{\"ok\":true,\"width\":" + std::to_string(width) +
                                              ",\"height\":" + std::to_string(height) + "}"
                                        : Error("screenshot not written");
  } else {
    result = Error("cannot create " + file);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return result;
}

std::string EmbedWeights(const std::string& source, const std::string& destination, int forcedClass) {
  const std::wstring copy = PathFromUtf8(destination).wstring();
  if (!CopyFileW(PathFromUtf8(source).wstring().c_str(), copy.c_str(), FALSE)) return Error("cannot copy");
  const std::vector<uint16_t> weights = MakeForcedClassWeights(forcedClass);
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  if (update == nullptr) return Error("BeginUpdateResource failed");
  const BOOL added = UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(101),
                                     MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<uint16_t*>(weights.data()),
                                     static_cast<DWORD>(weights.size() * sizeof(uint16_t)));
  if (!EndUpdateResourceW(update, FALSE) || !added) return Error("UpdateResource failed");
  return "{\"ok\":true}";
}

std::string Handle(const std::vector<std::string>& words) {
  const std::string& command = words[0];
  if (command == "find") return Find(words.size() > 1 ? words[1] : "", words.size() > 2 ? static_cast<int>(Number(words[2])) : 10000);
  if (command == "windows") return TopLevelWindows();
  if (command == "logdir") {
    LogDirectory::Init();
    return "{\"ok\":true,\"path\":" + Quote(LogDirectory::Path()) + ",\"source\":" + Quote(LogDirectory::Source()) + "}";
  }
  if (command == "embed-weights" && words.size() == 4) {
    return EmbedWeights(words[1], words[2], static_cast<int>(Number(words[3])));
  }
  if (command == "fake-instance" && words.size() >= 3) {
    return StartFakeInstance(static_cast<LRESULT>(Number(words[1])), static_cast<int>(Number(words[2])),
                             words.size() > 3 && words[3] == "holdlog");
  }
  if (command == "hold-log" && words.size() >= 2) return HoldLog(static_cast<int>(Number(words[1])));
  if (command == "sleep") {
    Sleep(static_cast<DWORD>(Number(words.size() > 1 ? words[1] : "0")));
    return "{\"ok\":true}";
  }
  if (command == "wait-gone") {
    const DWORD start = GetTickCount();
    const int timeout = words.size() > 1 ? static_cast<int>(Number(words[1])) : 10000;
    while (IsWindow(g_target)) {
      if (static_cast<int>(GetTickCount() - start) >= timeout) return Error("window still there");
      Sleep(50);
    }
    g_target = nullptr;
    return "{\"ok\":true}";
  }
  if (g_target == nullptr || !IsWindow(g_target)) return Error("no target window (use find)");
  if (command == "title") return "{\"ok\":true,\"title\":" + Quote(WindowText(g_target)) + "}";
  if (command == "info") {
    RECT client{};
    GetClientRect(g_target, &client);
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(g_target, &process);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(thread, &gui);
    RECT frame{};
    GetWindowRect(g_target, &frame);
    POINT origin{0, 0};
    ClientToScreen(g_target, &origin);
    return "{\"ok\":true,\"hwnd\":" + Handle(g_target) + ",\"pid\":" + std::to_string(process) +
           ",\"client_w\":" + std::to_string(client.right) + ",\"client_h\":" + std::to_string(client.bottom) +
           ",\"window_w\":" + std::to_string(frame.right - frame.left) +
           ",\"window_h\":" + std::to_string(frame.bottom - frame.top) +
           ",\"client_x\":" + std::to_string(origin.x - frame.left) +
           ",\"client_y\":" + std::to_string(origin.y - frame.top) +
           ",\"style\":" + std::to_string(static_cast<DWORD>(GetWindowLongPtrW(g_target, GWL_STYLE))) +
           ",\"focus\":" + Handle(gui.hwndFocus) + ",\"foreground\":" + Handle(GetForegroundWindow()) + "}";
  }
  if (command == "children") return Children();
  if (command == "key") return Key(words);
  if (command == "input") return Input(words);
  if (command == "command" && words.size() >= 2) {
    const int id = static_cast<int>(Number(words[1]));
    const int code = words.size() > 2 ? static_cast<int>(Number(words[2])) : 0;
    PostMessageW(g_target, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Child(id)));
    if (!Settle()) return Error("the window answered no message within 25 s of the command");
    return "{\"ok\":true}";
  }
  if (command == "click" && words.size() == 2) {
    HWND child = Child(static_cast<int>(Number(words[1])));
    if (child == nullptr) return Error("no such control");
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(child, BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &ignored);
    return "{\"ok\":true}";
  }
  if ((command == "send" || command == "post") && words.size() == 4) {
    const auto message = static_cast<UINT>(Number(words[1]));
    const auto wParam = static_cast<WPARAM>(Number(words[2]));
    const auto lParam = static_cast<LPARAM>(Number(words[3]));
    if (command == "post") {
      return PostMessageW(g_target, message, wParam, lParam) ? "{\"ok\":true}" : Error("PostMessage failed");
    }
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(g_target, message, wParam, lParam, SMTO_NORMAL, 10000, &result)) {
      return Error("SendMessage timed out");
    }
    return "{\"ok\":true,\"result\":" + std::to_string(static_cast<long long>(result)) + "}";
  }
  if (command == "copydata" && words.size() >= 2) {
    const auto tag = static_cast<ULONG_PTR>(Number(words[1]));
    if (words.size() < 3 || words[2] == "-") return CopyData(tag, "", true);
    std::string text = words[2];
    for (size_t i = 3; i < words.size(); ++i) text += " " + words[i];
    text.push_back('\0');
    return CopyData(tag, text, false);
  }
  if (command == "copyraw" && words.size() == 3) {
    std::string bytes;
    for (size_t i = 0; i + 1 < words[2].size(); i += 2) {
      bytes.push_back(static_cast<char>(std::strtol(words[2].substr(i, 2).c_str(), nullptr, 16)));
    }
    return CopyData(static_cast<ULONG_PTR>(Number(words[1])), bytes, false);
  }
  if (command == "dialogs") return Dialogs(words.size() > 1 ? words[1] : "#32770");
  if (command == "post-to" && words.size() == 5) {
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(words[1].c_str(), nullptr, 0)));
    return PostMessageW(window, static_cast<UINT>(Number(words[2])), static_cast<WPARAM>(Number(words[3])),
                        static_cast<LPARAM>(Number(words[4])))
               ? "{\"ok\":true}"
               : Error("PostMessage failed");
  }
  if (command == "text" && words.size() == 2) return ControlState(static_cast<int>(Number(words[1])));
  // watch-text ID MS LAST...: the words after MS, joined by blanks, are the text that, enabled, ends the watch.
  if (command == "watch-text" && words.size() >= 4) {
    std::string last = words[3];
    for (size_t i = 4; i < words.size(); ++i) last += " " + words[i];
    return WatchText(static_cast<int>(Number(words[1])), last, static_cast<int>(Number(words[2])));
  }
  if (command == "screenshot" && words.size() == 2) return Screenshot(words[1]);
  if (command == "close") return PostMessageW(g_target, WM_CLOSE, 0, 0) ? "{\"ok\":true}" : Error("PostMessage failed");
  return Error("unknown command: " + command);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::istringstream split(line);
    std::vector<std::string> words;
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) continue;
    if (words[0] == "quit") break;
    std::string reply;
    try {
      reply = Handle(words);
    } catch (const std::exception& error) {
      reply = Error(error.what());
    }
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

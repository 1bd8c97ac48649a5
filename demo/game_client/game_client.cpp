// A stand-in for the game client that the launcher starts, for the demo and the end-to-end
// tests. It records what it was given: its command line, its working directory and the client
// environment file "env.json" of that directory, deciphered. The record is shown in its window
// and written as UTF-8 JSON to "received.json" beside the program:
//
//   {"program": ..., "command_line": ..., "working_directory": ...,
//    "environment": <the deciphered JSON object, members in file order, or null>,
//    "environment_error": <why there is none, or null>}
//
// The same source makes both clients; DEMO_CLIENT_FILE names the program it stands for.
// With DEMO_CLIENT_EXIT_AFTER_MS=<n> in its environment it closes itself after n milliseconds,
// so a test run leaves no window behind (the launcher passes its own environment on).
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "core/env_file.h"

namespace {

constexpr wchar_t kWindowClass[] = L"DemoGameClient";
// The title joins the wide literal with DEMO_CLIENT_FILE when compiled, so that macro must expand
// to a string literal.
constexpr wchar_t kWindowTitle[] = L"Demo game client - " DEMO_CLIENT_FILE;
// windowProc checks this id, so only this timer closes the window.
constexpr UINT_PTR kExitTimer = 1;
// The edit control's child id, by which WM_SIZE finds it again through GetDlgItem.
constexpr int kEditId = 100;
// env.json is a few kilobytes; anything far larger is not one.
constexpr LONGLONG kEnvFileCap = 16 * 1024 * 1024;

// Two calls: the first, without a buffer, returns the UTF-8 byte count, and the second converts
// into a string of exactly that size. A failed count of 0 gives an empty string.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(std::size_t(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                        nullptr);
  }
  return out;
}

// The reverse of utf8, with the same two calls, giving UTF-16 for the edit control.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

// Owns one Win32 handle and closes it at scope exit. Copying is deleted so the handle is closed
// only once. Both null and INVALID_HANDLE_VALUE count as invalid, since CreateFileW reports
// failure with the latter.
class Handle {
 public:
  explicit Handle(HANDLE h) : m_h(h) {}
  ~Handle() {
    if (valid()) CloseHandle(m_h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  HANDLE get() const { return m_h; }

 private:
  HANDLE m_h;
};

std::wstring moduleDirectory(std::wstring* program) {
  // 32768 wide characters cover the longest path Windows allows. GetModuleFileNameW returns the
  // length without the terminating null, so the resize trims the buffer to the name.
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  path.resize(n);
  if (program) *program = path;
  // The separator is kept, so "C:\games\client.exe" gives "C:\games\" and callers append a file
  // name directly; a path without a separator gives an empty directory.
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring currentDirectory() {
  // The first call returns the size including the terminating null, and the second returns the
  // characters written without it, so the resize drops the null.
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  const DWORD written = GetCurrentDirectoryW(n, dir.data());
  dir.resize(written);
  return dir;
}

enum class ReadResult { Ok, Missing, Unreadable };

// Missing and Unreadable are told apart so that readEnvironment can say which happened.
ReadResult readFile(const std::wstring& path, base::Bytes& bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::Missing
                                                                          : ReadResult::Unreadable;
  }
  LARGE_INTEGER size{};
  // The cap also keeps the size within a DWORD for the ReadFile count below.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kEnvFileCap) return ReadResult::Unreadable;
  bytes.resize(std::size_t(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    // ReadFile may return fewer bytes than asked, hence the loop. Getting 0 bytes before the size
    // is reached means the file shrank; that counts as unreadable rather than looping forever.
    if (!ReadFile(file.get(), bytes.data() + done, DWORD(bytes.size() - done), &got, nullptr) ||
        got == 0) {
      return ReadResult::Unreadable;
    }
    done += got;
  }
  return ReadResult::Ok;
}

// The environment the launcher left in the working directory, or why there is none.
void readEnvironment(const std::wstring& workingDirectory, nlohmann::ordered_json& record) {
  std::wstring path = workingDirectory;
  // "C:\work" becomes "C:\work\env.json", while a root such as "C:\" already ends with a separator
  // and gets none added.
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += L"env.json";
  // Both members are set to null first, so every return leaves the record with both, placed after
  // the three members wWinMain set.
  record["environment"] = nullptr;
  record["environment_error"] = nullptr;
  base::Bytes bytes;
  switch (readFile(path, bytes)) {
    case ReadResult::Missing:
      record["environment_error"] = "no env.json in the working directory";
      return;
    case ReadResult::Unreadable:
      record["environment_error"] = "env.json cannot be read";
      return;
    case ReadResult::Ok:
      break;
  }
  const std::optional<std::string> text = core::DecipherEnvironment(bytes);
  if (!text) {
    record["environment_error"] = "env.json is not an enciphered environment file";
    return;
  }
  // The strict parser rejects raw control characters inside strings, which the file's writer may
  // leave unescaped. Without exceptions, malformed text yields a discarded value.
  auto environment =
      nlohmann::ordered_json::parse(core::EscapeControlsInStrings(*text), nullptr, false);
  if (environment.is_discarded() || !environment.is_object()) {
    record["environment_error"] = "env.json does not hold a JSON object";
    return;
  }
  record["environment"] = std::move(environment);
}

// Beside the target first, then renamed over it: a test never reads half a record.
bool writeRecord(const std::wstring& path, const std::string& text) {
  // The temporary file sits beside the target, so the final move is a rename on the same volume.
  const std::wstring temporary = path + L".tmp";
  {
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr) ||
        written != text.size()) {
      return false;
    }
  }
  // MOVEFILE_REPLACE_EXISTING lets the move replace a record left by an earlier run.
  return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The record as a player reads it: one line per value, texts without JSON quoting.
std::wstring listing(const nlohmann::ordered_json& record) {
  // Strings are shown raw. Other values are dumped compactly, with invalid UTF-8 replaced rather
  // than thrown on.
  const auto plain = [](const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Const operator[] expects each member to exist; wWinMain and readEnvironment set all five
  // before listing is called.
  std::string text = "Program:            " + plain(record["program"]) +
                     "\nCommand line:       " + plain(record["command_line"]) +
                     "\nWorking directory:  " + plain(record["working_directory"]) +
                     "\n\nEnvironment (env.json):\n";
  if (record["environment"].is_object()) {
    for (const auto& [key, value] : record["environment"].items()) {
      // The window is what screenshots show: the session token is only said to be there.
      const bool secret = key == "token" && value.is_string() && !value.get<std::string>().empty();
      text += "  " + key + " = " +
              (secret ? "(" + std::to_string(value.get<std::string>().size()) + " characters)"
                      : plain(value)) +
              "\n";
    }
  } else {
    text += "  " + plain(record["environment_error"]) + "\n";
  }
  std::wstring out;
  // The edit control breaks lines only at CR LF, so each '\n' gets a '\r' before it.
  for (const wchar_t c : wide(text)) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

// Lives on wWinMain's stack for the whole message loop; the window reaches it through
// GWLP_USERDATA. The font is owned here, not by the edit control.
struct WindowState {
  std::wstring text;
  HFONT font = nullptr;
};

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // This is null until WM_NCCREATE stores the pointer; only WM_CREATE uses it, and that message
  // arrives after WM_NCCREATE.
  auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_CREATE: {
      // The edit control starts with zero size; the WM_SIZE that follows creation stretches it
      // over the client area.
      HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", state->text.c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                      ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                                  0, 0, 0, 0, window, reinterpret_cast<HMENU>(kEditId),
                                  GetModuleHandleW(nullptr), nullptr);
      if (edit && state->font) SendMessageW(edit, WM_SETFONT, WPARAM(state->font), TRUE);
      return 0;
    }
    case WM_SIZE:
      MoveWindow(GetDlgItem(window, kEditId), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_TIMER:
      // DestroyWindow leads to WM_DESTROY, whose PostQuitMessage ends the loop in wWinMain.
      if (wParam == kExitTimer) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  std::wstring program;
  const std::wstring ownDirectory = moduleDirectory(&program);
  const std::wstring workingDirectory = currentDirectory();

  // ordered_json keeps insertion order, so received.json lists program, command line, directory,
  // environment and error in that order.
  nlohmann::ordered_json record;
  record["program"] = utf8(program);
  record["command_line"] = utf8(GetCommandLineW());
  record["working_directory"] = utf8(workingDirectory);
  readEnvironment(workingDirectory, record);
  // Two-space indent; invalid UTF-8 in a path or value is replaced instead of making dump throw.
  const std::string text = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // The record is written before any window exists, so a test finds it even if the window cannot
  // be made; the exit code says whether writing succeeded.
  const bool written = writeRecord(ownDirectory + L"received.json", text + "\n");

  WindowState state;
  state.text = listing(record);
  if (!written) state.text = L"(received.json could not be written)\r\n" + state.text;
  // A negative height asks for a character height of 14 logical units rather than a cell height.
  state.font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           FIXED_PITCH | FF_MODERN, L"Microsoft YaHei");

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 760, 560, nullptr, nullptr, instance, &state);
  if (!window) return written ? 0 : 1;

  wchar_t exitAfter[32] = {};
  // An unset variable returns 0 and starts no timer; the value is read as a decimal number of
  // milliseconds.
  if (GetEnvironmentVariableW(L"DEMO_CLIENT_EXIT_AFTER_MS", exitAfter, 32) > 0) {
    const unsigned long ms = std::wcstoul(exitAfter, nullptr, 10);
    SetTimer(window, kExitTimer, UINT(ms), nullptr);
  }
  ShowWindow(window, show);
  UpdateWindow(window);

  MSG msg;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The window is destroyed by now, so the edit control no longer uses the font.
  if (state.font) DeleteObject(state.font);
  return written ? 0 : 1;
}

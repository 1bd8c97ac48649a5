// Starts a program the way the launcher starts the game client, for the end-to-end tests of the
// demo game clients: no separate application name, the command line exactly as given, the
// working directory given. Built by the scripts with mingw (-municode), run with wine.
//
//   run_client start <working dir> <command line>
//       waits (20 s at most) for the program's top-level window, prints "window <title>",
//       asks it to close and prints "exit <code>"; exit status 0 when both happened
//   run_client describe <program>
//       prints the FileDescription of the first translation of its version resource (the
//       start-up check's reading); exit status 1 when there is none
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(std::size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

struct Search {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK findWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

int start(const std::wstring& directory, const std::wstring& commandLine) {
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.c_str(), &si, &pi)) {
    std::printf("start failed %lu\n", GetLastError());
    return 2;
  }
  Search search{pi.dwProcessId};
  for (int i = 0; i < 200 && !search.found; ++i) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    EnumWindows(findWindow, reinterpret_cast<LPARAM>(&search));
  }
  bool ok = search.found != nullptr;
  if (search.found) {
    wchar_t title[512] = {};
    GetWindowTextW(search.found, title, 512);
    std::printf("window %s\n", utf8(title).c_str());
    PostMessageW(search.found, WM_CLOSE, 0, 0);
  } else {
    std::printf("no window\n");
  }
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 3);
    WaitForSingleObject(pi.hProcess, 5000);
    ok = false;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  std::printf("exit %lu\n", code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ok && code == 0 ? 0 : 1;
}

int describe(const std::wstring& program) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) return 1;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(program.c_str(), 0, size, data.data())) return 1;
  DWORD* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(DWORD)) {
    return 1;
  }
  wchar_t query[64];
  swprintf(query, 64, L"\\StringFileInfo\\%04X%04X\\FileDescription", *translation & 0xFFFF,
           *translation >> 16);
  wchar_t* text = nullptr;
  if (!VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&text), &length) || !text)
    return 1;
  std::printf("%s\n", utf8(text).c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"start" && argc == 4) return start(argv[2], argv[3]);
  if (command == L"describe" && argc == 3) return describe(argv[2]);
  std::fprintf(stderr, "usage: run_client start <dir> <command line> | describe <program>\n");
  return 2;
}

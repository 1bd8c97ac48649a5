// The yardstick for the start-up benchmark: the least a Win32 program does to put a painted
// window on the screen, then leave through its message loop the way Login.exe's
// --exit-after-ms 0 does (a timer ends the loop after the first paint). Like Login.exe's
// --report-paint, it prints "painted <milliseconds since 1970>" when that timer fires.
//
// With --stay it shows nothing and waits until it is killed: the benchmark keeps one running so
// that Wine's desktop process lives through all runs instead of starting anew for each.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      FillRect(dc, &ps.rcPaint, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
      EndPaint(window, &ps);
      return 0;
    }
    case WM_TIMER: {
      // Reported as Login.exe --report-paint does: the window has been painted by now.
      KillTimer(window, wParam);
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      const unsigned long long ticks =
          (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
      std::printf("painted %llu\n", (ticks - 116444736000000000ULL) / 10000);
      std::fflush(stdout);
      DestroyWindow(window);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  const bool stay = commandLine && std::strstr(commandLine, "--stay");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"MinimalWindow";
  if (!RegisterClassExW(&wc)) return 1;
  HWND window = CreateWindowExW(0, L"MinimalWindow", L"minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 640, 480, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  if (!stay) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetTimer(window, 1, 0, nullptr);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

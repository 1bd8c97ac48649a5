// Measures how long a window takes to answer: every 10 ms it sends WM_NULL to the first window
// of a class with SendMessageTimeout and records the time until the call returns. Prints the
// longest answer and the count of probes when it has run for the given seconds. Answers in the
// first warm-up milliseconds after the window appeared (its start-up: skin, pictures, first
// paint, measured by the start-up benchmark) are reported apart.
//
//   message_latency <window class> <seconds> [warm-up ms]
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: message_latency <window class> <seconds> [warm-up ms]\n");
    return 2;
  }
  const DWORD duration = DWORD(std::wcstol(argv[2], nullptr, 10)) * 1000;
  const DWORD warmUp = argc == 4 ? DWORD(std::wcstol(argv[3], nullptr, 10)) : 0;
  DWORD appeared = 0;
  double longestWarmUp = 0;
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  const DWORD begin = GetTickCount();
  double longest = 0;
  long probes = 0;
  long unanswered = 0;
  while (GetTickCount() - begin < duration) {
    HWND window = FindWindowW(argv[1], nullptr);
    if (window) {
      DWORD_PTR result = 0;
      QueryPerformanceCounter(&start);
      const LRESULT answered =
          SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      QueryPerformanceCounter(&now);
      const double ms = double(now.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
      if (!appeared) appeared = GetTickCount();
      if (GetTickCount() - appeared < warmUp) {
        if (ms > longestWarmUp) longestWarmUp = ms;
      } else {
        if (!answered) ++unanswered;
        if (ms > longest) longest = ms;
        ++probes;
      }
    }
    Sleep(10);
  }
  std::printf("longest %.1f ms over %ld probes, %ld unanswered (start-up: longest %.1f ms)\n",
              longest, probes, unanswered, longestWarmUp);
  return probes > 0 ? 0 : 1;
}

// The end-to-end scripts' view into the Wine desktop. Under Wine's virtual desktop the
// launcher's windows are not X windows, so xdotool cannot find them; this program asks the
// desktop itself. Built by the scripts with mingw (-municode), run with wine.
//
//   wine_windows list                     one line per top-level window:
//                                         <visible> <left> <top> <right> <bottom> <pid>
//                                         <class>\t<title>
//   wine_windows click-button <title> <id>  clicks the button <id> (IDNO = 7 ...) of the visible
//                                         message box captioned <title>; exit 1 if none
//   wine_windows close <class>            asks the first window of that class to close
//   wine_windows state <class>            "<iconic 0|1> <visible 0|1>" of the first window of that
//                                         class; exit 1 if none
//   wine_windows restore <class>          restores it as its task-bar button would
//   wine_windows tree-items               the number of items in the visible tree views
//   wine_windows tree-row <n>             "<x> <y>" of the middle of row n of the first tree
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(std::size_t(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

BOOL CALLBACK printWindow(HWND window, LPARAM) {
  wchar_t className[257] = {};
  wchar_t title[512] = {};
  GetClassNameW(window, className, 257);
  GetWindowTextW(window, title, 512);
  RECT r{};
  GetWindowRect(window, &r);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  std::printf("%d %ld %ld %ld %ld %lu %s\t%s\n", IsWindowVisible(window) ? 1 : 0, r.left, r.top,
              r.right, r.bottom, static_cast<unsigned long>(pid), utf8(className).c_str(),
              utf8(title).c_str());
  return TRUE;
}

struct BoxSearch {
  const wchar_t* title;
  HWND found = nullptr;
};

BOOL CALLBACK findBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  wchar_t className[257] = {};
  wchar_t title[512] = {};
  GetClassNameW(window, className, 257);
  GetWindowTextW(window, title, 512);
  if (IsWindowVisible(window) && std::wcscmp(className, L"#32770") == 0 &&
      std::wcscmp(title, search->title) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK countTreeItems(HWND window, LPARAM total) {
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (std::wcscmp(cls, L"SysTreeView32") == 0 && IsWindowVisible(window))
    *reinterpret_cast<long*>(total) += long(SendMessageW(window, TVM_GETCOUNT, 0, 0));
  return TRUE;
}

BOOL CALLBACK countTreeItemsOf(HWND topLevel, LPARAM total) {
  EnumChildWindows(topLevel, countTreeItems, total);
  return TRUE;
}

BOOL CALLBACK findTree(HWND window, LPARAM found) {
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (std::wcscmp(cls, L"SysTreeView32") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

BOOL CALLBACK findTreeIn(HWND topLevel, LPARAM found) {
  EnumChildWindows(topLevel, findTree, found);
  return *reinterpret_cast<HWND*>(found) == nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"list";
  if (command == L"list") {
    EnumWindows(printWindow, 0);
    return 0;
  }
  if (command == L"tree-row" && argc == 3) {
    // The middle of a visible row of the first tree view, in desktop coordinates: rows have
    // the tree's item height, counted from its client area (no pointer crosses processes).
    HWND tree = nullptr;
    EnumWindows(findTreeIn, reinterpret_cast<LPARAM>(&tree));
    if (!tree) return 1;
    const long height = long(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0));
    POINT origin{0, 0};
    ClientToScreen(tree, &origin);
    const long row = std::wcstol(argv[2], nullptr, 10);
    std::printf("%ld %ld\n", origin.x + 40, origin.y + row * height + height / 2);
    return 0;
  }
  if (command == L"tree-items") {
    long total = 0;
    EnumWindows(countTreeItemsOf, reinterpret_cast<LPARAM>(&total));
    std::printf("%ld\n", total);
    return 0;
  }
  if (command == L"click-button" && argc == 4) {
    BoxSearch search{argv[2]};
    EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
    HWND button =
        search.found ? GetDlgItem(search.found, std::wcstol(argv[3], nullptr, 10)) : nullptr;
    if (!button) return 1;
    SendMessageW(button, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"close" && argc == 3) {
    HWND window = FindWindowW(argv[2], nullptr);
    if (!window) return 1;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"state" && argc == 3) {
    HWND window = FindWindowW(argv[2], nullptr);
    if (!window) return 1;
    std::printf("%d %d\n", IsIconic(window) ? 1 : 0, IsWindowVisible(window) ? 1 : 0);
    return 0;
  }
  if (command == L"restore" && argc == 3) {
    HWND window = FindWindowW(argv[2], nullptr);
    if (!window) return 1;
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    return 0;
  }
  std::fprintf(stderr,
               "usage: wine_windows list | tree-items | click-button <title> <id> | close <class> | "
               "state <class> | restore <class>\n");
  return 2;
}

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
//   wine_windows controls <class>         one line per child control of the first visible window
//                                         of that class: <id> <visible> <enabled> <left> <top>
//                                         <right> <bottom> <class>\t<text>; exit 1 if none
//   wine_windows items <class>            the first list or combo box of that window: its
//                                         selected index, then one line per row: <index>\t<text>
//   wine_windows press <class> <text>     clicks the button captioned <text> in that window
//   wine_windows set-text <class> <n> <text>  sets the text of its n-th edit (from 1)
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


HWND visibleWindow(const wchar_t* className) {
  for (HWND window = FindWindowExW(nullptr, nullptr, className, nullptr); window;
       window = FindWindowExW(nullptr, window, className, nullptr))
    if (IsWindowVisible(window)) return window;
  return nullptr;
}

// What the control shows now: GetWindowText of another process's edit gives only the text
// it was created with.
std::wstring textOf(HWND window) {
  wchar_t text[512] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      2000, &copied);
  return text;
}

std::wstring classOf(HWND window) {
  wchar_t cls[257] = {};
  GetClassNameW(window, cls, 257);
  return cls;
}

BOOL CALLBACK printControl(HWND control, LPARAM) {
  RECT r{};
  GetWindowRect(control, &r);
  std::printf("%d %d %d %ld %ld %ld %ld %s\t%s\n", GetDlgCtrlID(control),
              IsWindowVisible(control) ? 1 : 0, IsWindowEnabled(control) ? 1 : 0, r.left, r.top,
              r.right, r.bottom, utf8(classOf(control).c_str()).c_str(),
              utf8(textOf(control).c_str()).c_str());
  return TRUE;
}

struct ChildSearch {
  std::wstring className;  // wanted class, compared without case
  std::wstring text;       // wanted text when not empty
  int skip = 0;            // matches to pass over first
  HWND found = nullptr;
};

BOOL CALLBACK findChild(HWND control, LPARAM param) {
  auto* search = reinterpret_cast<ChildSearch*>(param);
  if (_wcsicmp(classOf(control).c_str(), search->className.c_str()) != 0) return TRUE;
  if (!search->text.empty() && textOf(control) != search->text) return TRUE;
  if (search->skip-- > 0) return TRUE;
  search->found = control;
  return FALSE;
}

HWND child(HWND window, const wchar_t* className, const wchar_t* text = L"", int skip = 0) {
  ChildSearch search{className, text, skip};
  EnumChildWindows(window, findChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The rows of a list or combo box; its messages differ only in their names.
int printItems(HWND box, bool list) {
  const UINT count = list ? LB_GETCOUNT : CB_GETCOUNT;
  const UINT selected = list ? LB_GETCURSEL : CB_GETCURSEL;
  const UINT length = list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
  const UINT get = list ? LB_GETTEXT : CB_GETLBTEXT;
  std::printf("%ld\n", long(SendMessageW(box, selected, 0, 0)));
  const long rows = long(SendMessageW(box, count, 0, 0));
  for (long i = 0; i < rows; ++i) {
    std::wstring text(std::size_t(SendMessageW(box, length, WPARAM(i), 0)) + 1, L'\0');
    SendMessageW(box, get, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
    std::printf("%ld\t%s\n", i, utf8(text.c_str()).c_str());
  }
  return 0;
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
  if (command == L"controls" && argc == 3) {
    HWND window = visibleWindow(argv[2]);
    if (!window) return 1;
    EnumChildWindows(window, printControl, 0);
    return 0;
  }
  if (command == L"items" && argc == 3) {
    HWND window = visibleWindow(argv[2]);
    if (!window) return 1;
    if (HWND box = child(window, L"ListBox")) return printItems(box, true);
    if (HWND box = child(window, L"ComboBox")) return printItems(box, false);
    return 1;
  }
  if (command == L"press" && argc == 4) {
    HWND window = visibleWindow(argv[2]);
    HWND button = window ? child(window, L"Button", argv[3]) : nullptr;
    if (!button) return 1;
    SendMessageW(button, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"set-text" && argc == 5) {
    HWND window = visibleWindow(argv[2]);
    const int n = int(std::wcstol(argv[3], nullptr, 10));
    HWND edit = window && n > 0 ? child(window, L"Edit", L"", n - 1) : nullptr;
    if (!edit) return 1;
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
    return 0;
  }
  std::fprintf(stderr,
               "usage: wine_windows list | tree-items | click-button <title> <id> | close <class> | "
               "state <class> | restore <class> | controls <class> | items <class> | "
               "press <class> <text> | set-text <class> <n> <text>\n");
  return 2;
}

// Keyboard navigation on the main window: the loop's message filters, and Tab / Shift+Tab moving
// the focus between the native controls in the skin's tab order, with Enter still swallowed.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "platform/win32/message_filter_win32.h"
#include "ui/win32/ui_backend_win32.h"
#include "ui/main_form.h"
#include "ui/splash_form.h"

namespace {

using platform::win32::addMessageFilter;
using platform::win32::MessageFilterRegistration;
using platform::win32::runMessageFilters;

TEST(Win32MessageFilters, NewestFirstConsumingStopsAndRemovedOnesStaySilent) {
  std::vector<std::string> calls;
  MSG msg{};
  MessageFilterRegistration later;
  MessageFilterRegistration first = addMessageFilter([&](MSG&) {
    calls.push_back("first");
    return false;
  });
  MessageFilterRegistration second = addMessageFilter([&](MSG& m) {
    calls.push_back("second");
    // Removing a filter that has not run yet keeps it from running for this message.
    first.reset();
    return m.message == WM_KEYDOWN;
  });
  EXPECT_FALSE(runMessageFilters(msg));
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));

  calls.clear();
  later = addMessageFilter([&](MSG&) {
    calls.push_back("later");
    return false;
  });
  msg.message = WM_KEYDOWN;
  EXPECT_TRUE(runMessageFilters(msg));
  EXPECT_EQ(calls, (std::vector<std::string>{"later", "second"}));

  calls.clear();
  {
    MessageFilterRegistration moved = std::move(second);
    EXPECT_FALSE(second);
  }
  EXPECT_FALSE(runMessageFilters(msg));
  EXPECT_EQ(calls, (std::vector<std::string>{"later"}));
}

// A main window with its backdrop, to put native controls on and type into.
struct TabNavigation {
  TabNavigation()
      : loop(platform::makeEventLoop()),
        backend(std::make_unique<platform::win32::Win32Backend>(*loop)) {}
  ~TabNavigation() {
    pressShift(false);
    backend->destroyWindows();
  }
  bool open() {
    return backend->createBackdrop(splash, "test") && backend->createMainWindow(mainForm);
  }

  ui::TControl& add(const char* className, int top, int tabOrder = -1) {
    auto control = ui::createSkinControl(className);
    control->SetBounds(10, top, 200, 24);
    control->TabOrder = tabOrder;
    ui::TControl& placed = mainForm.insertComponent(std::move(control));
    backend->controlCreated(placed);
    return placed;
  }
  // The window that takes the focus: the edit inside a password box's host.
  HWND focusWindow(const ui::TControl& c) const {
    HWND outer = static_cast<HWND>(backend->nativeWindow(c));
    return GetWindowLongPtrW(outer, GWL_STYLE) & WS_TABSTOP ? outer : GetWindow(outer, GW_CHILD);
  }
  static void pressShift(bool down) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = down ? 0x80 : 0;
    SetKeyboardState(keys);
  }
  // A key as the system queues it, through the loop the launcher runs.
  void key(WPARAM vk, bool shift = false) {
    pressShift(shift);
    HWND target = GetFocus();
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
    loop->processMessages();
    pressShift(false);
  }

  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<platform::win32::Win32Backend> backend;
  ui::TSplashForm splash;
  ui::TMainForm mainForm;
};

class TabNavigationTest : public ::testing::Test, protected TabNavigation {
 protected:
  void SetUp() override { ASSERT_TRUE(open()); }
};

// Each case on a fresh main window: the controls in the order the skin makes them, with the tab
// order the skin gives (-1: none), and where Tab, Tab, Shift+Tab, Shift+Tab take the focus from
// the first stop.
TEST(TabOrder, TabAndShiftTabFollowTheSkinsOrderElseCreationOrder) {
  struct Control {
    const char* className;
    int top, tabOrder;
  };
  const struct {
    const char* name;
    std::vector<Control> controls;
    int firstStop;                 // index into controls
    std::vector<int> focusAfter;   // index into controls, after each key
  } cases[] = {
      {"creation order",
       {{"TuIDEdit", 10, -1}, {"TuLable", 40, -1}, {"TuPWEdit", 70, -1},
        {"TuMemoryPwCheckBox", 100, -1}},
       0,
       {2, 3, 2, 0}},
      {"skin tab order",
       {{"TuMemoryPwCheckBox", 100, 2}, {"TuPWEdit", 70, 1}, {"TuIDEdit", 10, 0}},
       2,
       {1, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TabNavigation shell;
    ASSERT_TRUE(shell.open());
    std::vector<ui::TControl*> made;
    for (const Control& control : c.controls)
      made.push_back(&shell.add(control.className, control.top, control.tabOrder));
    shell.backend->showForms();
    SetFocus(shell.focusWindow(*made[std::size_t(c.firstStop)]));
    ASSERT_EQ(GetFocus(), shell.focusWindow(*made[std::size_t(c.firstStop)]));
    for (std::size_t i = 0; i < c.focusAfter.size(); ++i) {
      shell.key(VK_TAB, i >= 2);
      EXPECT_EQ(GetFocus(), shell.focusWindow(*made[std::size_t(c.focusAfter[i])])) << "key " << i;
    }
    // No tab character went into an edit on the way.
    for (ui::TControl* control : made) EXPECT_EQ(control->Text(), "") << control->ClassName();
  }
}

TEST_F(TabNavigationTest, ArrowKeysMoveTheCaretNotTheFocus) {
  for (const char* cls : {"TuIDEdit", "TuPWEdit"}) {
    SCOPED_TRACE(cls);
    ui::TControl& edit = add(cls, 10);
    add("TuMemoryPwCheckBox", 40);
    backend->showForms();
    edit.SetText("abc");
    HWND w = focusWindow(edit);
    SetFocus(w);
    SendMessageW(w, EM_SETSEL, 3, 3);
    key(VK_LEFT);
    key(VK_LEFT);
    EXPECT_EQ(GetFocus(), w);
    DWORD start = 0, end = 0;
    SendMessageW(w, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    key(VK_DOWN);  // one line: nowhere to go, and no other control takes the focus
    EXPECT_EQ(GetFocus(), w);
  }
}

TEST_F(TabNavigationTest, EnterStaysInTheEditAndAddsNothing) {
  for (const char* cls : {"TuIDEdit", "TuPWEdit"}) {
    SCOPED_TRACE(cls);
    ui::TControl& edit = add(cls, 10);
    add("TuMemoryPwCheckBox", 40);
    backend->showForms();
    edit.SetText("abc");
    HWND w = focusWindow(edit);
    SetFocus(w);
    SendMessageW(w, EM_SETSEL, 3, 3);
    PostMessageW(w, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(w, WM_CHAR, VK_RETURN, 1);
    PostMessageW(w, WM_KEYUP, VK_RETURN, 0xC0000001);
    loop->processMessages();
    EXPECT_EQ(GetFocus(), w);
    EXPECT_EQ(edit.Text(), "abc");
  }
}

}  // namespace

// The server tree shown by a real tree view under Wine, driven by the server selection as the
// launcher wires it: the window opens the groups that were filled, scrolls to the remembered
// group, and the mouse selects, connects and fills groups through the model.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/shared_state.h"
#include "platform/factory.h"
#include "servers/server_info.h"
#include "servers/server_selection.h"
#include "ui/main_form.h"
#include "ui/splash_form.h"
#include "ui/win32/ui_backend_win32.h"

namespace {

constexpr int kGroups = 20;
constexpr int kServersPerGroup = 3;

// Groups 区0 to 区19 of three servers each (server s of group g: id g * 10 + s, name "服g-s");
// the last server of group 1 is under maintenance and group 2's are not open yet (state 5, left
// out when a group is filled on demand).
std::string serverList() {
  std::string groups, servers;
  for (int g = 0; g < kGroups; ++g) {
    if (g) groups += ",";
    groups += R"({"tag":)" + std::to_string(g + 1) + R"(,"name":"区)" + std::to_string(g) + "\"}";
    for (int s = 1; s <= kServersPerGroup; ++s) {
      const char* state = g == 2 ? "5" : g == 1 && s == 3 ? "4" : "2";
      if (!servers.empty()) servers += ",";
      servers += R"({"tag":)" + std::to_string(g + 1) +
                 R"(,"mainsrvid":)" + std::to_string(g * 10 + s) + R"(,"srvid":")" +
                 std::to_string(g * 10 + s) + R"(","srvname":"服)" + std::to_string(g) + "-" +
                 std::to_string(s) + R"(","state":")" + state + "\"}";
    }
  }
  // Servers not open yet are listed for whitelisted players only.
  return R"({"srvRoot":"r","whitelist":["127.0.0.1"],"serverGroup":[)" + groups +
         R"(],"serverData":[)" + servers + "]}";
}

class TreePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(info.LoadServerListFromJSONString(serverList()));
    loop = platform::makeEventLoop();
    backend = std::make_unique<platform::win32::Win32Backend>(*loop);
    ASSERT_TRUE(backend->createBackdrop(splash, "test"));
    ASSERT_TRUE(backend->createMainWindow(mainForm));
    // Room for about eight rows, far fewer than the tree has.
    tree.SetBounds(0, 0, 220, 150);
    backend->controlCreated(tree);
    w = static_cast<HWND>(backend->nativeWindow(tree));
    ASSERT_NE(w, nullptr);

    // Wired as the application wires its tree.
    tree.OnChanging = [this](ui::TuTreeView&, ui::TTreeNode*) {
      ++changingAsked;
      return selection.TreeChanging();
    };
    tree.OnMouseDown = [this](ui::TControl&, const ui::MouseEvent& e) {
      selection.TreeMouseDown(e);
    };
    tree.OnDblClick = [this](ui::TControl&) { selection.TreeDbclick(); };
    tree.OnAdvancedCustomDrawItem = [this](const ui::TuTreeView&, const ui::TTreeNode& node,
                                           bool selected) {
      return selection.TreeAdvancedCustomDrawItem(node, selected);
    };
    selection.ConnectServer = [this](ui::TTreeNode& node) { connected.push_back(node.Text); };
  }
  void TearDown() override { backend->destroyWindows(); }

  HTREEITEM itemOf(const ui::TTreeNode& node) const {
    for (HTREEITEM group = TreeView_GetRoot(w); group; group = TreeView_GetNextSibling(w, group)) {
      if (nodeOf(group) == &node) return group;
      for (HTREEITEM s = TreeView_GetChild(w, group); s; s = TreeView_GetNextSibling(w, s))
        if (nodeOf(s) == &node) return s;
    }
    return nullptr;
  }
  const ui::TTreeNode* nodeOf(HTREEITEM item) const {
    TVITEMW data{};
    data.mask = TVIF_HANDLE | TVIF_PARAM;
    data.hItem = item;
    if (!item || !TreeView_GetItem(w, &data)) return nullptr;
    return reinterpret_cast<const ui::TTreeNode*>(data.lParam);
  }
  bool shownOpen(const ui::TTreeNode& node) const {
    return (TreeView_GetItemState(w, itemOf(node), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
  }
  // The rectangle of a node's text, or an empty one while it is scrolled away or hidden.
  RECT textRect(const ui::TTreeNode& node) const {
    RECT r{};
    HTREEITEM item = itemOf(node);
    if (!item || !TreeView_GetItemRect(w, item, &r, TRUE)) return RECT{};
    return r;
  }
  static POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // The tree waits for the button to come up (or for a drag) before it selects: the release is
  // queued first, as a quick click leaves it.
  void click(const ui::TTreeNode& node) {
    const POINT p = centre(textRect(node));
    PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    pump();
  }
  void doubleClick(const ui::TTreeNode& node) {
    click(node);
    const POINT p = centre(textRect(node));
    SendMessageW(w, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    pump();
  }
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  ui::TTreeNode& group(int g) { return *tree.Items[std::size_t(g)]; }
  std::string lastPrinted() const { return printed.empty() ? std::string() : printed.back(); }

  core::SharedState state;
  servers::TServerInfo info{state, [] { return std::string("127.0.0.1"); }};
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<platform::win32::Win32Backend> backend;
  ui::TSplashForm splash;
  ui::TMainForm mainForm;
  ui::TuTreeView& tree = mainForm.insertComponent(std::make_unique<ui::TuTreeView>());
  HWND w = nullptr;

  ui::TuTreeView* treePtr = &tree;
  ui::TuComboboxBase* none = nullptr;
  ui::TuMemoryPwCheckBox* noCheck = nullptr;
  ui::TuSwitch* noSwitch = nullptr;
  std::string IDentifyConnect;
  bool FAtCheckVer = false;
  servers::ServerSelection selection{
      info, state, {treePtr, none, none, noCheck, noSwitch, IDentifyConnect, FAtCheckVer},
      {[this](servers::StatusKind, const std::string& t) { printed.push_back(t); }}};

  int changingAsked = 0;
  std::vector<std::string> printed;
  std::vector<std::string> connected;
};

TEST_F(TreePeer, LoadOpensTheFilledGroupsAndScrollsToTheRememberedServer) {
  state.CurGroupIndex = 7;
  state.CurServerId = 72;
  selection.LoadServerTree();

  ASSERT_EQ(tree.Items.size(), std::size_t(kGroups));
  EXPECT_EQ(TreeView_GetCount(w), unsigned(kGroups + 2 * kServersPerGroup));
  for (int g = 0; g < kGroups; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(shownOpen(group(g)), g == 0 || g == 7);
  }
  // Group 7 at the top, its second server selected, all without asking the changing handler.
  EXPECT_EQ(nodeOf(TreeView_GetFirstVisible(w)), &group(7));
  ASSERT_EQ(tree.Selected, group(7).Children[1].get());
  EXPECT_EQ(nodeOf(TreeView_GetSelection(w)), tree.Selected);
  EXPECT_EQ(changingAsked, 0);

  // Later updates leave the user's own scrolling alone; new requests are carried out.
  TreeView_SelectSetFirstVisible(w, itemOf(group(0)));
  tree.Expand(group(0));
  EXPECT_EQ(nodeOf(TreeView_GetFirstVisible(w)), &group(0));
  tree.SetSelected(group(0).Children[2].get());
  EXPECT_EQ(nodeOf(TreeView_GetSelection(w)), group(0).Children[2].get());
  EXPECT_EQ(changingAsked, 0);
  tree.SetTopItem(&group(3));
  EXPECT_EQ(nodeOf(TreeView_GetFirstVisible(w)), &group(3));
}

// Chinese names must reach the window as the UTF-16 they are, not as their bytes.
TEST_F(TreePeer, ItemsShowTheModelsTextExactly) {
  selection.LoadServerTree();
  for (const ui::TTreeNode* node : {&group(0), group(0).Children[1].get(), &group(5)}) {
    wchar_t text[64] = {};
    TVITEMW data{};
    data.mask = TVIF_HANDLE | TVIF_TEXT;
    data.hItem = itemOf(*node);
    data.pszText = text;
    data.cchTextMax = 64;
    ASSERT_TRUE(SendMessageW(w, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)));
    EXPECT_EQ(base::utf16ToUtf8(reinterpret_cast<const char16_t*>(text)), node->Text);
  }
}

TEST_F(TreePeer, HitTestFindsTheNodeUnderThePoint) {
  selection.LoadServerTree();
  ASSERT_TRUE(tree.GetNodeAt);
  for (const ui::TTreeNode* node :
       {&group(0), group(0).Children[0].get(), group(0).Children[2].get(), &group(3)}) {
    SCOPED_TRACE(node->Text);
    const RECT r = textRect(*node);
    ASSERT_LT(r.top, r.bottom);
    EXPECT_EQ(tree.GetNodeAt(centre(r).x, centre(r).y), node);
    EXPECT_EQ(tree.GetNodeAt(r.left + 1, r.top + 1), node);
    // Right of the text is still the node's row.
    EXPECT_EQ(tree.GetNodeAt(r.right + 20, centre(r).y), node);
  }
  EXPECT_EQ(tree.GetNodeAt(5, 500), nullptr);
  EXPECT_EQ(tree.GetNodeAt(-5, 5), nullptr);
}

TEST_F(TreePeer, ClickSelectsAServerThroughTheModelAndConnectsIt) {
  selection.LoadServerTree();
  ASSERT_EQ(tree.Selected, group(0).Children[0].get());

  click(*group(0).Children[1]);
  EXPECT_EQ(changingAsked, 1);
  EXPECT_EQ(tree.Selected, group(0).Children[1].get());
  EXPECT_EQ(nodeOf(TreeView_GetSelection(w)), tree.Selected);
  EXPECT_EQ(connected, std::vector<std::string>{"服0-2-畅通"});
  EXPECT_EQ(lastPrinted(), "请选择服务器...");

  // A group not filled yet only asks for a double-click.
  click(group(3));
  EXPECT_EQ(tree.Selected, &group(3));
  EXPECT_EQ(lastPrinted(), "请双击展开服务器...");
  EXPECT_EQ(connected.size(), 1u);

  // While the start-up checks run the click changes nothing and connects nothing new.
  click(*group(0).Children[2]);
  FAtCheckVer = true;
  click(*group(0).Children[0]);
  EXPECT_EQ(tree.Selected, group(0).Children[2].get());
  EXPECT_EQ(nodeOf(TreeView_GetSelection(w)), tree.Selected);
  EXPECT_EQ(connected, (std::vector<std::string>{"服0-2-畅通", "服0-3-畅通"}));
}

TEST_F(TreePeer, DoubleClickFillsAGroupAndShowsItOpen) {
  selection.LoadServerTree();
  ASSERT_TRUE(group(1).Children.empty());

  doubleClick(group(1));
  // The servers under maintenance keep their place; the group stays open after the system's
  // own double-click handling.
  ASSERT_EQ(group(1).Children.size(), std::size_t(kServersPerGroup));
  EXPECT_EQ(TreeView_GetCount(w), unsigned(kGroups + 2 * kServersPerGroup));
  EXPECT_TRUE(group(1).Expanded);
  EXPECT_TRUE(shownOpen(group(1)));
  EXPECT_EQ(nodeOf(TreeView_GetChild(w, itemOf(group(1)))), group(1).Children[0].get());
  EXPECT_LT(textRect(*group(1).Children[2]).top, textRect(*group(1).Children[2]).bottom);

  // A filled group opens and closes as usual, and the model hears of it.
  doubleClick(group(1));
  EXPECT_FALSE(shownOpen(group(1)));
  EXPECT_FALSE(group(1).Expanded);

  // A group whose servers are all not open yet stays empty and loses the selection.
  doubleClick(group(2));
  EXPECT_TRUE(group(2).Children.empty());
  EXPECT_EQ(tree.Selected, nullptr);
  EXPECT_EQ(TreeView_GetSelection(w), nullptr);
  EXPECT_EQ(lastPrinted(), "该区暂无服务器,请切换！");

  // The program opens it again.
  tree.Expand(group(1));
  EXPECT_TRUE(shownOpen(group(1)));
}

// The colours (0xRRGGBB) the tree paints itself with inside a rectangle of its client area.
std::vector<std::uint32_t> pixelsOf(HWND w, const RECT& r) {
  RECT client{};
  GetClientRect(w, &client);
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof bmi.bmiHeader, client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  SendMessageW(w, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  GdiFlush();
  std::vector<std::uint32_t> out;
  const auto* px = static_cast<const std::uint32_t*>(bits);
  for (int y = std::max(r.top, 0L); y < std::min(r.bottom, client.bottom); ++y)
    for (int x = std::max(r.left, 0L); x < std::min(r.right, client.right); ++x)
      out.push_back(px[y * client.right + x] & 0xFFFFFFu);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
  return out;
}

bool contains(const std::vector<std::uint32_t>& pixels, std::uint32_t colour) {
  return std::find(pixels.begin(), pixels.end(), colour) != pixels.end();
}

// Text is smoothed into its background, and thin strokes never reach the full colour: a pixel
// of a full colour's hue at three quarters of its strength or more counts.
bool containsShadeOf(const std::vector<std::uint32_t>& pixels, std::uint32_t fullColour) {
  return std::any_of(pixels.begin(), pixels.end(), [fullColour](std::uint32_t p) {
    for (int shift : {0, 8, 16}) {
      const std::uint32_t want = (fullColour >> shift) & 0xFF, got = (p >> shift) & 0xFF;
      if (want == 0 ? got != 0 : got < 0xC0) return false;
    }
    return true;
  });
}

TEST_F(TreePeer, GroupsAndServersKeepTheirColours) {
  constexpr std::uint32_t kYellow = 0xFFFF00, kGreen = 0x00FF00, kRed = 0xFF0000;
  tree.Color = {0, 0, 0};
  tree.SetFontColor({255, 255, 255});
  selection.LoadServerTree();
  ASSERT_EQ(tree.Selected, group(0).Children[0].get());
  struct Case {
    const ui::TTreeNode* node;
    std::uint32_t text;
    bool redBackground;
  };
  for (const Case& c : {Case{&group(1), kYellow, false}, Case{group(0).Children[1].get(), kGreen, false},
                        Case{group(0).Children[0].get(), kGreen, true}}) {
    SCOPED_TRACE(c.node->Text);
    const std::vector<std::uint32_t> pixels = pixelsOf(w, textRect(*c.node));
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(containsShadeOf(pixels, c.text));
    EXPECT_EQ(contains(pixels, kRed), c.redBackground);
  }
}

}  // namespace

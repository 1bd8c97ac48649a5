// The peer of the server tree.
#include "ui/win32/ui_control_peers_win32.h"

#include <windowsx.h>

#include <map>

#include "base/trace.h"

namespace platform::win32 {

namespace {

class TreePeer final : public ControlPeer {
 public:
  TreePeer(Win32Backend::Shared& shared, ui::TuTreeView& tree)
      : ControlPeer(shared, tree), m_tree(tree) {}
  // The model outlives its peer (the backend drops the peer before the control goes, and
  // closes all windows before the model goes): it must not keep asking this one.
  ~TreePeer() override { m_tree.GetNodeAt = {}; }

  bool create(HWND parent, int id) override {
    m_id = id;
    m_hwnd =
        CreateWindowExW(0, WC_TREEVIEWW, L"",
                        WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                            TVS_LINESATROOT | TVS_SHOWSELALWAYS | visibility(m_tree),
                        m_tree.Left, m_tree.Top, m_tree.Width, m_tree.Height, parent, idMenu(id),
                        GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    Subclass::attach(m_hwnd, *this, &TreePeer::subclassProc);
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    applyColors();
    rebuild();
    m_tree.GetNodeAt = [this](int x, int y) { return nodeAt(x, y); };
    return true;
  }

  void update(ui::Change what) override {
    switch (what) {
      case ui::Change::Items:
        rebuild();
        return;
      case ui::Change::State:
        showModelState(true);
        return;
      case ui::Change::Color:
      case ui::Change::Font:
        ControlPeer::update(what);
        m_boldFont.reset();
        applyColors();
        return;
      default:
        ControlPeer::update(what);
        return;
    }
  }

  bool onNotify(NMHDR& header, LRESULT& result) override {
    switch (header.code) {
      case TVN_SELCHANGINGW: {
        if (m_syncing) {
          result = FALSE;
          return true;
        }
        const auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        auto* node = reinterpret_cast<ui::TTreeNode*>(change.itemNew.lParam);
        m_syncing = true;
        m_tree.Select(node);
        m_syncing = false;
        result = m_tree.Selected == node ? FALSE : TRUE;  // TRUE keeps the old selection
        return true;
      }
      case TVN_ITEMEXPANDEDW: {
        // The user opened or closed a node (or the tree did so to show a selection): the
        // model keeps what is shown, so that the next update does not undo it.
        const auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        if (ui::TTreeNode* node = nodeOf(change.itemNew.hItem))
          node->Expanded = isExpanded(change.itemNew.hItem);
        result = 0;
        return true;
      }
      case NM_DBLCLK: {
        const unsigned before = m_expansionsShown;
        if (m_tree.OnDblClick) m_tree.OnDblClick(m_tree);
        // After this the tree toggles the double-clicked node: a group the handler has just
        // filled and expanded would close again at once. Whatever the handler expanded stays.
        result = m_expansionsShown != before ? TRUE : FALSE;
        return true;
      }
      case NM_CUSTOMDRAW:
        result = customDraw(reinterpret_cast<NMTVCUSTOMDRAW&>(header));
        return true;
      default:
        return false;
    }
  }

 private:
  void applyColors() {
    TreeView_SetBkColor(m_hwnd, colorRef(m_tree.Color));
    TreeView_SetTextColor(m_hwnd, colorRef(m_tree.Font().Color));
  }

  // Adds the model's nodes the window does not show yet. The model only appends nodes or
  // clears the whole tree, so a server list of thousands of nodes costs one insertion each
  // instead of a rebuild per added node. Returns the number of model nodes.
  std::size_t insertMissing(HTREEITEM parent,
                            const std::vector<std::unique_ptr<ui::TTreeNode>>& nodes) {
    std::size_t count = 0;
    for (const auto& node : nodes) {
      HTREEITEM handle;
      const auto known = m_items.find(node.get());
      if (known != m_items.end()) {
        handle = known->second;
      } else {
        std::wstring text = widen(node->Text);
        TVINSERTSTRUCTW item{};
        item.hParent = parent;
        item.hInsertAfter = TVI_LAST;
        item.item.mask = TVIF_TEXT | TVIF_PARAM;
        item.item.pszText = text.data();
        item.item.lParam = reinterpret_cast<LPARAM>(node.get());
        // The W message by name: the macro picks the ANSI one in a build without UNICODE,
        // which would read the UTF-16 text as bytes.
        handle = reinterpret_cast<HTREEITEM>(
            SendMessageW(m_hwnd, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        m_items[node.get()] = handle;
      }
      const std::size_t shownBefore = m_items.size();
      count += 1 + insertMissing(handle, node->Children);
      // A node the model expanded before it had children opens once they are there.
      if (node->Expanded && m_items.size() != shownBefore && !isExpanded(handle)) {
        TreeView_Expand(m_hwnd, handle, TVE_EXPAND);
        ++m_expansionsShown;
      }
    }
    return count;
  }

  void rebuild() {
    m_syncing = true;
    if (m_tree.Items.empty() && !m_items.empty()) {
      TreeView_DeleteAllItems(m_hwnd);
      m_items.clear();
      m_shownTop = nullptr;
    }
    if (insertMissing(TVI_ROOT, m_tree.Items) != m_items.size()) {
      // Nodes went away some other way: show the model afresh.
      SendMessageW(m_hwnd, WM_SETREDRAW, FALSE, 0);
      TreeView_DeleteAllItems(m_hwnd);
      m_items.clear();
      m_shownTop = nullptr;
      insertMissing(TVI_ROOT, m_tree.Items);
      SendMessageW(m_hwnd, WM_SETREDRAW, TRUE, 0);
      InvalidateRect(m_hwnd, nullptr, TRUE);
    }
    m_syncing = false;
    // New nodes were expanded as they came; a walk over every node per added node would make
    // a long server list slow to fill.
    showModelState(false);
  }

  HTREEITEM itemOf(const ui::TTreeNode* node) const {
    const auto it = m_items.find(node);
    return it == m_items.end() ? nullptr : it->second;
  }

  // The model node an item shows, or null for an item of nodes the model has dropped.
  ui::TTreeNode* nodeOf(HTREEITEM item) const {
    if (!item) return nullptr;
    TVITEMW data{};
    data.mask = TVIF_HANDLE | TVIF_PARAM;
    data.hItem = item;
    if (!SendMessageW(m_hwnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data))) return nullptr;
    auto* node = reinterpret_cast<ui::TTreeNode*>(data.lParam);
    return m_items.count(node) ? node : nullptr;
  }

  bool isExpanded(HTREEITEM item) const {
    return (TreeView_GetItemState(m_hwnd, item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
  }

  // Any point of a node's row counts, its indent and the blank right of its text too.
  ui::TTreeNode* nodeAt(int x, int y) const {
    if (!m_hwnd || !IsWindow(m_hwnd)) return nullptr;
    TVHITTESTINFO hit{};
    hit.pt = {x, y};
    return nodeOf(TreeView_HitTest(m_hwnd, &hit));
  }

  // What the program asked for, carried out without asking the model's changing handler:
  // expansion, the selection (the tree may open its parents to show it), and the node
  // scrolled to the top, which is done once per request so that later updates leave the
  // user's own scrolling alone.
  void showModelState(bool expansion) {
    if (m_syncing) return;  // the user's own selection, being reported to the model
    m_syncing = true;
    if (expansion) showExpansion(m_tree.Items);
    HTREEITEM selected = itemOf(m_tree.Selected);
    // Selecting again would scroll the selection into view on every update.
    if (TreeView_GetSelection(m_hwnd) != selected) {
      TreeView_SelectItem(m_hwnd, selected);
      adoptShownExpansion(m_tree.Selected);
    }
    if (m_tree.TopItem != m_shownTop) {
      m_shownTop = m_tree.TopItem;
      if (HTREEITEM top = itemOf(m_shownTop)) {
        TreeView_SelectSetFirstVisible(m_hwnd, top);
        adoptShownExpansion(m_tree.TopItem);
      }
    }
    m_syncing = false;
  }

  void showExpansion(const std::vector<std::unique_ptr<ui::TTreeNode>>& nodes) {
    for (const auto& node : nodes) {
      if (node->Children.empty()) continue;  // servers: the bulk of the tree
      HTREEITEM item = itemOf(node.get());
      if (!item) continue;
      if (isExpanded(item) != node->Expanded) {
        TreeView_Expand(m_hwnd, item, node->Expanded ? TVE_EXPAND : TVE_COLLAPSE);
        ++m_expansionsShown;
      }
      showExpansion(node->Children);
    }
  }

  // The tree opens the parents of a node it is asked to show; the model learns of it.
  void adoptShownExpansion(ui::TTreeNode* node) {
    for (ui::TTreeNode* p = node ? node->Parent : nullptr; p; p = p->Parent)
      if (HTREEITEM item = itemOf(p)) p->Expanded = isExpanded(item);
  }

  // Group nodes yellow, server nodes green when active and red when not, the selected one bold
  // on red. The application may decide per node; by default every server counts as active.
  LRESULT customDraw(NMTVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
      case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
      case CDDS_ITEMPREPAINT: {
        const auto* node = reinterpret_cast<const ui::TTreeNode*>(draw.nmcd.lItemlParam);
        if (!node) return CDRF_DODEFAULT;
        const bool selected = (draw.nmcd.uItemState & CDIS_SELECTED) != 0;
        ui::TTreeNodeStyle style;
        if (m_tree.OnAdvancedCustomDrawItem) {
          style = m_tree.OnAdvancedCustomDrawItem(m_tree, *node, selected);
        } else if (node->Level() <= 1) {
          style.FontColor = node->Level() == 0 ? ui::TColor{255, 255, 0} : ui::TColor{0, 255, 0};
          if (selected) {
            style.Bold = true;
            style.Background = ui::TColor{255, 0, 0};
          }
        }
        if (style.FontColor) draw.clrText = colorRef(*style.FontColor);
        if (style.Background)
          draw.clrTextBk = colorRef(*style.Background);
        else if (selected)
          draw.clrTextBk = colorRef(m_tree.Color);
        if (!style.Bold) return CDRF_NEWFONT;
        if (!m_boldFont) {
          ui::TFont bold = m_tree.Font();
          bold.Bold = true;
          LOGFONTW lf{};
          GetObjectW(m_shared.fonts.get(bold), sizeof lf, &lf);
          m_boldFont.reset(CreateFontIndirectW(&lf));
        }
        SelectObject(draw.nmcd.hdc, m_boldFont.get());
        return CDRF_NEWFONT;
      }
      default:
        return CDRF_DODEFAULT;
    }
  }

  // The tree's own handling of a button press comes first: it selects the clicked node (the
  // model's changing handler deciding), so the model's mouse-down handler sees the selection
  // the click made and can connect to the server just clicked.
  static LRESULT subclassProc(ControlPeer& self, HWND window, UINT message, WPARAM wParam,
                              LPARAM lParam, bool& handled) {
    if (message != WM_LBUTTONDOWN && message != WM_RBUTTONDOWN) return 0;
    ui::TuTreeView& tree = static_cast<TreePeer&>(self).m_tree;
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    handled = true;
    try {
      tree.MouseDown({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), message == WM_LBUTTONDOWN});
    } catch (...) {
      base::reportCurrentFailure("tree");
    }
    return result;
  }

  ui::TuTreeView& m_tree;
  std::map<const ui::TTreeNode*, HTREEITEM> m_items;
  UniqueGdiObject<HFONT> m_boldFont;
  const ui::TTreeNode* m_shownTop = nullptr;  // the last top node asked for and carried out
  unsigned m_expansionsShown = 0;  // counts the expansions the model made the window do
  bool m_syncing = false;
};

}  // namespace

std::unique_ptr<ControlPeer> makeTreePeer(Win32Backend::Shared& shared, ui::TuTreeView& tree) {
  return std::make_unique<TreePeer>(shared, tree);
}

}  // namespace platform::win32

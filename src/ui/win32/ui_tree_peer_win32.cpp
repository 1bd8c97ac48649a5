// The peer of the server tree.
#include "ui/win32/ui_control_peers_win32.h"

#include <windowsx.h>

#include <map>

namespace platform::win32 {

namespace {

class TreePeer final : public ControlPeer {
 public:
  TreePeer(Win32Backend::Shared& shared, ui::TuTreeView& tree)
      : ControlPeer(shared, tree), m_tree(tree) {}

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
    return true;
  }

  void update(ui::Change what) override {
    switch (what) {
      case ui::Change::Items:
        rebuild();
        return;
      case ui::Change::State:
        selectModelNode();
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
      case NM_DBLCLK:
        if (m_tree.OnDblClick) m_tree.OnDblClick(m_tree);
        result = 0;
        return true;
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
        handle = TreeView_InsertItem(m_hwnd, &item);
        m_items[node.get()] = handle;
      }
      count += 1 + insertMissing(handle, node->Children);
    }
    return count;
  }

  void rebuild() {
    m_syncing = true;
    if (m_tree.Items.empty() && !m_items.empty()) {
      TreeView_DeleteAllItems(m_hwnd);
      m_items.clear();
    }
    if (insertMissing(TVI_ROOT, m_tree.Items) != m_items.size()) {
      // Nodes went away some other way: show the model afresh.
      SendMessageW(m_hwnd, WM_SETREDRAW, FALSE, 0);
      TreeView_DeleteAllItems(m_hwnd);
      m_items.clear();
      insertMissing(TVI_ROOT, m_tree.Items);
      SendMessageW(m_hwnd, WM_SETREDRAW, TRUE, 0);
      InvalidateRect(m_hwnd, nullptr, TRUE);
    }
    m_syncing = false;
    selectModelNode();
  }

  void selectModelNode() {
    if (m_syncing) return;  // the user's own selection, being reported to the model
    const auto it = m_items.find(m_tree.Selected);
    m_syncing = true;
    TreeView_SelectItem(m_hwnd, it == m_items.end() ? nullptr : it->second);
    m_syncing = false;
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

  static LRESULT subclassProc(ControlPeer& self, HWND, UINT message, WPARAM, LPARAM lParam, bool&) {
    auto& peer = static_cast<TreePeer&>(self);
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN)
      peer.m_tree.MouseDown(
          {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), message == WM_LBUTTONDOWN});
    return 0;
  }

  ui::TuTreeView& m_tree;
  std::map<const ui::TTreeNode*, HTREEITEM> m_items;
  UniqueGdiObject<HFONT> m_boldFont;
  bool m_syncing = false;
};

}  // namespace

std::unique_ptr<ControlPeer> makeTreePeer(Win32Backend::Shared& shared, ui::TuTreeView& tree) {
  return std::make_unique<TreePeer>(shared, tree);
}

}  // namespace platform::win32

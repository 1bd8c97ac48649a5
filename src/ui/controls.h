#pragma once
// The launcher's control model: components owned by a form, controls with geometry, text,
// font and events, and the skinned control classes a skin may contain. The model holds state
// and behaviour only; a Backend (real windows on Windows, a headless recorder in tests) shows
// it. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "ui/skin_classes.h"

namespace ui {

struct TColor {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TColor&) const = default;
};
inline constexpr TColor clBlack{0, 0, 0};
inline constexpr TColor clWhite{255, 255, 255};
inline constexpr TColor clSilver{192, 192, 192};
inline constexpr TColor clBtnFace{240, 240, 240};
// The grey the account box's hint text is drawn in.
inline constexpr TColor kHintColor{208, 204, 194};

struct TFont {
  std::string Name = "Tahoma";
  int Size = 8;
  TColor Color = clBlack;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool operator==(const TFont&) const = default;
};

// A picture as skins carry it: the picture class ("TPngImage", "TJPEGImage", "TGIFImage",
// "TBitmap") and the file's bytes. The backend decodes it.
struct TPicture {
  std::string ClassName;
  base::Bytes Data;
  bool empty() const { return Data.empty(); }
};

class TControl;
class TComponent;
class IuApplication;
class Backend;

// What changed on a control, so the backend can update only that part of its peer.
enum class Change { Bounds, Visible, Enabled, Text, Font, Color, Items, State, Picture, Hint };

class TComponent {
 public:
  explicit TComponent(std::string className) : m_className(std::move(className)) {}
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The registered class name: the class a skin named, or the built-in class of a dialog.
  const std::string& ClassName() const { return m_className; }
  std::string Name;
  int Tag = 0;

  TComponent* Owner() const { return m_owner; }
  // Owned components in creation order.
  const std::vector<std::unique_ptr<TComponent>>& Components() const { return m_components; }
  template <class T>
  T& insertComponent(std::unique_ptr<T> component) {
    T& ref = *component;
    adopt(std::move(component));
    return ref;
  }

 protected:
  // Destroys the owned components, last first, each after its own. The backend hears of every
  // control before it goes, while the control and its owner are still whole: a form calls this
  // from its own destructor, so its controls never outlive what their peers point at.
  void destroyComponents();

 private:
  void adopt(std::unique_ptr<TComponent> component);

  std::string m_className;
  TComponent* m_owner = nullptr;
  std::vector<std::unique_ptr<TComponent>> m_components;
};

struct MouseEvent {
  int x = 0;
  int y = 0;
  bool left = true;
};

class TControl : public TComponent {
 public:
  using TComponent::TComponent;

  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Hint;
  bool ShowHint = false;
  TColor Color = clBtnFace;
  int Cursor = 0;
  int TabOrder = -1;

  bool Visible() const { return m_visible; }
  void SetVisible(bool v);
  bool Enabled() const { return m_enabled; }
  void SetEnabled(bool e);
  // Caption of buttons and labels, text of edits and combo boxes.
  const std::string& Text() const { return m_text; }
  void SetText(std::string text);
  const TFont& Font() const { return m_font; }
  void SetFont(const TFont& font);
  void SetFontColor(TColor color);
  void SetBounds(int left, int top, int width, int height);

  // Events wired by the main window or the application object.
  std::function<void(TControl&)> OnClick;
  std::function<void(TControl&, const MouseEvent&)> OnMouseDown;
  std::function<void(TControl&)> OnEnter;
  std::function<void(TControl&)> OnExit;
  std::function<void(TControl&)> OnChange;
  std::function<void(TControl&)> OnDblClick;
  std::function<void(TControl&)> OnMouseEnter;
  std::function<void(TControl&)> OnMouseLeave;

  // User input, as the backend reports it.
  virtual void Click();
  virtual void MouseDown(const MouseEvent& e);
  virtual void Enter();
  virtual void Exit();
  // The mouse came over the control, or left it (a control whose window goes from under the
  // mouse hears the leave too). Repeats are ignored: an enter while inside, a leave outside.
  void MouseEnter();
  void MouseLeave();
  bool Focused() const { return m_focused; }
  bool MouseInside() const { return m_mouseInside; }

  // The form at the root of the owner chain, and what it carries.
  class TuCustomForm* OwnerForm() const;
  IuApplication* Application() const;
  Backend* backend() const;

 protected:
  void changed(Change what);

 private:
  bool m_visible = true;
  bool m_enabled = true;
  bool m_focused = false;
  bool m_mouseInside = false;
  std::string m_text;
  TFont m_font;
};

// --- buttons ---------------------------------------------------------------------------------

class TuImageButton : public TControl {
 public:
  using TControl::TControl;
  TuImageButton() : TControl(std::string(kTuImageButton)) {}
  TPicture Picture, PictureHot, PictureDown, PictureDisabled;
};

enum class TURLKind { ukCustom, ukHomePage, ukPayPage, ukContactPage };

// A button that knows its own operation of the application interface. Its click first runs
// the base click (OnClick), then the operation.
class TuActionButton : public TuImageButton {
 public:
  explicit TuActionButton(std::string className) : TuImageButton(std::move(className)) {}
  void Click() override;
  // Set when the skin named a URL button.
  std::string URL;
  TURLKind URLKind = TURLKind::ukCustom;
  bool running() const { return m_running; }

 private:
  bool m_running = false;
};

// --- labels, images, progress ----------------------------------------------------------------

// TuLable and TuInfLable; a mouse-down drags the window.
class TuLable : public TControl {
 public:
  explicit TuLable(std::string className) : TControl(std::move(className)) {
    TFont f;
    f.Name = "宋体";
    SetFont(f);
  }
  bool Transparent = true;
  void MouseDown(const MouseEvent& e) override;
};

class TuImage : public TControl {
 public:
  TuImage() : TControl(std::string(kTuImage)) {}
  TPicture Picture;
  bool Stretch = false;
  bool Transparent = false;
  void MouseDown(const MouseEvent& e) override;
};

class TuProgressBar : public TControl {
 public:
  explicit TuProgressBar(std::string className) : TControl(std::move(className)) {}
  int Position = 0, Min = 0, Max = 100;
  TColor BackgroundColor = clWhite;
  void SetRange(int position, int min, int max);
  // How much of a bar width pixels wide shows as done: 0 to width, never outside, whatever
  // the range holds (an empty or reversed range shows nothing done).
  int FilledWidth(int width) const;
};

class TuWebBrowser : public TControl {
 public:
  TuWebBrowser() : TControl(std::string(kTuWebBrowser)) {}
  std::string OpenUrl;
  // Another page for a control that is already shown: its window follows.
  void SetOpenUrl(std::string url);
  bool Silent = false;
  bool RefuseNewWindows = false;
};

// --- lists -----------------------------------------------------------------------------------

struct TRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TRect&) const = default;
};

class TuComboboxBase : public TControl {
 public:
  // The flat look of the boxes without a 3D look: a 1-pixel frame in this colour around the
  // client area, and the skin's button picture stretched over the right end, where the
  // system draws its drop-down button.
  static constexpr TColor kFlatFrameColor{127, 157, 185};
  static TRect FlatButtonRect(const TRect& client) {
    return {client.right - 18, client.top + 1, client.right - 1, client.bottom - 1};
  }

  explicit TuComboboxBase(std::string className) : TControl(std::move(className)) {}
  std::vector<std::string> Items;
  TPicture ButtonPicture;
  bool Ctl3D = true;
  bool DroppedDown = false;
  int ItemIndex() const { return m_itemIndex; }
  // Selects an item (-1 or an index outside the list selects nothing) and shows its text.
  void SetItemIndex(int index);
  void SetItems(std::vector<std::string> items);
  void ClearItems() { SetItems({}); }
  // The user picked an item: select it and fire OnChange.
  void Choose(int index);
  // The user typed into the edit part: the list's selection no longer stands (the system's
  // combo box clears it too). The caller fires OnChange once its own state is in step.
  void TypedByUser(std::string text);

 private:
  int m_itemIndex = -1;
};

struct TTreeNode {
  std::string Text;
  const void* Data = nullptr;
  std::vector<std::unique_ptr<TTreeNode>> Children;
  TTreeNode* Parent = nullptr;
  int ImageIndex = -1;
  int SelectedIndex = -1;
  bool Expanded = false;
  int Level() const { return Parent ? Parent->Level() + 1 : 0; }
};

// How one tree node is drawn; unset parts keep the tree's colours.
struct TTreeNodeStyle {
  std::optional<TColor> FontColor;
  std::optional<TColor> Background;
  bool Bold = false;
};

class TuTreeView : public TControl {
 public:
  TuTreeView() : TControl(std::string(kTuTreeView)) {}
  std::vector<std::unique_ptr<TTreeNode>> Items;
  TTreeNode* Selected = nullptr;
  TTreeNode* TopItem = nullptr;  // the node scrolled to the top, when one was asked for
  int ImageCount = 0;            // images of the tree's image list; skins carry none
  // The node at a point of the client area; set by the backend that can tell.
  std::function<TTreeNode*(int x, int y)> GetNodeAt;
  TTreeNode& AddChild(TTreeNode* parent, std::string text, const void* data = nullptr);
  void ClearNodes();

  std::function<bool(TuTreeView&, TTreeNode*)> OnChanging;  // false refuses the change
  std::function<void(TuTreeView&, TTreeNode*)> OnChangeNode;
  // Asked for every node the tree draws (the server list colours its nodes by kind and state).
  std::function<TTreeNodeStyle(const TuTreeView&, const TTreeNode&, bool selected)>
      OnAdvancedCustomDrawItem;
  // The user selects a node: OnChanging decides, then OnChangeNode.
  void Select(TTreeNode* node);
  // The program selects a node, expands one or scrolls to one: OnChanging is not asked.
  void SetSelected(TTreeNode* node);
  void Expand(TTreeNode& node);
  void SetTopItem(TTreeNode* node);
};

// --- edits -----------------------------------------------------------------------------------

class TuEdit : public TControl {
 public:
  explicit TuEdit(std::string className) : TControl(std::move(className)) {
    HelpTextFont.Name = "宋体";
    HelpTextFont.Size = 9;
    HelpTextFont.Color = clSilver;
  }
  TFont HelpTextFont;
  char PasswordChar = 0;
  bool Ctl3D = true;

  const std::string& HelpText() const { return m_helpText; }
  const std::string& HelpTextDef() const { return m_helpTextDef; }
  // Remembers the first non-empty hint as the default; an empty text with an empty hint
  // clears the box.
  void SetHelpText(const std::string& value);
  // The hint is drawn while the box is unfocused and empty.
  bool ShowsHelpText() const { return !Focused() && Text().empty() && !m_helpText.empty(); }
  // Top of the formatting rectangle that centres one line of text vertically.
  int FormattingTop(int fontHeight) const;

 private:
  std::string m_helpText;
  std::string m_helpTextDef;
};

class TCheckBox : public TControl {
 public:
  explicit TCheckBox(std::string className = "TCheckBox") : TControl(std::move(className)) {}
  bool Checked() const { return m_checked; }
  void SetChecked(bool checked);
  void Click() override;

 private:
  bool m_checked = false;
};

class TuMemoryPwCheckBox : public TCheckBox {
 public:
  TuMemoryPwCheckBox() : TCheckBox(std::string(kTuMemoryPwCheckBox)) {}
};

// A push button of a dialog; a click closes its dialog with its modal result.
class TButton : public TControl {
 public:
  TButton() : TControl("TButton") {}
  bool Default = false;
  bool Cancel = false;
  bool ModalResultOk = false;
  // False for a button whose handler decides itself whether its dialog closes.
  bool ClosesDialog = true;
};

class TuSwitch : public TControl {
 public:
  explicit TuSwitch(std::string className);
  bool StateOn() const { return m_on; }
  void SetState(bool on);
  std::string CaptionOff, CaptionOn;
  int SwitchHeight = 20, SwitchWidth = 50, ThumbWidth = 15;
  TColor ThumbColor = clBlack, FrameColor = clBlack;
  void Click() override;

 private:
  bool m_on = false;
};

class TuPhoneBtn : public TControl {
 public:
  TuPhoneBtn() : TControl(std::string(kTuPhoneBtn)) {}
};

// --- forms -----------------------------------------------------------------------------------

struct TEmbeddedFileItem {
  std::string Path;
  std::string FileName;
  bool ZLib = false;
  bool Replace = false;
};

class TuCustomForm : public TControl {
 public:
  explicit TuCustomForm(std::string className) : TControl(std::move(className)) {}
  // Its controls go first, then the backend drops the form's window.
  ~TuCustomForm() override;
  std::vector<TEmbeddedFileItem> EmbeddedFiles;
  int PixelsPerInch = 96;
  bool AlphaBlend = false;
  int AlphaBlendValue = 255;
  bool TransparentColor = false;
  TColor TransparentColorValue = clBtnFace;

  // What the controls of this form reach: the application interface (may be absent) and
  // the backend that shows them.
  IuApplication* application = nullptr;
  Backend* ui = nullptr;

  // The backend showed the form, or closed it (a dialog closing, the main window going).
  std::function<void(TuCustomForm&)> OnShow;
  std::function<void(TuCustomForm&)> OnClose;
  // Asked before the user closes the dialog (close box, Escape); false keeps it open.
  std::function<bool(TuCustomForm&)> OnCloseQuery;
  bool CloseQuery() { return !OnCloseQuery || OnCloseQuery(*this); }
  void DoShow();
  void DoClose();
  bool Showing() const { return m_showing; }

  void MouseDown(const MouseEvent& e) override;
  // Every owned control of exactly that class, in component order.
  std::vector<TControl*> controlsOfClass(std::string_view className) const;

 private:
  bool m_showing = false;
};

// Creates a control of a registered skin class, or nullptr for a name that is not registered.
std::unique_ptr<TControl> createSkinControl(std::string_view className);

}  // namespace ui

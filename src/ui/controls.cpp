/*
 * Implements the skinned control model's behaviour: component ownership and teardown, setters that
 * report changes to the backend, input handlers that fire events, the operations of action
 * buttons, and the factory that maps a skin class name to a control. A control reaches its
 * application interface and backend only through the form at the root of its owner chain. A
 * control not yet under a form therefore updates its own state without telling anyone. Most
 * setters compare before storing, so a repeated value raises no backend update.
 */
#include "ui/controls.h"

#include <algorithm>

#include "ui/application_interface.h"
#include "ui/backend.h"
#include "ui/skin_classes.h"

namespace ui {

TComponent::~TComponent() { destroyComponents(); }

void TComponent::destroyComponents() {
  // Taking the last element out before destroying it means the dying component is no longer among
  // its owner's Components when the backend hears of it.
  while (!m_components.empty()) {
    std::unique_ptr<TComponent> last = std::move(m_components.back());
    m_components.pop_back();
    // Children go first, so a nested control's notice comes before its parent's.
    last->destroyComponents();
    // Only controls have backend peers; other components are just freed. backend() still resolves
    // because m_owner is untouched and the root form is still whole.
    if (auto* control = dynamic_cast<TControl*>(last.get()))
      if (Backend* b = control->backend()) b->controlDestroyed(*control);
    last.reset();
  }
}

// The owner is set before storing, so OwnerForm, Application and backend on the new component
// resolve at once.
void TComponent::adopt(std::unique_ptr<TComponent> component) {
  component->m_owner = this;
  m_components.push_back(std::move(component));
}

// --- TControl --------------------------------------------------------------------------------

TuCustomForm* TControl::OwnerForm() const {
  // The result is null when the topmost owner is not a form, for example a control not yet
  // inserted; Application and backend then answer null as well.
  const TComponent* c = this;
  while (c->Owner()) c = c->Owner();
  return const_cast<TuCustomForm*>(dynamic_cast<const TuCustomForm*>(c));
}

IuApplication* TControl::Application() const {
  const TuCustomForm* form = OwnerForm();
  return form ? form->application : nullptr;
}

Backend* TControl::backend() const {
  const TuCustomForm* form = OwnerForm();
  return form ? form->ui : nullptr;
}

void TControl::changed(Change what) {
  if (Backend* b = backend()) b->controlChanged(*this, what);
}

void TControl::SetVisible(bool v) {
  if (m_visible == v) return;
  m_visible = v;
  changed(Change::Visible);
}

void TControl::SetEnabled(bool e) {
  if (m_enabled == e) return;
  m_enabled = e;
  changed(Change::Enabled);
}

void TControl::SetText(std::string text) {
  if (m_text == text) return;
  m_text = std::move(text);
  changed(Change::Text);
}

void TuWebBrowser::SetOpenUrl(std::string url) {
  if (OpenUrl == url) return;
  OpenUrl = std::move(url);
  changed(Change::Text);
}

void TControl::SetFont(const TFont& font) {
  if (m_font == font) return;
  m_font = font;
  changed(Change::Font);
}

void TControl::SetFontColor(TColor color) {
  // Copies the whole font and changes only its colour, so SetFont's comparison still skips an
  // unchanged colour.
  TFont f = m_font;
  f.Color = color;
  SetFont(f);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Nothing is compared here, so every call reports Bounds, even with the same rectangle.
  Left = left, Top = top, Width = width, Height = height;
  changed(Change::Bounds);
}

void TControl::Click() {
  if (OnClick) OnClick(*this);
}

void TControl::MouseDown(const MouseEvent& e) {
  if (OnMouseDown) OnMouseDown(*this, e);
}

void TControl::MouseEnter() {
  // With this guard, OnMouseEnter fires once per entry even if the backend reports enter twice.
  if (m_mouseInside) return;
  m_mouseInside = true;
  if (OnMouseEnter) OnMouseEnter(*this);
}

void TControl::MouseLeave() {
  if (!m_mouseInside) return;
  m_mouseInside = false;
  if (OnMouseLeave) OnMouseLeave(*this);
}

void TControl::Enter() {
  m_focused = true;
  if (OnEnter) OnEnter(*this);
  // Focus decides whether an edit draws its hint (TuEdit::ShowsHelpText), so a focus change is
  // reported as Text for the backend to redraw.
  changed(Change::Text);
}

void TControl::Exit() {
  m_focused = false;
  if (OnExit) OnExit(*this);
  changed(Change::Text);
}

// --- buttons ---------------------------------------------------------------------------------

void TuActionButton::Click() {
  TControl::Click();
  IuApplication* app = Application();
  const std::string& cls = ClassName();
  if (cls == kTuStartBtton || cls == kTuURLButton) {
    // Disabled while the operation runs, so a second press cannot start it again; enabled
    // again whatever the operation did.
    if (m_running) return;
    m_running = true;
    SetEnabled(false);
    // A scope guard: its destructor runs on each return below and on an exception from StartGame
    // or OpenURL.
    struct Reenable {
      TuActionButton& b;
      ~Reenable() {
        b.m_running = false;
        b.SetEnabled(true);
      }
    } reenable{*this};
    // With no application, the guard re-enables the button at once.
    if (!app) return;
    if (cls == kTuStartBtton) app->StartGame();
    else app->OpenURL(URL);
    return;
  }
  // Closing works without an application: the backend closes the owning form instead.
  if (cls == kTuCloseButton) {
    if (app) app->CloseLauncher();
    else if (TuCustomForm* form = OwnerForm(); form && form->ui) form->ui->closeForm(*form);
    return;
  }
  if (cls == kTuMinimizeButton) {
    if (Backend* b = backend()) b->minimizeApplication();
    return;
  }
  // The remaining operations need the application; without one, these buttons only ran OnClick.
  if (!app) return;
  if (cls == kTuConfigButton) app->ShowSettings();
  else if (cls == kTuRegisterButton) app->OpenRegisterPage();
  else if (cls == kTuChangePassButton) app->OpenChangePasswordPage();
  else if (cls == kTuGetBackPassButton) app->OpenGetBackPasswordPage();
  else if (cls == kTuRepairButton) app->RepairClient();
  else if (cls == kTuResolutionButton) app->ToggleResolutionList();
  else if (cls == kTuPhoneRepairButton) app->ShowPhoneRegistration();
  // TuDwonDropButton has no action of its own: the main window wires its OnClick.
}

// --- dragging --------------------------------------------------------------------------------

namespace {
// Only a left press starts a system move of the owning form; labels, images and the form itself
// share this helper.
void dragOwnerForm(const TControl& c, const MouseEvent& e) {
  if (!e.left) return;
  TuCustomForm* form = c.OwnerForm();
  if (form && form->ui) form->ui->beginSystemMove(*form);
}
}  // namespace

void TuLable::MouseDown(const MouseEvent& e) {
  // The base runs first, so OnMouseDown sees the press before the move begins.
  TControl::MouseDown(e);
  dragOwnerForm(*this, e);
}

void TuImage::MouseDown(const MouseEvent& e) {
  TControl::MouseDown(e);
  dragOwnerForm(*this, e);
}

TuCustomForm::~TuCustomForm() {
  // Destroys controls here while the object is still a TuCustomForm. In the base destructor,
  // OwnerForm's dynamic_cast would no longer find a form, and the controls' notices would reach no
  // backend.
  destroyComponents();
  if (ui) ui->controlDestroyed(*this);
}

void TuCustomForm::DoShow() {
  // The guards make show and close alternate: OnShow fires once per show, and OnClose only after a
  // show.
  if (m_showing) return;
  m_showing = true;
  if (OnShow) OnShow(*this);
}

void TuCustomForm::DoClose() {
  if (!m_showing) return;
  m_showing = false;
  if (OnClose) OnClose(*this);
}

void TuCustomForm::MouseDown(const MouseEvent& e) {
  TControl::MouseDown(e);
  dragOwnerForm(*this, e);
}

// Only direct components are searched, not the components they own.
std::vector<TControl*> TuCustomForm::controlsOfClass(std::string_view className) const {
  std::vector<TControl*> out;
  for (const auto& c : Components())
    if (c->ClassName() == className)
      if (auto* control = dynamic_cast<TControl*>(c.get())) out.push_back(control);
  return out;
}

// --- progress, lists, tree -------------------------------------------------------------------

void TuProgressBar::SetRange(int position, int min, int max) {
  Position = position, Min = min, Max = max;
  changed(Change::State);
}

int TuProgressBar::FilledWidth(int width) const {
  // Example: with Min 0, Max 200, Position 50 and width 120, done is 50, range is 200, and
  // 50*120/200 gives 30 pixels.
  if (width <= 0 || Max <= Min || Position <= Min) return 0;
  if (Position >= Max) return width;
  // Widening to long long keeps Max-Min and done*width from overflowing int, e.g. Min -2000000000
  // with Max 2000000000.
  const long long done = static_cast<long long>(Position) - Min;
  const long long range = static_cast<long long>(Max) - Min;
  return static_cast<int>(done * width / range);
}

void TuComboboxBase::SetItemIndex(int index) {
  // Example: with 3 items, 2 is kept while 3 or -5 become -1. Selecting nothing leaves the shown
  // text as it was.
  m_itemIndex = index >= 0 && std::size_t(index) < Items.size() ? index : -1;
  if (m_itemIndex >= 0) SetText(Items[std::size_t(m_itemIndex)]);
  changed(Change::State);
}

void TuComboboxBase::SetItems(std::vector<std::string> items) {
  Items = std::move(items);
  // A new list drops the selection but keeps the current text.
  m_itemIndex = -1;
  changed(Change::Items);
}

void TuComboboxBase::TypedByUser(std::string text) {
  // The index is cleared first, so when the backend hears of the Text change it already sees no
  // selection.
  m_itemIndex = -1;
  SetText(std::move(text));
}

void TuComboboxBase::Choose(int index) {
  SetItemIndex(index);
  // OnChange fires after selection and text are in place, even for an index that selected nothing.
  if (OnChange) OnChange(*this);
}

TTreeNode& TuTreeView::AddChild(TTreeNode* parent, std::string text, const void* data) {
  auto node = std::make_unique<TTreeNode>();
  node->Text = std::move(text);
  node->Data = data;
  node->Parent = parent;
  // The reference is taken before the unique_ptr moves; the node stays put on the heap as the
  // vector grows.
  TTreeNode& ref = *node;
  (parent ? parent->Children : Items).push_back(std::move(node));
  changed(Change::Items);
  return ref;
}

void TuTreeView::ClearNodes() {
  // Pointers are cleared before the nodes are freed, so neither Selected nor TopItem points into
  // freed nodes when the backend is told.
  Selected = nullptr;
  TopItem = nullptr;
  Items.clear();
  changed(Change::Items);
}

void TuTreeView::Select(TTreeNode* node) {
  // With no OnChanging handler, the selection always proceeds; a refusal changes nothing and fires
  // nothing.
  if (OnChanging && !OnChanging(*this, node)) return;
  Selected = node;
  changed(Change::State);
  if (OnChangeNode) OnChangeNode(*this, node);
}

void TuTreeView::SetSelected(TTreeNode* node) {
  Selected = node;
  changed(Change::State);
}

void TuTreeView::Expand(TTreeNode& node) {
  node.Expanded = true;
  changed(Change::State);
}

void TuTreeView::SetTopItem(TTreeNode* node) {
  TopItem = node;
  changed(Change::State);
}

// --- edits, check box, switch ----------------------------------------------------------------

void TuEdit::SetHelpText(const std::string& value) {
  // Example: hints "A", then "", then "B" leave the default at "A". Hint is reported on every
  // call.
  if (m_helpTextDef.empty() && !value.empty()) m_helpTextDef = value;
  m_helpText = value;
  if (Text().empty() && value.empty()) SetText("");
  changed(Change::Hint);
}

// Example: Height 25, font 13 and Ctl3D give (25-13-8)/2 = 2; without Ctl3D, (25-13-6)/2 = 3.
// Height 10 with Ctl3D gives -11/2 = -5.
int TuEdit::FormattingTop(int fontHeight) const {
  // Integer division truncates toward zero, as the centring rule wants for small boxes too.
  return (Height - fontHeight - (Ctl3D ? 8 : 6)) / 2;
}

void TCheckBox::SetChecked(bool checked) {
  if (m_checked == checked) return;
  m_checked = checked;
  changed(Change::State);
}

void TCheckBox::Click() {
  // Toggled before OnClick, so the handler reads the new state.
  SetChecked(!m_checked);
  TControl::Click();
}

TuSwitch::TuSwitch(std::string className) : TControl(std::move(className)) {
  TFont f;
  f.Size = 12;
  f.Color = clWhite;
  // The PC switch starts off with its own font name and captions; every other switch class starts
  // on.
  if (ClassName() == kTuPcSwitch) {
    f.Name = "宋体";
    CaptionOff = "Pc";
    CaptionOn = "CoCosPc";
  } else {
    CaptionOff = "界面化";
    CaptionOn = "窗口化";
    m_on = true;
  }
  // Runs in the constructor, before the control has an owner, so no backend hears of it.
  SetFont(f);
  Color = clWhite;
}

void TuSwitch::SetState(bool on) {
  if (m_on == on) return;
  m_on = on;
  changed(Change::State);
}

void TuSwitch::Click() {
  SetState(!m_on);
  TControl::Click();
}

// --- registry of skin classes ----------------------------------------------------------------

std::unique_ptr<TControl> createSkinControl(std::string_view name) {
  // All these classes share one type; TuActionButton::Click picks the operation by class name.
  static constexpr std::string_view kActionButtons[] = {
      kTuURLButton,     kTuStartBtton,        kTuMinimizeButton,   kTuCloseButton,
      kTuConfigButton,  kTuRegisterButton,    kTuChangePassButton, kTuGetBackPassButton,
      kTuRepairButton,  kTuPhoneRepairButton, kTuResolutionButton, kTuDwonDropButton};
  const std::string n(name);
  if (std::find(std::begin(kActionButtons), std::end(kActionButtons), name) !=
      std::end(kActionButtons))
    return std::make_unique<TuActionButton>(n);
  if (name == kTuImageButton) return std::make_unique<TuImageButton>();
  if (name == kTuLable || name == kTuInfLable) return std::make_unique<TuLable>(n);
  if (name == kTuImage) return std::make_unique<TuImage>();
  if (name == kTuCurProgressBar || name == kTuAllProgressBar)
    return std::make_unique<TuProgressBar>(n);
  if (name == kTuWebBrowser) return std::make_unique<TuWebBrowser>();
  if (name == kTuServerCombobox || name == kTuResolutionCombobox || name == kTuXnCombobox)
    return std::make_unique<TuComboboxBase>(n);
  // The account box holds its hint as real text in the hint colour, whereas the ID edit keeps it
  // as a help text.
  if (name == kTuCombobox) {
    auto box = std::make_unique<TuComboboxBase>(n);
    box->SetText(" 用户名/邮箱/手机号");
    box->SetFontColor(kHintColor);
    return box;
  }
  if (name == kTuTreeView) return std::make_unique<TuTreeView>();
  if (name == kTuIDEdit) {
    auto edit = std::make_unique<TuEdit>(n);
    edit->SetHelpText(" 用户名/邮箱/手机号");
    return edit;
  }
  if (name == kTuPWEdit) {
    auto edit = std::make_unique<TuEdit>(n);
    edit->PasswordChar = '*';
    edit->SetHelpText("请输入密码");
    return edit;
  }
  if (name == kTuMemoryPwCheckBox) return std::make_unique<TuMemoryPwCheckBox>();
  if (name == kTuSwitch || name == kTuPcSwitch) return std::make_unique<TuSwitch>(n);
  if (name == kTuPhoneBtn) return std::make_unique<TuPhoneBtn>();
  if (name == kTuForm) return std::make_unique<TuCustomForm>(n);
  // Unregistered names give nullptr; the caller decides what to do.
  return nullptr;
}

}  // namespace ui

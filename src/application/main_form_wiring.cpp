/*
 * Walks every component of the main form, picks out controls by their class name, stores typed
 * pointers to them in the application object and sets their event handlers. A handler is either a
 * lambda that captures the application's address or a named handler from app.handler or
 * app.clickHandler. The class name is taken as proof of the control's type for each static_cast.
 * ServerDirectory::attach expects this to have run, because it takes over the server tree's events
 * and fills the named handlers "TreeDbclick" and "ServerComboboxChange".
 */
#include "application/main_form_wiring.h"

#include "ui/skin_classes.h"

namespace application {

using namespace ui;

void WireMainForm(TMainForm& form, TuClientApp& app) {
  form.application = &app;
  // Lambdas capture this pointer, not the object, so the application must outlive every handler
  // installed here.
  TuClientApp* const a = &app;
  for (const auto& component : form.Components()) {
    auto* c = dynamic_cast<TControl*>(component.get());
    // Components that are not controls, such as non-visual ones, are skipped.
    if (!c) continue;
    const std::string& cls = c->ClassName();
    if (cls == kTuWebBrowser) {
      app.WebBrowser = static_cast<TuWebBrowser*>(c);
    } else if (cls == kTuURLButton) {
      auto& b = static_cast<TuActionButton&>(*c);
      // A URL button of any other kind sets none of the three page addresses.
      if (b.URLKind == TURLKind::ukHomePage) app.sHomePage = b.URL;
      else if (b.URLKind == TURLKind::ukPayPage) app.sPayPage = b.URL;
      else if (b.URLKind == TURLKind::ukContactPage) app.sContactPage = b.URL;
    } else if (cls == kTuMemoryPwCheckBox) {
      app.check1 = static_cast<TuMemoryPwCheckBox*>(c);
    } else if (cls == kTuTreeView) {
      auto& tree = static_cast<TuTreeView&>(*c);
      // Returns false while FAtCheckVer is set; ServerDirectory's destructor puts this same check
      // back after attach has replaced it.
      tree.OnChanging = [a](TuTreeView&, TTreeNode*) { return !a->FAtCheckVer; };
      tree.OnChangeNode = [](TuTreeView&, TTreeNode*) {};
      // These handlers are looked up by name, so another object can supply the work behind them
      // later.
      tree.OnMouseDown = app.handler("TreeMouseDown");
      tree.OnDblClick = app.clickHandler("TreeDbclick");
      app.TreeView = &tree;
    } else if (cls == kTuServerCombobox) {
      c->OnChange = app.clickHandler("ServerComboboxChange");
      app.ServerCombobox = static_cast<TuComboboxBase*>(c);
    } else if (cls == kTuResolutionCombobox) {
      c->OnChange = [a](TControl& s) { a->ResolutionComboboxChange(s); };
      app.ResolutionCombobox = static_cast<TuComboboxBase*>(c);
    } else if (cls == kTuXnCombobox) {
      c->OnChange = [a](TControl& s) { a->XnComboboxChange(s); };
      app.XnComboBox = static_cast<TuComboboxBase*>(c);
    } else if (cls == kTuDwonDropButton) {
      c->OnClick = [a](TControl& s) { a->imageOnclink(s); };
      app.ClearUers = static_cast<TuActionButton*>(c);
    } else if (cls == kTuCombobox) {
      c->OnChange = [a](TControl& s) { a->CombboxChange(s); };
      c->OnEnter = [a](TControl& s) { a->CombboxOnEnter(s); };
      c->OnExit = [a](TControl& s) { a->CombboxOnExit(s); };
      app.UserNameCombobox = static_cast<TuComboboxBase*>(c);
    } else if (cls == kTuIDEdit) {
      app.EditID = static_cast<TuEdit*>(c);
    } else if (cls == kTuPWEdit) {
      app.EditPW = static_cast<TuEdit*>(c);
    } else if (cls == kTuPhoneBtn) {
      c->OnMouseDown = app.handler("PhoneLbMouseDown");
      app.PhoneBtn = static_cast<TuPhoneBtn*>(c);
    } else if (cls == kTuSwitch) {
      auto& sw = static_cast<TuSwitch&>(*c);
      // The switch starts on unless FullScreenText is "YES"; a click writes the text back from the
      // new state.
      sw.SetState(app.state().FullScreenText != "YES");
      sw.OnClick = [a](TControl& s) {
        a->state().FullScreenText = static_cast<TuSwitch&>(s).StateOn() ? "No" : "Yes";
      };
    } else if (cls == kTuPcSwitch) {
      auto& sw = static_cast<TuSwitch&>(*c);
      sw.SetState(app.state().CocosClient);
      sw.OnClick = [a](TControl& s) {
        const bool on = static_cast<TuSwitch&>(s).StateOn();
        a->state().CocosClient = on;
        // SrvCoCosPc is set on the same click as CocosClient, so the two follow the switch
        // together.
        a->state().LinkServerNode.SrvCoCosPc = on ? 3 : 4;
      };
      app.PcSwitch = &sw;
    }
  }
}

}  // namespace application

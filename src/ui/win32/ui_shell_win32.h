#pragma once
// Inside the Win32 backend: the peer behind each model control, the form windows, and what
// they share. Only the backend's own files include this. UI thread only.

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/liveness.h"
#include "platform/event_loop.h"
#include "ui/win32/gdiplus_pictures_win32.h"
#include "platform/win32/message_filter_win32.h"
#include "ui/win32/ui_backend_win32.h"
#include "ui/win32/ui_window_win32.h"
#include "ui/controls.h"

namespace platform::win32 {

class BackdropWindow;
class MainWindow;
class DialogWindow;
class GraphicPeer;

// The native side of one model control. Standard controls report to their parent window,
// which hands the notification to the peer that owns the child.
class ControlPeer {
 public:
  ControlPeer(Win32Backend::Shared& shared, ui::TControl& control)
      : m_shared(shared), m_control(control) {}
  virtual ~ControlPeer();
  ControlPeer(const ControlPeer&) = delete;
  ControlPeer& operator=(const ControlPeer&) = delete;

  // Creates the child window(s) under parent with the control id; false when that failed.
  virtual bool create(HWND parent, int id) = 0;
  // The model changed: bring the window up to date.
  virtual void update(ui::Change what);

  // Notifications forwarded by the parent; false (or null) = not handled.
  virtual bool onCommand(WORD /*code*/) { return false; }
  virtual bool onNotify(NMHDR& /*header*/, LRESULT& /*result*/) { return false; }
  virtual bool onDrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
  virtual bool onMeasureItem(MEASUREITEMSTRUCT& /*item*/) { return false; }
  virtual HBRUSH onCtlColor(UINT /*message*/, HDC /*dc*/, HWND /*child*/) { return nullptr; }

  // The peer of a control its form window draws itself; null for a control with a window.
  virtual GraphicPeer* graphic() { return nullptr; }

  HWND hwnd() const { return m_hwnd; }
  // The window that is moved, shown and enabled for the control (a host around an edit).
  virtual HWND outerWindow() const { return m_hwnd; }
  int id() const { return m_id; }
  ui::TControl& control() const { return m_control; }
  // Destroys the window(s) while the model is still alive.
  virtual void destroyWindow();
  // Reports the mouse coming over the control and leaving it, from the mouse messages of one of
  // its windows (the leave waits until the mouse is off all of them).
  void trackHover(HWND window, UINT message);

 protected:
  void applyGeometry();
  HFONT font() const;
  Win32Backend::Shared& m_shared;
  ui::TControl& m_control;
  HWND m_hwnd = nullptr;
  int m_id = 0;

 private:
  HWND m_hoverWindow = nullptr;  // the window asked to report the mouse leaving
};

std::unique_ptr<ControlPeer> makeControlPeer(Win32Backend::Shared& shared, ui::TControl& control,
                                             bool inDialog);
// The skin's picture buttons, labels, images, switches, progress bars and phone-code button
// have no window: the form window draws them (GraphicHost). Any other control given to
// makeGraphicPeer shows as a label.
bool isGraphicControl(const ui::TControl& control);
std::unique_ptr<ControlPeer> makeGraphicPeer(Win32Backend::Shared& shared, ui::TControl& control);

struct Win32Backend::Shared {
  Shared(platform::EventLoop& loop, Win32Backend& backend);
  ~Shared();

  platform::EventLoop& loop;
  Win32Backend& backend;
  FontCache fonts;

  ui::TSplashForm* splash = nullptr;
  ui::TMainForm* mainForm = nullptr;
  std::unique_ptr<BackdropWindow> backdrop;
  std::unique_ptr<MainWindow> mainWindow;
  DialogWindow* modal = nullptr;
  // Dialogs shown without waiting, by their form.
  std::map<const ui::TuCustomForm*, std::unique_ptr<DialogWindow>> modeless;
  // Tab, Shift+Tab and the other dialog keys among the main window's controls.
  MessageFilterRegistration mainWindowKeys;
  std::map<const ui::TControl*, std::unique_ptr<ControlPeer>> peers;
  int nextControlId = 1000;

  // The decoded picture of a model picture (cached), or null when it does not decode.
  Picture* picture(const ui::TPicture& picture);
  void forgetPicture(const ui::TPicture& picture);
  // Starts decoding a picture on a worker thread, so that large pictures (the backdrop's)
  // decode while the UI thread builds and paints the windows; picture() waits for it. The
  // model's bytes must stay unchanged until then.
  void preloadPicture(const ui::TPicture& picture);
  // Waits for the decodings still running and drops them: afterwards no worker reads the
  // model's bytes.
  void dropPendingPictures();

  // Destroys a peer's windows, then the peer: a subclassed control must never outlive the
  // object its window procedure calls. The peer is out of the table first, so nothing its
  // windows report while they go reaches the control. A control the mouse was over hears it
  // leave, unless the control itself is going.
  void dropPeer(const ui::TControl* control, bool controlGoes = false);
  // The model is about to destroy a control or form: everything kept for it goes.
  void controlDestroyed(ui::TControl& control);
  ControlPeer* peerOfWindow(HWND window) const;
  ControlPeer* peerOfId(int id) const;
  HWND formWindow(const ui::TControl& form) const;
  // Routes a parent's WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, WM_MEASUREITEM and WM_CTLCOLOR*
  // to the peer of the child; false when no peer took it.
  bool routeChildMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // The backdrop takes the main window's place after a drag and redraws itself.
  void backdropFollowsMain();
  void redrawBackdrop();
  // Application activated: the main window and the open dialogs above the backdrop.
  void bringFormsToFront();
  // Hides an open modeless dialog at once; its window and control peers go at the next turn
  // of the loop, since it may be closing from inside one of its own handlers.
  void closeModeless(const ui::TuCustomForm& form);
  // Destroys the modeless dialogs that were closed.
  void dropClosedDialogs();

 private:
  struct CachedPicture {
    const std::uint8_t* data;
    std::size_t size;
    std::unique_ptr<Picture> picture;
  };
  std::map<const ui::TPicture*, CachedPicture> m_pictures;
  struct PendingPicture {
    const std::uint8_t* data;
    std::size_t size;
    std::future<std::unique_ptr<Picture>> decoded;
  };
  std::map<const ui::TPicture*, PendingPicture> m_pending;
  std::vector<std::unique_ptr<DialogWindow>> m_closedDialogs;
  // The main window of a main form that was destroyed: its window is gone, the object stays
  // until the backend goes, since the form may have been destroyed from one of its handlers.
  std::unique_ptr<MainWindow> m_retiredMainWindow;
  void forgetForm(const ui::TControl& form);
  // Posted closures hold a token: the backend may be gone when they run.
  base::Liveness m_liveness;

  // One decoding thread, started with the first picture to preload: thread starts are dear
  // under Wine, and one worker beside the UI thread is what two cores can use.
  struct DecodeJob {
    base::ByteView bytes;
    std::promise<std::unique_ptr<Picture>> result;
  };
  void decodeLoop();
  std::mutex m_jobsLock;
  std::condition_variable m_jobsReady;
  std::deque<DecodeJob> m_jobs;  // guarded by m_jobsLock
  bool m_stopDecoding = false;   // guarded by m_jobsLock
  std::thread m_decoder;
};

// The windowless controls of one form window: the window paints them in control order and
// hands them its mouse messages. Controls are found through the peers, so a peer that went
// away is simply no longer there.
class GraphicHost {
 public:
  GraphicHost(Win32Backend::Shared& shared, const ui::TuCustomForm& form)
      : m_shared(shared), m_form(form) {}
  ~GraphicHost();
  GraphicHost(const GraphicHost&) = delete;
  GraphicHost& operator=(const GraphicHost&) = delete;
  // Paints the controls that meet dirty (client coordinates) over what dc already shows.
  void paint(HDC dc, const RECT& dirty) const;
  // True when a visible, enabled windowless control is at the client point.
  bool takesMouseAt(POINT client) const;
  // Mouse messages of the window for its windowless controls; true when one was handled and
  // result holds the answer.
  bool onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // A control that is being destroyed is neither under the mouse nor pressed any more.
  void forget(const ui::TControl& control);

 private:
  GraphicPeer* peerOf(const ui::TControl* control) const;
  GraphicPeer* peerAt(POINT client) const;
  void setHot(HWND window, GraphicPeer* peer);
  void releasePress();
  // The skin's hint of the control under the mouse, in a tooltip over its area.
  void showHint(HWND window, const ui::TControl* control);

  Win32Backend::Shared& m_shared;
  const ui::TuCustomForm& m_form;
  const ui::TControl* m_hot = nullptr;      // under the mouse
  const ui::TControl* m_pressed = nullptr;  // held down with the left button (mouse captured)
  bool m_tracking = false;                  // a leave notification is asked for
  HWND m_tooltip = nullptr;                 // made when the first hint is due
};

// --- form windows ------------------------------------------------------------------------------

class BackdropWindow final : public WindowBase {
 public:
  explicit BackdropWindow(Win32Backend::Shared& shared) : m_shared(shared) {}
  ~BackdropWindow() override;
  bool create(const std::wstring& title);
  // Draws the backdrop pictures with per-pixel alpha at the splash form's bounds.
  void redraw();
  // Draws again only where area (window coordinates) is: an animation frame changes a small
  // part, and handing the system the whole surface ten times a second costs a busy core.
  void redrawArea(const RECT& area);
  void moveTo(int left, int top, int width, int height);
  // Hidden and shown again without activation: the virtual desktop otherwise leaves it above
  // the main window after the main window was dragged.
  void reshowBehind();
  // Animated pictures among the backdrop's images play: each frame redraws the backdrop.
  void startAnimations();

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // False while nothing is to be drawn: no pictures for it (below 32 bits per pixel) or the
  // window minimised (an update would put it back at the form's place).
  bool drawable() const;
  // A transparent surface of the given size in m_surfaceDc; false when it cannot be made.
  bool ensureSurface(int width, int height);
  // Clears area of the surface and blends onto it, in order, the pictures that meet it.
  void compose(const RECT& area);
  // Hands the surface to the system, all of it or only the dirty part.
  void present(const RECT* dirty);
  void dropSurface();

  Win32Backend::Shared& m_shared;
  std::vector<UINT_PTR> m_animationTimers;  // timer id - 1 = index into BackdropImages()
  // The composed pictures, kept between updates: premultiplied 32-bit pixels, the format
  // UpdateLayeredWindow blends per pixel.
  UniqueMemoryDc m_surfaceDc;
  UniqueGdiObject<HBITMAP> m_surface;
  HGDIOBJ m_surfacePrevious = nullptr;
  void* m_surfaceBits = nullptr;
  int m_surfaceWidth = 0, m_surfaceHeight = 0;
};

class MainWindow final : public WindowBase {
 public:
  explicit MainWindow(Win32Backend::Shared& shared)
      : m_shared(shared), m_graphics(shared, *shared.mainForm) {}
  ~MainWindow() override;
  bool create(HWND owner);
  // Key colour and constant alpha from the form's properties.
  void applyLayering();
  void syncBounds();
  // Animated pictures of the images the main window shows.
  void startAnimations();
  // A control of the main form is being destroyed.
  void forget(const ui::TControl& control);

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The form's colour and its windowless controls, where area meets them.
  void paintClient(HDC dc, const RECT& area);
  void onAnimationTimer(UINT_PTR id);
  Win32Backend::Shared& m_shared;
  GraphicHost m_graphics;
  struct Animation {
    const ui::TuImage* image;
    UINT_PTR timer;
  };
  std::vector<Animation> m_animations;
};

class DialogWindow final : public WindowBase {
 public:
  DialogWindow(Win32Backend::Shared& shared, ui::TuCustomForm& form, bool modal)
      : m_shared(shared), m_form(form), m_graphics(shared, form), m_modal(modal) {}
  ~DialogWindow() override;
  // Creates the window and its controls over owner and shows it; false when it could not.
  bool open(HWND owner);
  // Runs a modal dialog over owner; true when it was closed with OK.
  bool run(HWND owner);
  // Closes the dialog: a modal one ends its loop with the result, a modeless one goes.
  void end(bool ok);
  ui::TuCustomForm& form() const { return m_form; }
  // A control of the dialog is being destroyed: its peer went already.
  void forget(const ui::TControl& control);
  // The dialog's form is being destroyed: the window goes at once, and nothing here touches the
  // form again. The object itself may still be on the stack (a modal loop) or in a handler.
  void formDestroyed();

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void paintClient(HDC dc, const RECT& area);
  Win32Backend::Shared& m_shared;
  ui::TuCustomForm& m_form;
  GraphicHost m_graphics;
  bool m_modal;
  // The loop's dialog keys (Tab, Enter, Escape) for a modeless dialog; a modal one runs its own.
  MessageFilterRegistration m_keys;
  std::vector<const ui::TControl*> m_controls;
  bool m_done = false;
  bool m_ok = false;
  bool m_formGone = false;
};

}  // namespace platform::win32

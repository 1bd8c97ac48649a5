#pragma once
// The user-interface thread's loop: timers, closures posted from worker threads, and the
// termination request. Everything the launcher does after start-up is driven from here.
// Windows runs it on the message loop (SetTimer, a hidden message window for posted closures
// and socket notifications); Linux on poll(); tests on a manual loop with a virtual clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

using TimerId = std::uint32_t;
using Milliseconds = std::chrono::milliseconds;

// A system socket handle (a SOCKET on Windows, a file descriptor elsewhere).
using SocketHandle = std::intptr_t;

// What the loop reports about a watched stream socket. Error carries the system's error code
// (WSA codes on Windows, errno values elsewhere); after Closed or Error nothing more is reported
// for that watch.
enum class SocketEvent {
  Connected,  // the non-blocking connect started before or right after watching completed
  Readable,   // data waits; the handler should read all of it (the loop reports it again if not)
  Closed,     // the peer closed and everything it sent has been offered as Readable
  Error,      // the connect failed or the connection broke
};

using SocketHandler = std::function<void(SocketEvent event, int error)>;

class EventLoop;

// What a worker thread keeps to hand results to the UI thread: posting through it is safe
// whatever happened to the loop in the meantime. Closures posted after the loop ended or was
// destroyed are dropped. Copyable; any thread.
class Poster {
 public:
  Poster() = default;
  // False when the closure was dropped because there is no loop to run it.
  bool post(std::function<void()> fn) const;

 private:
  friend class EventLoop;
  struct Gate {
    std::mutex lock;  // held while a closure is handed over, so the loop cannot go meanwhile
    EventLoop* loop = nullptr;
  };
  explicit Poster(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
  std::shared_ptr<Gate> m_gate;
};

class EventLoop {
 public:
  EventLoop() { m_gate->loop = this; }
  virtual ~EventLoop() { closePosting(); }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The handle workers keep instead of a reference to the loop.
  Poster poster() const { return Poster(m_gate); }

  // UI thread only. Starts a repeating timer; the handler runs on the UI thread. A handler may
  // stop its own or any other timer. A late timer fires once, not once per missed interval.
  // Intervals below 1 ms count as 1 ms, and the system may raise small ones (Windows: 10 ms).
  virtual TimerId startTimer(Milliseconds interval, std::function<void()> onTick) = 0;
  virtual void stopTimer(TimerId id) = 0;

  // Any thread while the loop exists (workers use a Poster, which outlives it safely). Runs fn
  // on the UI thread at a later turn of the loop, in posting order. Closures posted after the
  // loop ended are dropped.
  virtual void post(std::function<void()> fn) = 0;

  // Any thread. The loop ends at its next turn (pending timers and closures no longer run).
  virtual void terminate() = 0;
  virtual bool terminated() const = 0;

  // UI thread only. Serves pending input, timers and posted closures once, without waiting:
  // the launcher calls it inside long waits so the window stays responsive.
  virtual void processMessages() = 0;

  // UI thread only. Runs until terminate(); returns the process exit code. A timer handler,
  // posted closure or socket handler that throws is reported to the trace (base/trace.h) and
  // the loop carries on with the next one: no exception leaves the loop.
  virtual int run() = 0;

  // Milliseconds since an arbitrary start, wrapping like the system tick count.
  virtual std::uint32_t tickCount() const = 0;

  // UI thread only. Watches a stream socket whose non-blocking connect is about to start or has
  // started; onEvent runs on the UI thread, first with Connected or Error, then with Readable
  // until Closed or Error. Watching a watched handle again replaces its handler. On Windows the
  // socket becomes non-blocking. unwatchSocket may be called inside the handler (also for
  // another socket); no event reaches a handler after its socket was unwatched, so the owner
  // unwatches before it closes the handle, whose number the system may hand out again.
  virtual void watchSocket(SocketHandle socket, SocketHandler onEvent) = 0;
  virtual void unwatchSocket(SocketHandle socket) = 0;

 protected:
  // Concrete loops call this first in their destructor, before their queue goes: a worker
  // posting at that moment either finishes handing over first or finds the gate closed.
  void closePosting() {
    std::lock_guard<std::mutex> lock(m_gate->lock);
    m_gate->loop = nullptr;
  }

 private:
  std::shared_ptr<Poster::Gate> m_gate = std::make_shared<Poster::Gate>();
};

inline bool Poster::post(std::function<void()> fn) const {
  if (!m_gate) return false;
  std::lock_guard<std::mutex> lock(m_gate->lock);
  if (!m_gate->loop || m_gate->loop->terminated()) return false;
  m_gate->loop->post(std::move(fn));
  return true;
}

// A timer in the style the launcher's objects hold them: created disabled with an interval and
// a handler, switched on and off by setEnabled. Not copyable; stops itself when destroyed.
class Timer {
 public:
  Timer(EventLoop& loop, Milliseconds interval, std::function<void()> onTimer)
      : m_loop(loop), m_interval(interval), m_onTimer(std::move(onTimer)) {}
  ~Timer() { setEnabled(false); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void setEnabled(bool enabled) {
    if (enabled == (m_id != 0)) return;
    if (enabled) {
      m_id = m_loop.startTimer(m_interval, [this] { m_onTimer(); });
    } else {
      m_loop.stopTimer(m_id);
      m_id = 0;
    }
  }
  bool enabled() const { return m_id != 0; }
  Milliseconds interval() const { return m_interval; }

 private:
  EventLoop& m_loop;
  Milliseconds m_interval;
  std::function<void()> m_onTimer;
  TimerId m_id = 0;
};

}  // namespace platform

/*
 * Runs ManualEventLoop on a virtual clock. Timers sit in an id-keyed map with absolute due times
 * on m_now. advance() repeatedly picks the earliest timer due within its target, moves m_now to
 * that time, reschedules the timer and runs it, then drains posted closures. run() is a series of
 * advance() steps bounded by the run limit. Posted closures live in a deque behind m_postLock, so
 * post() works from other threads while timers and sockets stay on the test's thread.
 */
#include "platform/fake_event_loop.h"

#include "base/trace.h"

#include <algorithm>
#include <utility>

namespace platform {

// --- ManualEventLoop -------------------------------------------------------------------------

ManualEventLoop::ManualEventLoop(std::uint32_t startTick) : m_startTick(startTick) {}

ManualEventLoop::~ManualEventLoop() { closePosting(); }

TimerId ManualEventLoop::startTimer(Milliseconds interval, std::function<void()> onTick) {
  while (m_nextId == 0 || m_timers.count(m_nextId) != 0) ++m_nextId;
  const TimerId id = m_nextId++;
  TimerEntry entry;
  // Intervals below 1 ms become 1, so a rescheduled timer is always due strictly later; with 0,
  // advance() would fire it forever at one instant.
  entry.interval = interval.count() < 1 ? 1 : static_cast<std::uint64_t>(interval.count());
  entry.due = m_now + entry.interval;
  entry.order = m_nextOrder++;
  // Held through a shared_ptr so advance() can keep the handler alive while it stops its own
  // timer.
  entry.onTick = std::make_shared<std::function<void()>>(std::move(onTick));
  m_timers.emplace(id, std::move(entry));
  return id;
}

void ManualEventLoop::stopTimer(TimerId id) { m_timers.erase(id); }

void ManualEventLoop::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(m_postLock);
  // After terminate() new closures are dropped, not queued.
  if (m_terminated) return;
  m_posted.push_back(std::move(fn));
}

void ManualEventLoop::terminate() {
  std::lock_guard<std::mutex> lock(m_postLock);
  m_terminated = true;
  m_posted.clear();
}

bool ManualEventLoop::terminated() const {
  std::lock_guard<std::mutex> lock(m_postLock);
  return m_terminated;
}

void ManualEventLoop::processMessages() { runPending(); }

void ManualEventLoop::runPending() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(m_postLock);
      // The lock is released before the closure runs so it can post again; those posts join the
      // deque and run in this same loop.
      if (m_terminated || m_posted.empty()) return;
      fn = std::move(m_posted.front());
      m_posted.pop_front();
    }
    base::runGuarded("posted closure", fn);
  }
}

TimerId ManualEventLoop::nextDue(std::uint64_t limit) const {
  TimerId best = 0;
  const TimerEntry* bestEntry = nullptr;
  for (const auto& [id, entry] : m_timers) {
    // Ties go to the earlier-started timer: A and B both due at 100, started A then B, fire A
    // first.
    if (entry.due > limit) continue;
    if (!bestEntry || entry.due < bestEntry->due ||
        (entry.due == bestEntry->due && entry.order < bestEntry->order)) {
      best = id;
      bestEntry = &entry;
    }
  }
  return best;
}

void ManualEventLoop::advance(Milliseconds ms) {
  // Negative steps count as 0, so the clock never moves back; pending closures still run.
  const std::uint64_t target = m_now + static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms.count()));
  runPending();
  while (!terminated()) {
    const TimerId id = nextDue(target);
    if (id == 0) break;
    TimerEntry& entry = m_timers.at(id);
    // The clock jumps to the tick's exact due time before the handler runs, so tickCount() inside
    // it reads that time; e.g. interval 30 from 0 with advance(100) fires at 30, 60 and 90 and
    // then leaves the clock at 100.
    m_now = entry.due;
    entry.due += entry.interval;
    // The handler may stop its own timer, which destroys the entry: keep the function alive.
    const auto onTick = entry.onTick;
    base::runGuarded("timer", [&] { (*onTick)(); });
    runPending();
  }
  // After terminate() the clock stays at the last fired tick.
  if (!terminated()) m_now = target;
}

int ManualEventLoop::run() {
  // The limit is fixed on entry from m_runLimit (one virtual hour by default), so a repeating
  // timer cannot keep run() going forever.
  const std::uint64_t limit = m_now + static_cast<std::uint64_t>(m_runLimit.count());
  runPending();
  while (!terminated() && !m_timers.empty()) {
    const TimerId id = nextDue(limit);
    if (id == 0) break;
    // Steps exactly to the next due time; that advance() also fires any other timers due at the
    // same instant.
    advance(Milliseconds(static_cast<std::int64_t>(m_timers.at(id).due - m_now)));
  }
  return 0;
}

std::uint32_t ManualEventLoop::tickCount() const {
  // Truncated to 32 bits, so it wraps like a system tick count: startTick 0xFFFFFFF0 plus 32 ms
  // reads 16.
  return static_cast<std::uint32_t>(m_startTick + m_now);
}

void ManualEventLoop::watchSocket(SocketHandle socket, SocketHandler onEvent) {
  m_sockets[socket] = std::make_shared<SocketHandler>(std::move(onEvent));
}

void ManualEventLoop::unwatchSocket(SocketHandle socket) { m_sockets.erase(socket); }

bool ManualEventLoop::fireSocketEvent(SocketHandle socket, SocketEvent event, int error) {
  const auto it = m_sockets.find(socket);
  if (it == m_sockets.end()) return false;
  // The handler may unwatch its socket, which destroys the entry: keep the function alive.
  const auto onEvent = it->second;
  base::runGuarded("socket", [&] { (*onEvent)(event, error); });
  return true;
}

std::vector<SocketHandle> ManualEventLoop::watchedSockets() const {
  std::vector<SocketHandle> handles;
  for (const auto& [socket, onEvent] : m_sockets) handles.push_back(socket);
  return handles;
}

bool ManualEventLoop::isTimerRunning(TimerId id) const { return m_timers.count(id) != 0; }

std::size_t ManualEventLoop::runningTimers() const { return m_timers.size(); }

std::size_t ManualEventLoop::pendingClosures() const {
  std::lock_guard<std::mutex> lock(m_postLock);
  return m_posted.size();
}

}  // namespace platform

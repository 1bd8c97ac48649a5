// The Linux event loop: poll() on a self-pipe that worker threads write to when they post and
// on the watched sockets, with the poll time-out set by the next due timer on the monotonic
// clock.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/trace.h"
#include "platform/event_loop.h"
#include "platform/factory.h"
#include "platform/posix/file_descriptor_posix.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

using posix::FileDescriptor;

class PollEventLoop final : public EventLoop {
 public:
  PollEventLoop() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      m_wakeRead = std::make_unique<FileDescriptor>(fds[0]);
      m_wakeWrite = std::make_unique<FileDescriptor>(fds[1]);
    }
  }
  ~PollEventLoop() override { closePosting(); }

  TimerId startTimer(Milliseconds interval, std::function<void()> onTick) override {
    while (m_nextId == 0 || m_timers.count(m_nextId) != 0) ++m_nextId;
    const TimerId id = m_nextId++;
    TimerEntry entry;
    entry.interval = interval.count() < 1 ? Milliseconds(1) : interval;
    entry.due = Clock::now() + entry.interval;
    entry.onTick = std::make_shared<std::function<void()>>(std::move(onTick));
    m_timers.emplace(id, std::move(entry));
    return id;
  }

  void stopTimer(TimerId id) override { m_timers.erase(id); }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_terminated) return;
      m_posted.push_back(std::move(fn));
    }
    wake();
  }

  void terminate() override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_terminated = true;
      m_posted.clear();
    }
    wake();
  }

  bool terminated() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_terminated;
  }

  void processMessages() override { turn(0); }

  int run() override {
    while (!terminated()) turn(-1);
    return 0;
  }

  std::uint32_t tickCount() const override {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
  }

  void watchSocket(SocketHandle socket, SocketHandler onEvent) override {
    SocketWatch watch;
    watch.generation = ++m_nextGeneration;
    watch.onEvent = std::make_shared<SocketHandler>(std::move(onEvent));
    m_sockets[socket] = std::move(watch);
  }

  void unwatchSocket(SocketHandle socket) override { m_sockets.erase(socket); }

 private:
  struct TimerEntry {
    Milliseconds interval{1};
    Clock::time_point due;
    std::shared_ptr<std::function<void()>> onTick;
  };

  struct SocketWatch {
    // Tells a poll result for this watch from one for an earlier watch of the same number,
    // which a handler may have unwatched and replaced during the same turn.
    std::uint64_t generation = 0;
    bool connected = false;
    bool finished = false;  // Closed or Error was reported: the socket leaves the poll set
    std::shared_ptr<SocketHandler> onEvent;
  };

  struct Polled {
    SocketHandle socket;
    std::uint64_t generation;
    short revents;
  };

  void wake() {
    if (!m_wakeWrite) return;
    const char byte = 1;
    // A full pipe already guarantees a wake-up, so EAGAIN is fine to ignore.
    while (::write(m_wakeWrite->get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }

  void drainWake() {
    if (!m_wakeRead) return;
    char buffer[256];
    while (::read(m_wakeRead->get(), buffer, sizeof buffer) > 0) {
    }
  }

  // Waits at most maxWaitMs (-1: until the next timer or a post), then serves posted closures
  // and due timers once.
  void turn(int maxWaitMs) {
    int timeout = maxWaitMs;
    if (timeout != 0 && !m_timers.empty()) {
      Clock::time_point next = Clock::time_point::max();
      for (const auto& [id, entry] : m_timers) next = std::min(next, entry.due);
      const auto left = std::chrono::ceil<Milliseconds>(next - Clock::now()).count();
      const int untilTimer = left <= 0 ? 0 : (left > 60'000 ? 60'000 : static_cast<int>(left));
      timeout = timeout < 0 ? untilTimer : std::min(timeout, untilTimer);
    }
    if (timeout != 0 && hasPosted()) timeout = 0;
    std::vector<pollfd> pollSet;
    std::vector<std::uint64_t> generations;
    if (m_wakeRead) pollSet.push_back(pollfd{m_wakeRead->get(), POLLIN, 0});
    for (const auto& [socket, watch] : m_sockets) {
      if (watch.finished) continue;
      // Until the connect completes only writability (or an error) says anything.
      const short events = watch.connected ? short(POLLIN | POLLRDHUP) : short(POLLOUT);
      pollSet.push_back(pollfd{static_cast<int>(socket), events, 0});
      generations.push_back(watch.generation);
    }
    if (!m_wakeRead && timeout != 0 && (timeout < 0 || timeout > 10)) {
      timeout = 10;  // no pipe: poll the queue
    }
    // EINTR simply ends this turn early.
    const int ready = ::poll(pollSet.empty() ? nullptr : pollSet.data(),
                             static_cast<nfds_t>(pollSet.size()), timeout);
    if (m_wakeRead) drainWake();
    if (ready > 0) {
      const std::size_t first = m_wakeRead ? 1 : 0;
      std::vector<Polled> polled;
      for (std::size_t i = first; i < pollSet.size(); ++i) {
        if (pollSet[i].revents != 0) {
          polled.push_back(Polled{pollSet[i].fd, generations[i - first], pollSet[i].revents});
        }
      }
      for (const Polled& p : polled) {
        if (terminated()) return;
        serveSocket(p);
      }
    }
    runPosted();
    runDueTimers();
  }

  void serveSocket(const Polled& polled) {
    const auto it = m_sockets.find(polled.socket);
    // Unwatched (or replaced) by an earlier handler of this turn.
    if (it == m_sockets.end() || it->second.generation != polled.generation) return;
    SocketWatch& watch = it->second;
    const int fd = static_cast<int>(polled.socket);
    SocketEvent event;
    int error = 0;
    if (polled.revents & POLLNVAL) {
      event = SocketEvent::Error;
      error = EBADF;
    } else if (!watch.connected) {
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      event = error != 0 ? SocketEvent::Error : SocketEvent::Connected;
      if (error == 0) watch.connected = true;
    } else {
      // A peek tells waiting data from the end of the stream and from a broken connection, so
      // Closed comes only after the last bytes were offered.
      char byte;
      const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got > 0) {
        event = SocketEvent::Readable;
      } else if (got == 0) {
        event = SocketEvent::Closed;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return;
      } else {
        event = SocketEvent::Error;
        error = errno;
      }
    }
    if (event == SocketEvent::Closed || event == SocketEvent::Error) watch.finished = true;
    // The handler may unwatch, which destroys the entry: keep the function alive.
    const auto onEvent = watch.onEvent;
    base::runGuarded("socket", [&] { (*onEvent)(event, error); });
  }

  bool hasPosted() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_posted.empty();
  }

  void runPosted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      batch.swap(m_posted);
    }
    // Closures posted while the batch runs wait for the next turn, so a closure that posts
    // itself again cannot starve the timers.
    while (!batch.empty() && !terminated()) {
      std::function<void()> fn = std::move(batch.front());
      batch.pop_front();
      base::runGuarded("posted closure", fn);
    }
  }

  void runDueTimers() {
    const Clock::time_point now = Clock::now();
    std::vector<TimerId> due;
    for (const auto& [id, entry] : m_timers) {
      if (entry.due <= now) due.push_back(id);
    }
    for (const TimerId id : due) {
      if (terminated()) return;
      const auto it = m_timers.find(id);
      if (it == m_timers.end()) continue;  // stopped by an earlier handler of this turn
      TimerEntry& entry = it->second;
      entry.due += entry.interval;
      if (entry.due <= now) entry.due = now + entry.interval;  // late: fire once, not a burst
      // The handler may stop its own timer, which destroys the entry: keep the function alive.
      const auto onTick = entry.onTick;
      base::runGuarded("timer", [&] { (*onTick)(); });
    }
  }

  std::unique_ptr<FileDescriptor> m_wakeRead;
  std::unique_ptr<FileDescriptor> m_wakeWrite;
  std::map<TimerId, TimerEntry> m_timers;
  TimerId m_nextId = 1;
  std::map<SocketHandle, SocketWatch> m_sockets;
  std::uint64_t m_nextGeneration = 0;

  mutable std::mutex m_lock;  // guards m_posted and m_terminated
  std::deque<std::function<void()>> m_posted;
  bool m_terminated = false;
};

}  // namespace

std::unique_ptr<EventLoop> makeEventLoop() { return std::make_unique<PollEventLoop>(); }

}  // namespace platform

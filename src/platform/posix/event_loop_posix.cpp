// The Linux event loop: poll() on a self-pipe that worker threads write to when they post,
// with the poll time-out set by the next due timer on the monotonic clock.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"
#include "platform/factory.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

class PollEventLoop final : public EventLoop {
 public:
  PollEventLoop() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      m_wakeRead = std::make_unique<FileDescriptor>(fds[0]);
      m_wakeWrite = std::make_unique<FileDescriptor>(fds[1]);
    }
  }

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

 private:
  struct TimerEntry {
    Milliseconds interval{1};
    Clock::time_point due;
    std::shared_ptr<std::function<void()>> onTick;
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
    if (m_wakeRead) {
      pollfd pfd{m_wakeRead->get(), POLLIN, 0};
      ::poll(&pfd, 1, timeout);  // EINTR simply ends this turn early
      drainWake();
    } else if (timeout != 0) {
      ::poll(nullptr, 0, timeout < 0 || timeout > 10 ? 10 : timeout);  // no pipe: poll the queue
    }
    runPosted();
    runDueTimers();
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
      try {
        fn();
      } catch (...) {
        // Keep the rest, in order, for the turn after the caller has seen the error.
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_terminated) {
          m_posted.insert(m_posted.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
        }
        throw;
      }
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
      (*onTick)();
    }
  }

  std::unique_ptr<FileDescriptor> m_wakeRead;
  std::unique_ptr<FileDescriptor> m_wakeWrite;
  std::map<TimerId, TimerEntry> m_timers;
  TimerId m_nextId = 1;

  mutable std::mutex m_lock;  // guards m_posted and m_terminated
  std::deque<std::function<void()>> m_posted;
  bool m_terminated = false;
};

}  // namespace

std::unique_ptr<EventLoop> makeEventLoop() { return std::make_unique<PollEventLoop>(); }

}  // namespace platform

#pragma once
// Background jobs. A job runs with a stop token it must watch in long waits; whatever it wants
// the UI thread to see goes back through the loop's Poster (platform/event_loop.h), guarded by
// the owner's LivenessToken. A failing job is reported to the trace: no exception crosses the
// thread.
//
// JobRunner is the seam tests use: ThreadJobRunner runs each job on its own thread and, when
// destroyed, asks every job to stop and waits for it; InlineJobRunner runs the job at once on
// the calling thread, so a test sees its result posted before start() returns.

#include <atomic>
#include <functional>
#include <memory>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/trace.h"

namespace base {

using Job = std::function<void(std::stop_token)>;

class JobRunner {
 public:
  virtual ~JobRunner() = default;
  // source names the job in trace records.
  virtual void start(std::string source, Job job) = 0;
};

// One background job at a time, owned by the object it works for: starting another asks the
// running one to stop and waits for it; destruction does the same.
class Worker {
 public:
  Worker() = default;
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void start(std::string source, Job job) {
    stop();
    m_finished = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::jthread([source = std::move(source), job = std::move(job),
                             finished = m_finished](std::stop_token t) {
      runGuarded(source, [&] { job(t); });
      *finished = true;
    });
  }
  void requestStop() { m_thread.request_stop(); }
  void stop() {
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
  }
  bool started() const { return m_thread.joinable(); }
  // The job has returned (its thread may still be ending).
  bool finished() const { return m_finished && *m_finished; }

 private:
  std::shared_ptr<std::atomic<bool>> m_finished;
  std::jthread m_thread;
};

class ThreadJobRunner final : public JobRunner {
 public:
  ~ThreadJobRunner() override {
    std::list<Worker> workers;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      workers.swap(m_workers);
    }
    for (auto& w : workers) w.requestStop();
    workers.clear();  // joins each
  }
  void start(std::string source, Job job) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_workers.remove_if([](const Worker& w) { return w.finished(); });  // joins them
    m_workers.emplace_back().start(std::move(source), std::move(job));
  }

 private:
  std::mutex m_lock;
  std::list<Worker> m_workers;
};

class InlineJobRunner final : public JobRunner {
 public:
  void start(std::string source, Job job) override {
    std::stop_source never;
    runGuarded(source, [&] { job(never.get_token()); });
  }
};

}  // namespace base

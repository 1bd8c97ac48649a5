#pragma once
// Installs a sink that keeps every trace record for the lifetime of the object (and puts the
// previous sink back afterwards), so a test can check what was reported.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace.h"

namespace testing_support {

class TraceRecorder {
 public:
  TraceRecorder() : m_sink(std::make_shared<Sink>()) { m_previous = base::setTraceSink(m_sink); }
  ~TraceRecorder() { base::setTraceSink(m_previous); }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  std::vector<base::TraceRecord> records() const {
    std::lock_guard<std::mutex> lock(m_sink->lock);
    return m_sink->records;
  }
  std::vector<base::TraceRecord> failures() const {
    std::vector<base::TraceRecord> out;
    for (auto& r : records())
      if (r.level == base::TraceLevel::Failure) out.push_back(r);
    return out;
  }

 private:
  struct Sink final : base::TraceSink {
    void write(const base::TraceRecord& record) noexcept override {
      std::lock_guard<std::mutex> guard(lock);
      records.push_back(record);
    }
    mutable std::mutex lock;
    std::vector<base::TraceRecord> records;
  };
  std::shared_ptr<Sink> m_sink;
  std::shared_ptr<base::TraceSink> m_previous;
};

}  // namespace testing_support

#pragma once
// The launcher's trace: progress texts and failures, kept where a player or an operator can find
// them and send them in. One sink per process, installed by the entry point (a rotating file)
// or by a test (a recorder); without one, records are discarded. Any thread may trace.
//
// Secrets (passwords, tokens, SMS codes, identity numbers) never reach a record: callers do not
// pass them, and as a second line every text is redacted on the way in: values of secret-named
// keys in JSON and query texts, and every secret the launcher has registered while it is in use.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base {

enum class TraceLevel { Progress, Failure };

struct TraceRecord {
  std::chrono::system_clock::time_point time;
  unsigned thread = 0;  // small per-process number, in the order threads first traced
  TraceLevel level = TraceLevel::Progress;
  std::string source;  // where it happened: "loop", "window", "server list", ...
  std::string text;    // already redacted
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // Any thread; must not throw.
  virtual void write(const TraceRecord& record) noexcept = 0;
};

// Installs the process's sink (null discards) and returns the one it replaces.
std::shared_ptr<TraceSink> setTraceSink(std::shared_ptr<TraceSink> sink);

void Trace(std::string_view source, std::string_view text) noexcept;
void TraceFailure(std::string_view source, std::string_view text) noexcept;

// Inside a catch block: records the exception in flight as a failure of source.
void reportCurrentFailure(std::string_view source) noexcept;

// Runs fn at an edge no exception may cross (a window procedure, a thread body, a system
// callback): a failure is reported and swallowed. Returns whether fn completed.
template <class Fn>
bool runGuarded(std::string_view source, Fn&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    reportCurrentFailure(source);
    return false;
  }
}

// Registers a secret where it enters the launcher (read from an edit box, received in an
// answer): from then on the trace shows "***" wherever its text appears. Registrations outlive
// the code that made them on purpose: a failure is often reported after the stack that held
// the secret has unwound. The most recent 64 are kept; texts shorter than 3 characters are
// not registered (they would blank out ordinary words).
void registerSecret(std::string_view secret);

// What the trace keeps of a text: secret-named values and registered secrets become "***".
std::string redactSecrets(std::string_view text);

}  // namespace base

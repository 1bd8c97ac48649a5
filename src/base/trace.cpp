/*
 * Sends trace texts to the one installed sink after redacting them. Trace, TraceFailure and
 * reportCurrentFailure all go through write, which copies the sink pointer under its lock, stamps
 * the time and a per-thread number, and passes source and text through redactSecrets. Redaction
 * first blanks values of secret-named keys, then every registered secret; registerSecret and
 * redactSecrets share a bounded list under their own lock. With no sink, write returns before any
 * redaction, and it swallows any exception so tracing never throws.
 */
#include "base/trace.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <cctype>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

namespace base {

namespace {

// The sink is replaced rarely (start, tests) and read on every record: a shared_ptr copy under
// a lock keeps a sink alive while a record is being written even if another thread replaces it.
std::mutex& sinkLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<TraceSink>& sinkSlot() {
  static std::shared_ptr<TraceSink> sink;
  return sink;
}

unsigned threadNumber() {
  static std::atomic<unsigned> next{1};
  // Each thread takes its number the first time it traces: the first thread to trace gets 1, the
  // next 2, and so on.
  thread_local const unsigned number = next++;
  return number;
}

std::mutex& secretsLock() {
  static std::mutex lock;
  return lock;
}
std::deque<std::string>& secrets() {
  static std::deque<std::string> list;
  return list;
}

constexpr std::size_t kShortestSecret = 3;
constexpr std::size_t kRegisteredSecrets = 64;

bool isKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isSecretKey(std::string_view key) {
  const std::string k = lower(key);
  static constexpr std::string_view kParts[] = {"pass", "pwd", "token", "secret", "sms",
                                                "idcard", "id_card", "idno", "identity",
                                                "cardno", "card_no"};
  for (std::string_view part : kParts)
    if (k.find(part) != std::string::npos) return true;
  if (k == "code" || k == "vcode" || k == "verifycode") return true;
  return k.size() >= 3 && k.compare(k.size() - 3, 3, "key") == 0;
}

// Skips a value that starts at i: a quoted string (with escapes) or a bare run up to the next
// separator. Returns the index after it.
std::size_t skipValue(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '"') {
    for (++i; i < text.size(); ++i) {
      // A backslash skips the character after it, so an escaped quote does not end the string; an
      // unterminated string runs to the end of the text.
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return i + 1;
    }
    return text.size();
  }
  while (i < text.size() && std::string_view("&,;}] \t\r\n\"").find(text[i]) == std::string::npos)
    ++i;
  return i;
}

// Values of secret-named keys: "key": value, key=value and key: value forms.
std::string redactKeyedValues(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t keyStart = i, keyEnd = i, after = i;
    bool quoted = false;
    if (text[i] == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"' && text[j] != '\\') ++j;
      if (j < text.size() && text[j] == '"') {
        quoted = true;
        keyStart = i + 1;
        keyEnd = j;
        after = j + 1;
      }
    } else if (isKeyChar(text[i]) && (i == 0 || !isKeyChar(text[i - 1]))) {
      std::size_t j = i;
      while (j < text.size() && isKeyChar(text[j])) ++j;
      keyEnd = j;
      after = j;
    }
    if (keyEnd > keyStart) {
      std::size_t sep = after;
      while (sep < text.size() && text[sep] == ' ') ++sep;
      // Quoted keys accept only ':', bare keys also '='. For "pwd=x1&user=bob" the key pwd ends at
      // 3, sep is 3, skipValue stops at the '&', and the output is "pwd=***&user=bob".
      const bool separated =
          sep < text.size() && (text[sep] == ':' || (!quoted && text[sep] == '='));
      if (separated && isSecretKey(text.substr(keyStart, keyEnd - keyStart))) {
        std::size_t value = sep + 1;
        while (value < text.size() && text[value] == ' ') ++value;
        const std::size_t end = skipValue(text, value);
        out.append(text.substr(i, value - i));
        // An empty value (end equal to value) gets no mask; a quoted value keeps its quotes around
        // the mask.
        if (end > value) out.append(text[value] == '"' ? "\"***\"" : "***");
        i = end;
        continue;
      }
      // A non-secret key is copied whole and skipped, so its letters are not rescanned as keys.
      out.append(text.substr(i, after - i));
      i = after;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

void write(TraceLevel level, std::string_view source, std::string_view text) noexcept {
  // The sink is copied under the lock and used after the lock is released, so a slow sink never
  // holds up setTraceSink, and the copy keeps the sink alive while it writes.
  std::shared_ptr<TraceSink> sink;
  {
    std::lock_guard<std::mutex> lock(sinkLock());
    sink = sinkSlot();
  }
  if (!sink) return;
  try {
    TraceRecord record;
    record.time = std::chrono::system_clock::now();
    record.thread = threadNumber();
    record.level = level;
    record.source = redactSecrets(source);
    record.text = redactSecrets(text);
    sink->write(record);
  } catch (...) {
    // Out of memory while tracing: the record is lost, the launcher carries on.
  }
}

}  // namespace

std::shared_ptr<TraceSink> setTraceSink(std::shared_ptr<TraceSink> sink) {
  std::lock_guard<std::mutex> lock(sinkLock());
  std::swap(sinkSlot(), sink);
  return sink;
}

void Trace(std::string_view source, std::string_view text) noexcept {
  write(TraceLevel::Progress, source, text);
}

void TraceFailure(std::string_view source, std::string_view text) noexcept {
  write(TraceLevel::Failure, source, text);
}

void reportCurrentFailure(std::string_view source) noexcept {
  try {
    // Rethrowing the exception in flight is how its type is learned; outside a catch block there
    // is none, and the standard library terminates the program.
    throw;
  } catch (const std::bad_alloc&) {
    write(TraceLevel::Failure, source, "out of memory");
  } catch (const std::exception& e) {
    write(TraceLevel::Failure, source, e.what());
  } catch (...) {
    write(TraceLevel::Failure, source, "unknown exception");
  }
}

void registerSecret(std::string_view secret) {
  if (secret.size() < kShortestSecret) return;
  std::lock_guard<std::mutex> lock(secretsLock());
  auto& list = secrets();
  const auto known = std::find(list.begin(), list.end(), secret);
  // A repeated secret moves to the back, so it counts as the newest and is evicted last; past 64
  // entries the oldest is dropped.
  if (known != list.end()) list.erase(known);
  list.emplace_back(secret);
  if (list.size() > kRegisteredSecrets) list.pop_front();
}

std::string redactSecrets(std::string_view text) {
  std::string out = redactKeyedValues(text);
  std::lock_guard<std::mutex> lock(secretsLock());
  for (const std::string& secret : secrets()) {
    // The search resumes 3 bytes after each match, just past the inserted "***", so a mask is
    // never scanned again as part of a secret.
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
      out.replace(at, secret.size(), "***");
  }
  return out;
}

}  // namespace base

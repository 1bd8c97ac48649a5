#pragma once
// One download attempt of a file that may already be partly on disk: the request asks for the
// bytes after what the file holds, and the answer decides what happens to them. A 206 whose
// range starts where the file ends is appended; a 200 (a server that ignores ranges) starts the
// file again instead of appending a second copy; a 416 or an answer whose lengths do not add up
// asks the caller to start over; an error status writes nothing (an error page never lands in
// a package). The body goes straight to the file, hashed as it is written when an MD5 is
// expected. Sizes are 64-bit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/http_client.h"

namespace update {

enum class AttemptOutcome {
  Complete,  // the file holds the whole document (and its MD5 matched, when one was expected)
  Partial,   // the transfer broke off; the next attempt resumes after what the file holds
  Restart,   // what is on disk cannot be continued; the caller truncates and starts over
  Refused,   // an answer that is not the document (an error status); nothing was written
  Stopped,   // cancelled through the stop token
};
const char* attemptOutcomeName(AttemptOutcome outcome);

struct AttemptCounters {
  // Bytes of the whole document on disk so far, and its announced size (0 while unknown).
  std::atomic<std::int64_t>* done = nullptr;
  std::atomic<std::int64_t>* total = nullptr;
};

struct AttemptOptions {
  int maxRedirects = 5;
  std::string userAgent;
  // Upper-case or lower-case hexadecimal MD5 the whole file must have; empty: not checked.
  std::string expectedMd5;
  // When the whole document's size is known from an earlier attempt or run, an answer that
  // announces another size means the document changed: the caller starts over.
  std::optional<std::uint64_t> expectedTotal;
  // Told the document's size as soon as the answer announced it.
  std::function<void(std::uint64_t total)> onTotal;
  AttemptCounters counters;
};

struct AttemptResult {
  AttemptOutcome outcome = AttemptOutcome::Partial;
  int status = 0;                      // 0 when no answer came
  std::optional<std::uint64_t> total;  // the document's size, when announced
  std::string error;                   // for traces; never the address's query
};

// Runs one GET of url into the file at pathUtf8 (created when missing), from its current end.
AttemptResult downloadAttempt(platform::HttpClient& http, const std::string& url,
                              const std::string& pathUtf8, std::stop_token stop,
                              const AttemptOptions& options = {});

// Size of a file in bytes, 0 when it is missing.
std::uint64_t fileLength(const std::string& pathUtf8);
// Empties (or creates) the file; false when that failed.
bool truncateFile(const std::string& pathUtf8);

}  // namespace update

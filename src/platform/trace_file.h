#pragma once
// The trace as a file a player or operator can send in: one line per record, in the folder the
// entry point gives (the user's temporary folder). When the file passes its size limit it
// becomes "<name>.1" (replacing the previous one) and a new file starts, so the trace never
// takes more than about twice the limit.

#include <cstdint>
#include <memory>
#include <string>

#include "base/trace.h"

namespace platform {

struct TraceFileOptions {
  std::uint64_t sizeLimit = 1024 * 1024;
};

// A sink writing to pathUtf8; null when the file cannot be opened (tracing is then off).
std::shared_ptr<base::TraceSink> openTraceFile(const std::string& pathUtf8,
                                               TraceFileOptions options = {});

// "2026-12-13 05:01:02.123 [3] FAIL window: text" (UTC), without the line end. Line breaks
// and other control characters in the texts are escaped, so one record is always one line.
std::string formatTraceRecord(const base::TraceRecord& record);

}  // namespace platform

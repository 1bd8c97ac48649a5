/*
 * Writes trace records as text lines to a file opened for appending, and rotates it to one older
 * copy when a record would push it past the size limit. openTraceFile builds a TraceFile and opens
 * it. Each write formats the record with formatTraceRecord, then under the mutex rotates if
 * needed, appends the line and flushes it. The bytes written are counted in m_size, so the file
 * size is not read again for each record.
 */
#include "platform/trace_file.h"

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

// Reinterprets the bytes as char8_t, so the path is read as UTF-8 whatever the narrow code page
// is.
std::filesystem::path pathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void appendEscaped(std::string& out, const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes become \x plus two hex digits, so a line feed (0x0A) becomes \x0A; bytes from
    // 0x80 up pass unchanged, so UTF-8 sequences stay intact.
    if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
}

class TraceFile final : public base::TraceSink {
 public:
  TraceFile(std::filesystem::path path, TraceFileOptions options)
      : m_path(std::move(path)), m_options(options) {}

  bool open() {
    m_out.open(m_path, std::ios::binary | std::ios::app);
    if (!m_out) return false;
    std::error_code ec;
    // Appending continues an existing file, so the limit counts what is already there; when the
    // size cannot be read, counting starts at zero.
    const auto size = std::filesystem::file_size(m_path, ec);
    m_size = ec ? 0 : size;
    return true;
  }

  void write(const base::TraceRecord& record) noexcept override {
    try {
      std::string line = formatTraceRecord(record);
      line += "\r\n";
      std::lock_guard<std::mutex> lock(m_lock);
      // An empty file is never rotated, so a single record longer than the limit is still written
      // whole.
      if (m_size > 0 && m_size + line.size() > m_options.sizeLimit) rotate();
      if (!m_out) return;
      m_out.write(line.data(), std::streamsize(line.size()));
      m_out.flush();  // a crash right after must not lose the record that explains it
      m_size += line.size();
    } catch (...) {
    }
  }

 private:
  void rotate() {
    m_out.close();
    std::error_code ec;
    std::filesystem::path older = m_path;
    older += ".1";
    // The previous older copy is dropped first, so the rename does not meet an existing target.
    std::filesystem::remove(older, ec);
    std::filesystem::rename(m_path, older, ec);
    if (ec) std::filesystem::remove(m_path, ec);  // never grow past the limit
    m_out.clear();
    m_out.open(m_path, std::ios::binary | std::ios::trunc);
    m_size = 0;
  }

  std::filesystem::path m_path;
  TraceFileOptions m_options;
  std::mutex m_lock;
  std::ofstream m_out;
  std::uint64_t m_size = 0;
};

}  // namespace

std::string formatTraceRecord(const base::TraceRecord& record) {
  using namespace std::chrono;
  const auto time = floor<milliseconds>(record.time);
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02u %02d:%02d:%02d.%03d", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()),
                int(clock.subseconds().count()));
  std::string line = stamp;
  line += " [" + std::to_string(record.thread) + "] ";
  line += record.level == base::TraceLevel::Failure ? "FAIL " : "     ";
  appendEscaped(line, record.source);
  line += ": ";
  appendEscaped(line, record.text);
  return line;
}

std::shared_ptr<base::TraceSink> openTraceFile(const std::string& pathUtf8,
                                               TraceFileOptions options) {
  auto file = std::make_shared<TraceFile>(pathFromUtf8(pathUtf8), options);
  if (!file->open()) return nullptr;
  return file;
}

}  // namespace platform

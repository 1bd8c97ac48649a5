/*
 * Downloads one URL into a file and resumes a partial one. downloadAttempt measures what is
 * already on disk, asks for the rest with a range request, and streams the answer through
 * FileSink. From the response head, FileSink decides whether to append, start over, treat the file
 * as already whole or refuse; it then writes the body, and finish turns the outcome into an
 * AttemptOutcome. When an expected MD5 is given, the hash covers the bytes already on disk plus
 * each received chunk; if the head did not start the hash, it is computed from the file
 * afterwards. Progress goes to the optional done and total counters as bytes arrive.
 */
#include "update/file_download.h"

#include <gcrypt.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/crypto.h"
#include "platform/file_io.h"

namespace update {

namespace {

// Reads the text as char8_t, so the path is built from UTF-8 rather than from the narrow locale
// encoding.
std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// ASCII-only case folding, enough to compare hex digests such as "AB12" and "ab12".
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Holds a libgcrypt MD5 handle, closed by Closer; the constructor throws when MD5 cannot be
// opened.
class Md5Stream {
 public:
  Md5Stream() {
    base::ensureCryptoReady();
    gcry_md_hd_t raw = nullptr;
    if (gcry_md_open(&raw, GCRY_MD_MD5, 0) != 0) throw std::runtime_error("MD5 unavailable");
    m_handle.reset(raw);
  }
  void reset() { gcry_md_reset(m_handle.get()); }
  void write(const void* data, std::size_t size) { gcry_md_write(m_handle.get(), data, size); }
  std::string hex() {
    const unsigned char* digest = gcry_md_read(m_handle.get(), GCRY_MD_MD5);
    return base::hexUpper(base::ByteView(digest, 16));
  }
  // Hashes what the file already holds; false on a read error.
  bool addFile(const std::string& pathUtf8, std::uint64_t length) {
    if (length == 0) return true;
    platform::SharedReadFile file;
    if (!file.open(pathUtf8)) return false;
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t left = length;
    while (left > 0) {
      const std::int64_t n = file.read(buffer);
      if (n <= 0) return false;
      const std::uint64_t used = std::min<std::uint64_t>(std::uint64_t(n), left);
      write(buffer.data(), std::size_t(used));
      left -= used;
    }
    return true;
  }

 private:
  struct Closer {
    void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
  };
  std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, Closer> m_handle;
};

// A null counter is ignored, so callers may leave either counter unset.
void store(std::atomic<std::int64_t>* counter, std::uint64_t value) {
  if (counter) counter->store(std::int64_t(value));
}

// Writes the answer into the file as the decisions above say.
class FileSink final : public platform::HttpSink {
 public:
  FileSink(const std::string& path, std::uint64_t onDisk, const AttemptOptions& options,
           std::stop_token stop)
      : m_path(path), m_offset(onDisk), m_options(options), m_stop(std::move(stop)) {}

  // Any false return leaves m_writing unset, so onBody then refuses every chunk.
  bool onHead(const platform::HttpResponseHead& head) override {
    m_status = head.status;
    switch (platform::rangeAnswer(head.status)) {
      // The Content-Range must start exactly at the length on disk. With 1000 bytes on disk,
      // "bytes 1000-4999/5000" gives a total of 5000; without the complete length, a
      // Content-Length of 4000 also gives 5000.
      case platform::RangeAnswer::Partial: {
        const auto& range = head.contentRange;
        if (!range || !range->first || *range->first != m_offset) {
          return refuse(AttemptOutcome::Restart, "the answer's range does not continue the file");
        }
        if (range->complete) m_total = *range->complete;
        else if (head.contentLength) m_total = m_offset + *head.contentLength;
        if (!open(std::ios::app)) return false;
        break;
      }
      case platform::RangeAnswer::Whole:
        // The whole document again: start the file over rather than append a second copy.
        m_offset = 0;
        if (head.contentLength) m_total = *head.contentLength;
        if (!open(std::ios::trunc)) return false;
        break;
      // A 416 whose complete length equals the length on disk means the file already holds
      // everything; finish then checks it as whole. Any other 416 restarts the file.
      case platform::RangeAnswer::NotSatisfiable:
        if (m_offset > 0 && head.contentRange && head.contentRange->complete &&
            *head.contentRange->complete == m_offset) {
          m_total = m_offset;  // the file already holds all of it
          m_alreadyWhole = true;
          return false;
        }
        return refuse(AttemptOutcome::Restart, "the server cannot continue the file (416)");
      case platform::RangeAnswer::Other:
        return refuse(AttemptOutcome::Refused,
                      "the server answered " + std::to_string(head.status));
    }
    // A size that differs from the one known from an earlier run means the document changed, so
    // the partial file cannot be continued.
    if (m_total && m_options.expectedTotal && *m_total != *m_options.expectedTotal) {
      m_out.close();
      return refuse(AttemptOutcome::Restart, "the document's size changed");
    }
    m_announced = head.contentLength;
    store(m_options.counters.done, m_offset);
    store(m_options.counters.total, m_total.value_or(0));
    if (m_total && m_options.onTotal) m_options.onTotal(*m_total);
    // The hash starts with the bytes already on disk; after a whole answer the offset is 0 and the
    // file was truncated, so nothing is read back.
    if (!m_options.expectedMd5.empty()) {
      m_md5.emplace();
      if (!m_md5->addFile(m_path, m_offset)) {
        return refuse(AttemptOutcome::Restart, "the partial file could not be read back");
      }
    }
    m_writing = true;
    return true;
  }

  bool onBody(std::string_view chunk) override {
    if (!m_writing) return false;
    if (m_stop.stop_requested()) return false;
    m_out.write(chunk.data(), std::streamsize(chunk.size()));
    if (!m_out) {
      m_error = "the file could not be written";
      return false;
    }
    if (m_md5) m_md5->write(chunk.data(), chunk.size());
    m_received += chunk.size();
    store(m_options.counters.done, m_offset + m_received);
    return true;
  }

  // Checks run in this order: already whole, refusal in the head, write error, transport failure,
  // short body, wrong length, then MD5. Partial keeps the bytes for a resume, while Restart means
  // they cannot be continued.
  AttemptResult finish(const platform::HttpResult& result) {
    AttemptResult r;
    r.status = m_status;
    r.total = m_total;
    if (m_out.is_open()) {
      m_out.close();
      if (m_out.fail() && m_error.empty()) m_error = "the file could not be written";
    }
    if (m_alreadyWhole) return checkWhole(r, m_offset);
    if (m_refusal) {
      r.outcome = *m_refusal;
      r.error = m_error;
      return r;
    }
    if (!m_error.empty()) {
      r.outcome = AttemptOutcome::Partial;
      r.error = m_error;
      return r;
    }
    // A stopped transfer reports Stopped; any other failure reports Partial, so the next attempt
    // resumes from what was written.
    if (result.failed()) {
      r.outcome = m_stop.stop_requested() ? AttemptOutcome::Stopped : AttemptOutcome::Partial;
      r.error = result.failure().text;
      return r;
    }
    // With 4000 bytes announced and 3000 received, the result is Partial.
    if (m_announced && m_received < *m_announced) {
      r.outcome = AttemptOutcome::Partial;
      r.error = "the body ended before its announced length";
      return r;
    }
    const std::uint64_t length = m_offset + m_received;
    // With 1000 bytes on disk, 4000 received and a total of 5000, the length 5000 matches and the
    // file goes on to the MD5 check.
    if ((m_announced && m_received > *m_announced) || (m_total && length != *m_total)) {
      r.outcome = AttemptOutcome::Restart;
      r.error = "the file's length does not match the announced size";
      return r;
    }
    return checkWhole(r, length);
  }

 private:
  bool open(std::ios::openmode mode) {
    m_out.open(fsPath(m_path), std::ios::binary | std::ios::out | mode);
    if (!m_out) {
      m_error = "the file could not be opened for writing";
      return false;
    }
    return true;
  }

  bool refuse(AttemptOutcome outcome, std::string why) {
    m_refusal = outcome;
    m_error = std::move(why);
    return false;
  }

  // Sets the counters to the final length. After the 416 case the hash was never started, so it is
  // computed from the file here.
  AttemptResult checkWhole(AttemptResult r, std::uint64_t length) {
    store(m_options.counters.done, length);
    store(m_options.counters.total, m_total.value_or(length));
    if (!m_options.expectedMd5.empty()) {
      if (!m_md5) {
        m_md5.emplace();
        if (!m_md5->addFile(m_path, length)) {
          r.outcome = AttemptOutcome::Restart;
          r.error = "the file could not be read back";
          return r;
        }
      }
      if (!equalsNoCase(m_md5->hex(), m_options.expectedMd5)) {
        r.outcome = AttemptOutcome::Restart;
        r.error = "the file's MD5 does not match";
        return r;
      }
    }
    r.outcome = AttemptOutcome::Complete;
    return r;
  }

  std::string m_path;
  std::uint64_t m_offset;
  // Held by reference; this holds up because the sink lives only inside the downloadAttempt call
  // that owns the options.
  const AttemptOptions& m_options;
  std::stop_token m_stop;
  std::ofstream m_out;
  int m_status = 0;
  std::optional<std::uint64_t> m_total;
  std::optional<std::uint64_t> m_announced;
  std::uint64_t m_received = 0;
  bool m_writing = false;
  bool m_alreadyWhole = false;
  std::optional<AttemptOutcome> m_refusal;
  std::string m_error;
  std::optional<Md5Stream> m_md5;
};

}  // namespace

const char* attemptOutcomeName(AttemptOutcome outcome) {
  switch (outcome) {
    case AttemptOutcome::Complete: return "complete";
    case AttemptOutcome::Partial: return "partial";
    case AttemptOutcome::Restart: return "restart";
    case AttemptOutcome::Refused: return "refused";
    case AttemptOutcome::Stopped: return "stopped";
  }
  return "?";
}

// A missing or unreadable file counts as length 0, so the download starts from the beginning.
std::uint64_t fileLength(const std::string& pathUtf8) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(fsPath(pathUtf8), ec);
  return ec ? 0 : std::uint64_t(size);
}

bool truncateFile(const std::string& pathUtf8) {
  std::ofstream out(fsPath(pathUtf8), std::ios::binary | std::ios::out | std::ios::trunc);
  return bool(out);
}

AttemptResult downloadAttempt(platform::HttpClient& http, const std::string& url,
                              const std::string& pathUtf8, std::stop_token stop,
                              const AttemptOptions& options) {
  const std::uint64_t onDisk = fileLength(pathUtf8);
  platform::HttpRequest request = platform::HttpRequest::download(url);
  request.maxRedirects = options.maxRedirects;
  request.userAgent = options.userAgent;
  // A range is asked for only when bytes already exist; the stop token also cancels the request
  // itself.
  if (onDisk > 0) request.rangeFrom = onDisk;
  request.cancel = stop;
  FileSink sink(pathUtf8, onDisk, options, stop);
  const platform::HttpResult result = http.perform(request, sink);
  return sink.finish(result);
}

}  // namespace update

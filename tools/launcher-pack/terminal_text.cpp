/*
 * Escapes control characters and malformed UTF-8 as text passes through to another stream buffer.
 * Both overflow and xsputn hand each byte to put. ASCII bytes go straight out. A multi-byte lead
 * waits in m_pending until m_expected bytes have arrived, and a broken or unfinished sequence is
 * written out as "\xNN" bytes. finish must run before the target is read; terminalSafe calls it,
 * and the destructor calls it again.
 */
#include "terminal_text.h"

#include <cstdio>
#include <sstream>

namespace pack {

namespace {

std::string escapeCode(const char* format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// Length of the sequence a lead byte starts, 0 when it cannot start one.
std::size_t sequenceLength(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether the second byte is allowed after this lead (no overlong forms, surrogates or code
// points above U+10FFFF).
bool secondByteFits(unsigned char lead, unsigned char b) {
  if (b < 0x80 || b > 0xBF) return false;
  if (lead == 0xE0) return b >= 0xA0;
  if (lead == 0xED) return b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90;
  if (lead == 0xF4) return b <= 0x8F;
  return true;
}

}  // namespace

TerminalSafeBuf::~TerminalSafeBuf() { finish(); }

void TerminalSafeBuf::finish() {
  emitPendingAsBytes();
  m_target->pubsync();
}

void TerminalSafeBuf::emit(std::string_view s) {
  m_target->sputn(s.data(), std::streamsize(s.size()));
}

void TerminalSafeBuf::emitPendingAsBytes() {
  for (std::size_t i = 0; i < m_pendingSize; ++i) emit(escapeCode("\\x%02X", m_pending[i]));
  m_pendingSize = 0;
  m_expected = 0;
}

void TerminalSafeBuf::put(unsigned char b) {
  if (m_pendingSize > 0) {
    // Only the second byte gets the lead-specific range check; the third and fourth need only be
    // continuation bytes. For example, E0 A0 80 passes, while E0 80 80 fails at the second byte.
    const bool fits = m_pendingSize == 1 ? secondByteFits(m_pending[0], b) : (b >= 0x80 && b <= 0xBF);
    if (!fits) {
      emitPendingAsBytes();
      // The byte that broke the sequence is processed again from a clean state, since it may be
      // plain ASCII or the lead of a new sequence.
      put(b);
      return;
    }
    m_pending[m_pendingSize++] = b;
    if (m_pendingSize < m_expected) return;
    // C1 controls are the two-byte sequences C2 80 .. C2 9F.
    if (m_pending[0] == 0xC2 && m_pending[1] <= 0x9F) {
      emit(escapeCode("\\u%04x", m_pending[1]));
    } else {
      emit(std::string_view(reinterpret_cast<const char*>(m_pending.data()), m_pendingSize));
    }
    m_pendingSize = 0;
    m_expected = 0;
    return;
  }
  if (b < 0x80) {
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) {
      emit(escapeCode("\\u%04x", b));
    } else {
      const char c = char(b);
      m_target->sputc(c);
    }
    return;
  }
  // C0, C1, F5..FF and stray continuation bytes 80..BF all get length 0 and are escaped one at a
  // time.
  m_expected = sequenceLength(b);
  if (m_expected == 0) {
    emit(escapeCode("\\x%02X", b));
    return;
  }
  m_pending[0] = b;
  m_pendingSize = 1;
}

TerminalSafeBuf::int_type TerminalSafeBuf::overflow(int_type c) {
  // An EOF write has nothing to forward; not_eof reports success rather than failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  put(static_cast<unsigned char>(traits_type::to_char_type(c)));
  return c;
}

std::streamsize TerminalSafeBuf::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) put(static_cast<unsigned char>(s[i]));
  return n;
}

int TerminalSafeBuf::sync() { return m_target->pubsync(); }

std::string terminalSafe(std::string_view text) {
  std::ostringstream out;
  {
    TerminalSafeBuf buf(out.rdbuf());
    buf.sputn(text.data(), std::streamsize(text.size()));
    buf.finish();
  }
  return out.str();
}

}  // namespace pack

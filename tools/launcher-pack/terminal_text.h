#pragma once
// Text on its way to a terminal. Companion files, skins and saved-account stores come from
// strangers, and a name or a broken JSON text holding ESC, CSI or other control characters
// would otherwise drive the operator's terminal (retitle it, hide lines, fake output). Every
// byte the tool prints goes through TerminalSafeBuf.

#include <array>
#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace pack {

// A stream buffer that forwards to another one with control characters made visible: C0
// controls other than line feed and tab, DEL and the C1 controls U+0080..U+009F become
// "\u00XX" (valid inside a JSON string, so JSON output stays JSON), and bytes that are not
// well-formed UTF-8 become "\xNN". A UTF-8 sequence split across writes is handled.
class TerminalSafeBuf : public std::streambuf {
 public:
  explicit TerminalSafeBuf(std::streambuf* target) : m_target(target) {}
  ~TerminalSafeBuf() override;
  TerminalSafeBuf(const TerminalSafeBuf&) = delete;
  TerminalSafeBuf& operator=(const TerminalSafeBuf&) = delete;

  // Writes out a sequence left incomplete (as "\xNN" bytes) and flushes the target.
  void finish();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void put(unsigned char byte);
  void emit(std::string_view s);
  void emitPendingAsBytes();

  std::streambuf* m_target;
  std::array<unsigned char, 4> m_pending{};
  std::size_t m_pendingSize = 0;
  std::size_t m_expected = 0;
};

// The same rules applied to a whole text (a complete one: a trailing partial sequence is
// escaped byte by byte).
std::string terminalSafe(std::string_view text);

}  // namespace pack

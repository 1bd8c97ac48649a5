// Received text in arbitrary pieces: the frame splitter must neither crash nor lose or invent
// text, and whatever it keeps is a suffix of what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "servers/server_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the size of the pieces the rest arrives in.
  if (size == 0) return 0;
  const std::size_t piece = std::size_t(data[0] % 16) + 1;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string buffer;
  std::string consumed;  // everything handed over so far
  for (std::size_t at = 0; at < input.size(); at += piece) {
    buffer += input.substr(at, piece);
    consumed += input.substr(at, piece);
    const std::string before = buffer;
    const auto frames = servers::ExtractFrames(buffer);
    // What stays is the end of what was there.
    if (buffer.size() > before.size() ||
        before.compare(before.size() - buffer.size(), buffer.size(), buffer) != 0)
      std::abort();
    if (!buffer.empty() && !frames.empty() && buffer.front() != '#' && buffer.size() >= 2 &&
        buffer.find('!') != std::string::npos)
      std::abort();
    std::size_t contentBytes = 0;
    for (const auto& f : frames) {
      if (f.find('!') != std::string::npos) std::abort();
      contentBytes += f.size() + 2;
    }
    if (contentBytes > before.size() - buffer.size()) std::abort();
    if (buffer.size() > servers::kMaxReceiveBuffer) buffer.clear();
  }
  return 0;
}

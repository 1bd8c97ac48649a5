#pragma once
// The operator tool's operations, kept apart from its entry point so that tests call them in
// the same process. Every problem with an input is a PackError naming the file it concerns;
// run() prints it as one line "launcher-pack: <file>: <problem>" and returns a non-zero code.

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/companion_file.h"

namespace pack {

class PackError : public std::runtime_error {
 public:
  // An empty file means the problem text already names its file (the skin compiler's
  // "file:line: problem" messages).
  PackError(std::string file, std::string problem);
  const std::string& file() const { return m_file; }
  const std::string& problem() const { return m_problem; }

 private:
  std::string m_file;
  std::string m_problem;
};

// Sizes no real input reaches; hostile files stop at them with an error instead of filling
// memory or the disk. Tests lower them to check the refusals without gigabytes.
struct Limits {
  // Any file read whole: skins, extra blocks, embedded sources, streams, companion files to
  // decompile (a companion file's offsets are 32-bit, and real ones are a few megabytes).
  std::uint64_t maxInputSize = std::uint64_t(1) << 30;
  // Manifests and environment files, which are a few kilobytes.
  std::uint64_t maxTextInputSize = std::uint64_t(64) << 20;
  // What one `inspect --extract` may write in total unless --max-extract says otherwise.
  std::uint64_t extractTotal = std::uint64_t(1) << 30;
};

// What a manifest describes, with every file it names already read.
struct PackInput {
  core::TExecutableStructure record;
  core::RecordLayout layout = core::RecordLayout::current;
  base::Bytes skinStream;  // the component stream, compiled or read as it is
  base::Bytes extra;
  std::vector<core::EmbeddedFileData> files;  // data deflated where the entry says compressed
  // What the launcher would skip in the skin, one line each naming the file; not errors.
  std::vector<std::string> warnings;
};

// Reads a manifest (see docs/launcher-pack.md); paths in it are relative to its directory.
PackInput readManifest(const std::string& manifestPathUtf8, const Limits& limits = {});
// The companion file bytes for a manifest's content.
base::Bytes buildCompanion(const PackInput& input, const std::string& manifestPathUtf8);

// A relative path ('/'-separated) under which an embedded file is extracted: the directory's
// components and the last component of the file name, each cleaned so that the result can
// never leave the extraction directory (no "..", roots, drive letters, stream names, reserved
// device names or characters Windows forbids). Never empty.
std::string safeRelativePath(std::string_view directory, std::string_view fileName,
                             std::size_t index);

// The whole command line after the program name. Writes results to out and problems to err,
// with control characters escaped (see terminal_text.h); returns the process exit code (0
// success, 1 a problem with an input, 2 a usage error). Warnings go to err with exit code 0.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Limits& limits = {});

// How deep JSON the tool reads may nest: deeper input is refused rather than built, since the
// tree's printing recurses once per level. Real manifests, environment files and saved-account
// stores nest three or four levels.
constexpr int kMaxJsonDepth = 128;

// The --help text.
std::string usage();

}  // namespace pack

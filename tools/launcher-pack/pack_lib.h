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

// What a manifest describes, with every file it names already read.
struct PackInput {
  core::TExecutableStructure record;
  core::RecordLayout layout = core::RecordLayout::current;
  base::Bytes skinStream;  // the component stream, compiled or read as it is
  base::Bytes extra;
  std::vector<core::EmbeddedFileData> files;  // data deflated where the entry says compressed
};

// Reads a manifest (see docs/launcher-pack.md); paths in it are relative to its directory.
PackInput readManifest(const std::string& manifestPathUtf8);
// The companion file bytes for a manifest's content.
base::Bytes buildCompanion(const PackInput& input, const std::string& manifestPathUtf8);

// A relative path ('/'-separated) under which an embedded file is extracted: the directory's
// components and the last component of the file name, each cleaned so that the result can
// never leave the extraction directory (no "..", roots, drive letters, stream names, reserved
// device names or characters Windows forbids). Never empty.
std::string safeRelativePath(std::string_view directory, std::string_view fileName,
                             std::size_t index);

// The whole command line after the program name. Writes results to out and problems to err;
// returns the process exit code (0 success, 1 a problem with an input, 2 a usage error).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The --help text.
std::string usage();

}  // namespace pack

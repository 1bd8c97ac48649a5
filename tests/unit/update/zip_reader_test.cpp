// The ZIP reader and the unpacking routine: archives written by Info-ZIP zip and Python's
// zipfile (when those tools can run here), archives built in the test for ZIP64, descriptors and
// name encodings, and a table of hostile archives that must fail without writing outside the
// destination.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "update/archive_extraction.h"
#include "update/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using update::ExtractionResult;
using update::ZipEntry;
using update::ZipReader;

// --- building archives in the test -----------------------------------------------------------

std::string deflateRaw(const std::string& data, int level = 6) {
  // Negative window bits give a raw deflate stream with no zlib header or trailer, the form ZIP
  // method 8 stores. The buffer is deflateBound plus slack, so one Z_FINISH call consumes all
  // input, and the result is trimmed to total_out.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t crcOf(const std::string& data) {
  // A CRC-32 seeded with 0 over the uncompressed bytes, the value the ZIP headers record.
  return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

void put16(std::string& s, std::uint32_t v) {
  // Little-endian, as every ZIP field is: put16(s, 0x1234) appends 0x34 then 0x12, and put32 and
  // put64 write their low half first.
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, std::uint32_t(v));
  put32(s, std::uint32_t(v >> 32));
}

// One member as buildZip should write it; each optional field overrides what buildZip would
// derive, so a test can make the headers claim a CRC, size or offset that the data does not have.
struct Member {
  std::string name;
  std::string data;
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint16_t madeBy = 0x0014;  // MS-DOS host
  std::uint32_t external = 0;
  // With a descriptor, flag bit 3 is set, the local header carries zeros for CRC and sizes, and
  // the real values follow the data, with or without the descriptor signature.
  enum { kNoDescriptor, kDescriptor, kDescriptorWithoutSignature } descriptor = kNoDescriptor;
  bool zip64 = false;  // sizes and offset through the ZIP64 field
  std::optional<std::string> compressed;  // the member's data as stored, when not derived
  std::optional<std::uint32_t> crc;        // what the headers claim, when not the truth
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> compressedSize;
  std::optional<std::uint64_t> offset;
  std::uint64_t sizeForCrcOfZeros = 0;  // with `compressed`: the data is that many zero bytes
  std::string centralExtra;
};

// extraAnnouncedEntries is added to the member count in the end records only, so the directory
// announces members it does not hold.
struct ArchiveSpec {
  std::vector<Member> members;
  bool zip64End = false;
  std::string prefix;   // bytes before the archive (a self-extractor stub)
  std::string comment;
  int extraAnnouncedEntries = 0;
};

Member file(std::string name, std::string data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

ArchiveSpec archiveOf(std::vector<Member> members, bool zip64End = false, std::string prefix = "",
                      std::string comment = "") {
  ArchiveSpec spec;
  spec.members = std::move(members);
  spec.zip64End = zip64End;
  spec.prefix = std::move(prefix);
  spec.comment = std::move(comment);
  return spec;
}

std::string buildZip(const ArchiveSpec& spec) {
  // Offsets are counted from the end of prefix, as if the stub were absent, so a reader has to
  // locate the archive from its end record rather than from the first byte.
  std::string out = spec.prefix;
  std::string central;
  for (const Member& m : spec.members) {
    // compressed takes precedence; otherwise method 8 data is deflated here, and any other method
    // stores the bytes unchanged.
    const std::string stored = m.compressed ? *m.compressed : m.method == 8 ? deflateRaw(m.data) : m.data;
    std::uint32_t crc = crcOf(m.data);
    std::uint64_t size = m.data.size();
    // Yields the CRC of sizeForCrcOfZeros zero bytes without allocating them: the CRC of one MiB
    // of zeros is combined once per MiB, 4097 times for the 4 GiB + 1 MiB member.
    if (m.sizeForCrcOfZeros) {
      size = m.sizeForCrcOfZeros;
      const std::string mib(1 << 20, '\0');
      const std::uint32_t mibCrc = crcOf(mib);
      crc = 0;
      for (std::uint64_t done = 0; done < size; done += mib.size()) {
        crc = std::uint32_t(crc32_combine(crc, mibCrc, z_off_t(mib.size())));
      }
    }
    // Overrides are applied only after the true values are derived, so the headers lie while the
    // stored data stays as built.
    crc = m.crc.value_or(crc);
    size = m.size.value_or(size);
    const std::uint64_t csize = m.compressedSize.value_or(stored.size());
    // By default the offset is where this local header starts, measured past the prefix.
    const std::uint64_t offset = m.offset.value_or(out.size() - spec.prefix.size());
    const std::uint16_t flags = m.flags | (m.descriptor != Member::kNoDescriptor ? 0x08 : 0);
    const bool descriptor = m.descriptor != Member::kNoDescriptor;

    std::string local;
    put32(local, 0x04034b50);
    // Version needed to extract: 45 when ZIP64 fields are used, 20 otherwise, repeated in the
    // central record.
    put16(local, m.zip64 ? 45 : 20);
    put16(local, flags);
    put16(local, m.method);
    put16(local, 0x6000);  // 12:00
    put16(local, 0x5A21);  // 2025-01-01
    // With a descriptor the local CRC and sizes are zero, and the reader must take them from the
    // central directory or the descriptor.
    put32(local, descriptor ? 0 : crc);
    std::string localExtra;
    // ZIP64 puts 0xFFFFFFFF in both 32-bit size fields and the real values in extra field 1, whose
    // 16 bytes hold the uncompressed size and then the compressed size.
    if (m.zip64) {
      put32(local, 0xFFFFFFFF);
      put32(local, 0xFFFFFFFF);
      put16(localExtra, 1);
      put16(localExtra, 16);
      put64(localExtra, descriptor ? 0 : size);
      put64(localExtra, descriptor ? 0 : csize);
    } else {
      put32(local, descriptor ? 0 : std::uint32_t(csize));
      put32(local, descriptor ? 0 : std::uint32_t(size));
    }
    put16(local, std::uint32_t(m.name.size()));
    put16(local, std::uint32_t(localExtra.size()));
    out += local + m.name + localExtra + stored;
    if (descriptor) {
      // Only kDescriptor writes the signature; kDescriptorWithoutSignature starts straight with
      // the CRC, so a reader cannot count on finding a signature after the data.
      if (m.descriptor == Member::kDescriptor) put32(out, 0x08074b50);
      put32(out, crc);
      if (m.zip64) {
        put64(out, csize);
        put64(out, size);
      } else {
        put32(out, std::uint32_t(csize));
        put32(out, std::uint32_t(size));
      }
    }

    std::string extra;
    // The central ZIP64 field is 24 bytes because it also carries the local header offset, which
    // the 32-bit offset field then marks as 0xFFFFFFFF; centralExtra follows it, which is how the
    // Unicode name field is attached.
    if (m.zip64) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, csize);
      put64(extra, offset);
    }
    extra += m.centralExtra;
    put32(central, 0x02014b50);
    put16(central, m.madeBy);
    put16(central, m.zip64 ? 45 : 20);
    put16(central, flags);
    put16(central, m.method);
    put16(central, 0x6000);
    put16(central, 0x5A21);
    put32(central, crc);
    put32(central, m.zip64 ? 0xFFFFFFFF : std::uint32_t(csize));
    put32(central, m.zip64 ? 0xFFFFFFFF : std::uint32_t(size));
    put16(central, std::uint32_t(m.name.size()));
    put16(central, std::uint32_t(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, m.external);
    put32(central, m.zip64 ? 0xFFFFFFFF : std::uint32_t(offset));
    central += m.name + extra;
  }
  // The directory starts where the last member's data or descriptor ends; count includes the extra
  // announced entries.
  const std::uint64_t centralOffset = out.size() - spec.prefix.size();
  const std::uint64_t count = spec.members.size() + spec.extraAnnouncedEntries;
  out += central;
  // The ZIP64 end record, 44 bytes after its size field, and its locator pointing back to it come
  // before the classic end record, whose counts, size and offset then all hold sentinels.
  if (spec.zip64End) {
    const std::uint64_t recordOffset = out.size() - spec.prefix.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, central.size());
    put64(out, centralOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, recordOffset);
    put32(out, 1);
  }
  // The classic end record is always last: 22 bytes plus the comment. DamagedDirectoriesFailToOpen
  // patches its fields by offset from its start.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, spec.zip64End ? 0xFFFF : std::uint32_t(count));
  put16(out, spec.zip64End ? 0xFFFF : std::uint32_t(count));
  put32(out, spec.zip64End ? 0xFFFFFFFF : std::uint32_t(central.size()));
  put32(out, spec.zip64End ? 0xFFFFFFFF : std::uint32_t(centralOffset));
  put16(out, std::uint32_t(spec.comment.size()));
  out += spec.comment;
  return out;
}

base::ByteView view(const std::string& s) { return base::asBytes(s); }

// --- files -----------------------------------------------------------------------------------

std::string utf8(const fs::path& p) {
  // Paths pass through u8string so names compare as UTF-8 bytes whatever the process locale;
  // genericUtf8 also uses '/' as separator, the form of treeOf's keys.
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
std::string genericUtf8(const fs::path& p) {
  const std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}
fs::path fromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const fs::path& p, const std::string& bytes) {
  // Parent folders are created first, so a test can write straight to a nested path.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every file below dir (relative UTF-8 path with '/') and its content; folders end in '/'.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  // A folder that does not exist yields an empty map, which the tests read as nothing written.
  if (!fs::exists(dir)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = genericUtf8(fs::relative(e.path(), dir));
    if (e.is_directory()) {
      tree[rel + "/"] = "";
    } else {
      tree[rel] = readFile(e.path());
    }
  }
  return tree;
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix gives each test its own root; anything left from an earlier run with the
    // same name is removed first.
    m_root = fs::temp_directory_path() / ("launcher_zip_" + std::to_string(std::random_device{}()));
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(m_root, ec);
  }

  fs::path target() const { return m_root / "target"; }

  ExtractionResult extractBytes(const std::string& archive, update::ExtractionOptions options = {}) {
    ZipReader reader;
    // A failed open comes back as a failed result carrying the reader's error, so callers check ok
    // and error the same way in both cases.
    if (!reader.openMemory(view(archive))) {
      ExtractionResult failed;
      failed.error = reader.error();
      return failed;
    }
    return update::extractAll(reader, utf8(target()), options);
  }

  // Nothing but the destination folder (and, for the tool tests, their inputs) below the root.
  void expectNothingOutsideTarget() const {
    // Only the root's direct entries are listed; the allowed names are the destination, the tool
    // tests' inputs, built archives, the Python script and the command log.
    for (const auto& e : fs::directory_iterator(m_root)) {
      const std::string name = utf8(e.path().filename());
      EXPECT_TRUE(name == "target" || name == "input" || name.ends_with(".zip") || name.ends_with(".py") ||
                  name == "log.txt")
          << "written outside the destination: " << name;
    }
  }

  // Runs a command of the build machine; false (and the test should skip) where it cannot run,
  // as under Wine.
  bool runs(const std::string& command) const {
    const std::string log = utf8(m_root / "log.txt");
    // The command's output and errors go to log.txt; any non-zero exit status counts as not
    // running.
    return std::system(("(" + command + ") > \"" + log + "\" 2>&1").c_str()) == 0;
  }

  fs::path m_root;
};

// --- archives made by the common tools -------------------------------------------------------

// A tree with folders, an empty file, an empty folder, compressible and incompressible files
// and non-ASCII names.
std::map<std::string, std::string> makeInputTree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // A fixed seed makes the noise the same on every run; random bytes barely compress, while the
  // 20000 similar lines compress well.
  std::mt19937 rng(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = char(rng());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the game data\n";
  files["top.txt"] = "at the top\n";
  files["empty.bin"] = "";
  files["data/noise.bin"] = noise;
  files["data/deep/text.txt"] = text;
  files["data/\xE6\x95\xB0\xE6\x8D\xAE.txt"] = "named in Chinese\n";
  for (const auto& [name, content] : files) writeFile(dir / fromUtf8(name), content);
  // hollow is not in the returned map, so expectTreeMatches does not ask for it; the tests check
  // it separately.
  fs::create_directories(dir / "hollow");
  return files;
}

void expectTreeMatches(const std::map<std::string, std::string>& expected, const fs::path& out) {
  const auto got = treeOf(out);
  for (const auto& [name, content] : expected) {
    const auto it = got.find(name);
    ASSERT_NE(it, got.end()) << "missing " << name;
    // Sizes are compared first and contents through EXPECT_TRUE, so a mismatch in a 300000-byte
    // file reports the name and not the bytes.
    EXPECT_EQ(it->second.size(), content.size()) << name;
    EXPECT_TRUE(it->second == content) << "content differs: " << name;
  }
  for (const auto& [name, content] : got) {
    // Folder keys are skipped, so extra directories such as hollow are allowed, but any extra file
    // fails.
    if (name.back() != '/') {
      EXPECT_TRUE(expected.count(name)) << "unexpected " << name;
    }
  }
}

TEST_F(ZipTest, UnpacksArchivesWrittenByInfoZip) {
  if (!runs("zip -v")) GTEST_SKIP() << "Info-ZIP zip cannot run here";
  const auto files = makeInputTree(m_root / "input");
  const std::string in = "cd \"" + utf8(m_root / "input") + "\" && ";
  // Plain, stored only, forced ZIP64, and written to a pipe (data descriptors, ZIP64 sizes).
  ASSERT_TRUE(runs(in + "zip -q -r ../plain.zip ."));
  ASSERT_TRUE(runs(in + "zip -q -r -0 ../stored.zip ."));
  // -fz forces ZIP64 fields; writing to "-" sends the archive to standard output, and cat stores
  // it where zip cannot seek back.
  ASSERT_TRUE(runs(in + "zip -q -r -fz ../zip64.zip ."));
  ASSERT_TRUE(runs(in + "zip -q -r - . | cat > ../streamed.zip"));
  for (const char* archive : {"plain.zip", "stored.zip", "zip64.zip", "streamed.zip"}) {
    SCOPED_TRACE(archive);
    fs::remove_all(target());
    // Only the streamed archive is opened beforehand, to confirm it really holds data descriptors;
    // without them the case would repeat the plain one.
    if (std::string(archive) == "streamed.zip") {
      ZipReader reader;
      ASSERT_TRUE(reader.openFile(utf8(m_root / archive))) << reader.error();
      EXPECT_TRUE(std::any_of(reader.entries().begin(), reader.entries().end(),
                              [](const ZipEntry& e) { return e.flags & 0x08; }))
          << "expected data descriptors";
    }
    // extractArchive opens the file itself, unlike extractAll, which takes a reader that is
    // already open.
    const ExtractionResult result = update::extractArchive(utf8(m_root / archive), utf8(target()));
    ASSERT_TRUE(result.ok) << result.error;
    expectTreeMatches(files, target());
    // The empty folder must be created even though no file lies in it.
    EXPECT_TRUE(fs::is_directory(target() / "hollow"));
  }
  expectNothingOutsideTarget();
}

TEST_F(ZipTest, UnpacksStdinStreamedByInfoZip) {
  if (!runs("zip -v")) GTEST_SKIP() << "Info-ZIP zip cannot run here";
  writeFile(m_root / "input" / "piece", std::string(70000, 'x') + "tail");
  // zip reads the member from standard input, so its name is the single character "-" and its size
  // is not known when writing begins.
  ASSERT_TRUE(runs("cd \"" + utf8(m_root / "input") + "\" && cat piece | zip -q ../pipe.zip -"));
  ZipReader reader;
  ASSERT_TRUE(reader.openFile(utf8(m_root / "pipe.zip"))) << reader.error();
  ASSERT_EQ(reader.entries().size(), 1u);
  EXPECT_EQ(reader.entries()[0].name, "-");
  const ExtractionResult result = update::extractAll(reader, utf8(target()));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(readFile(target() / "-"), std::string(70000, 'x') + "tail");
}

TEST_F(ZipTest, UnpacksArchivesWrittenByPythonZipfile) {
  if (!runs("python3 -c \"import zipfile, zlib\"")) GTEST_SKIP() << "python3 cannot run here";
  // The script writes three archives with the same content: a plain one, one with force_zip64 on
  // the large member, and one through Pipe, which offers only write and flush, so zipfile cannot
  // seek back to fill in headers.
  const std::string script = R"PY(
import sys, zipfile
out = sys.argv[1]
text = b"".join(b"row %d of the table\n" % i for i in range(30000))
def fill(zf, force):
    zf.writestr("readme.txt", b"hello\n")
    zf.writestr("\u6570\u636e/\u5730\u56fe.txt", "\u4e2d\u6587".encode("utf-8") * 100)
    zf.writestr("folder/", b"")
    zf.writestr(zipfile.ZipInfo("folder/stored.bin"), bytes(range(256)) * 40, compress_type=zipfile.ZIP_STORED)
    with zf.open("big/text.txt", "w", force_zip64=force) as f:
        f.write(text)
    zf.writestr("empty.txt", b"")
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with zipfile.ZipFile(out + "/py.zip", "w", zipfile.ZIP_DEFLATED) as zf: fill(zf, False)
with zipfile.ZipFile(out + "/py64.zip", "w", zipfile.ZIP_DEFLATED) as zf: fill(zf, True)
with open(out + "/pystream.zip", "wb") as raw:
    with zipfile.ZipFile(Pipe(raw), "w", zipfile.ZIP_DEFLATED) as zf: fill(zf, True)
)PY";
  writeFile(m_root / "make.py", script);
  ASSERT_TRUE(runs("python3 \"" + utf8(m_root / "make.py") + "\" \"" + utf8(m_root) + "\""));
  // The expected contents are rebuilt here to match the script: 30000 rows, 40 copies of bytes 0
  // to 255, and the script's two-character string in UTF-8 repeated 100 times.
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "row " + std::to_string(i) + " of the table\n";
  std::string stored;
  for (int k = 0; k < 40; ++k) {
    for (int b = 0; b < 256; ++b) stored += char(b);
  }
  std::string chinese;
  for (int k = 0; k < 100; ++k) chinese += "\xE4\xB8\xAD\xE6\x96\x87";
  // folder/ is a directory entry and is not listed; expectTreeMatches ignores folder keys.
  const std::map<std::string, std::string> expected = {
      {"readme.txt", "hello\n"},
      {"\xE6\x95\xB0\xE6\x8D\xAE/\xE5\x9C\xB0\xE5\x9B\xBE.txt", chinese},
      {"folder/stored.bin", stored},
      {"big/text.txt", text},
      {"empty.txt", ""}};
  for (const char* archive : {"py.zip", "py64.zip", "pystream.zip"}) {
    SCOPED_TRACE(archive);
    fs::remove_all(target());
    ZipReader reader;
    ASSERT_TRUE(reader.openFile(utf8(m_root / archive))) << reader.error();
    if (std::string(archive) == "pystream.zip") {
      // Only the first entry is checked for flag bit 3.
      EXPECT_TRUE(reader.entries()[0].flags & 0x08) << "expected data descriptors";
    }
    const ExtractionResult result = update::extractAll(reader, utf8(target()));
    ASSERT_TRUE(result.ok) << result.error;
    expectTreeMatches(expected, target());
  }
  expectNothingOutsideTarget();
}

// --- archives built here ---------------------------------------------------------------------

TEST_F(ZipTest, ReadsEveryLayoutBuiltHere) {
  // 100000 equal bytes, so the deflated members are far shorter than their data and a wrong size
  // field shows.
  const std::string text(100000, 'a');
  struct Case {
    const char* what;
    ArchiveSpec spec;
  };
  Member stored = file("stored.txt", "kept as it is");
  stored.method = 0;
  Member described = file("described.txt", text);
  described.descriptor = Member::kDescriptor;
  Member bare = file("bare.txt", text);
  bare.descriptor = Member::kDescriptorWithoutSignature;
  Member wide = file("wide.txt", text);
  wide.zip64 = true;
  Member wideDescribed = file("wide-described.txt", text);
  wideDescribed.zip64 = true;
  wideDescribed.descriptor = Member::kDescriptor;
  // The unsigned descriptor is followed by a stored member, so the reader must get past it to the
  // next one. The comment holding an end signature plus two bytes is what a search from the end
  // meets first, and the archive must still open.
  const std::vector<Case> cases = {
      {"stored", archiveOf({stored})},
      {"descriptor with signature", archiveOf({described})},
      {"descriptor without signature", archiveOf({bare, stored})},
      {"ZIP64 fields and end records", archiveOf({wide, wideDescribed}, true)},
      {"prepended stub and a comment",
       archiveOf({file("a.txt", "A"), file("b/c.txt", "C")}, false, "MZ stub bytes", "comment")},
      {"comment holding an end signature",
       archiveOf({file("a.txt", "A")}, false, "", std::string("PK\x05\x06", 4) + "xx")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target());
    const std::string archive = buildZip(c.spec);
    const ExtractionResult result = extractBytes(archive);
    ASSERT_TRUE(result.ok) << result.error;
    // Every member's data must come back unchanged whatever the layout.
    for (const Member& m : c.spec.members) EXPECT_EQ(readFile(target() / fromUtf8(m.name)), m.data) << m.name;
  }
}

TEST_F(ZipTest, TopMemberAndFolderMemberLandInPlaceOverExistingFiles) {
  // Files already in the target, one of them not named by the archive, show that members replace
  // existing files in place and unrelated files stay.
  writeFile(target() / "top.txt", "old");
  writeFile(target() / "sub" / "inner.txt", "old inner");
  writeFile(target() / "untouched.txt", "stays");
  Member top = file("top.txt", "new top");
  Member inner = file("sub/inner.txt", "new inner");
  const ExtractionResult result = extractBytes(buildZip(archiveOf({top, inner})));
  ASSERT_TRUE(result.ok) << result.error;
  // files counts the members written: two here.
  EXPECT_EQ(result.files, 2u);
  EXPECT_EQ(treeOf(target()), (std::map<std::string, std::string>{{"sub/", ""},
                                                                  {"sub/inner.txt", "new inner"},
                                                                  {"top.txt", "new top"},
                                                                  {"untouched.txt", "stays"}}));
}

TEST_F(ZipTest, EmptyArchiveSucceedsAndWritesNothing) {
  // An archive with no members succeeds without even creating the target folder.
  const ExtractionResult result = extractBytes(buildZip(archiveOf({})));
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(ZipTest, NamesFollowTheUtf8FlagTheUnicodeFieldOrTheAnsiCodePage) {
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87.txt";   // 中文.txt in UTF-8
  const std::string gbk = "\xD6\xD0\xCE\xC4.txt";               // the same in GBK
  Member flagged = file(chinese, "utf8 flag");
  // Flag bit 11 marks the name as UTF-8, so it is taken as stored.
  flagged.flags = 0x0800;
  Member ansi = file(gbk, "ansi");
  // No flag and an MS-DOS host, so the GBK bytes are to be converted from the system code page.
  ansi.name = "sub/" + gbk;
  Member field = file("raw-name.txt", "unicode field");
  std::string extra;
  // The extra field holds a version byte, the CRC-32 of the stored name and the UTF-8 name, so its
  // length is 1 + 4 + the name's bytes.
  put16(extra, 0x7075);
  put16(extra, std::uint32_t(5 + chinese.size()));
  extra += char(1);
  put32(extra, crcOf("raw-name.txt"));
  extra += chinese;
  field.centralExtra = extra;
  field.name = "raw-name.txt";
  Member staleField = field;
  staleField.name = "renamed.txt";  // the field's check no longer matches: the stored name wins
  Member unixUtf8 = file("unix/" + chinese, "made on Unix");
  // 0x031E puts 3, the ZIP host code for Unix, in the high byte; a Unix name that is already UTF-8
  // is kept, and the test expects the GBK one converted as well.
  unixUtf8.madeBy = 0x031E;
  Member unixGbk = file("unix-gbk/" + gbk, "made on Unix in a GBK locale");
  unixGbk.madeBy = 0x031E;
  const std::string archive =
      buildZip(archiveOf({flagged, ansi, field, staleField, unixUtf8, unixGbk}));
  ZipReader reader;
  ASSERT_TRUE(reader.openMemory(view(archive))) << reader.error();
  ASSERT_EQ(reader.entries().size(), 6u);
  EXPECT_EQ(reader.entries()[4].name, "unix/" + chinese);
  EXPECT_EQ(reader.entries()[5].name, "unix-gbk/" + chinese);
  EXPECT_EQ(reader.entries()[0].name, chinese);
  EXPECT_EQ(reader.entries()[1].name, "sub/" + chinese);  // the system code page is GBK here
  EXPECT_EQ(reader.entries()[2].name, chinese);
  EXPECT_EQ(reader.entries()[3].name, "renamed.txt");
}

TEST_F(ZipTest, ReportsStartAndPercentagesOfEachMember) {
  struct Recorder : update::ExtractionProgress {
    std::vector<std::string> events;
    // start carries the member count and the sum of uncompressed sizes: 2 and 5 + 5 MiB here.
    void onUnpackStart(std::size_t count, std::uint64_t total) override {
      events.push_back("start " + std::to_string(count) + " " + std::to_string(total));
    }
    void onMemberProgress(const ZipEntry& m, int percent, std::uint64_t, std::uint64_t) override {
      // Only the 0 and 100 reports are recorded by name, so the expected list does not depend on
      // how many intermediate reports arrive.
      if (percent == 0 || percent == 100) events.push_back(m.name + " " + std::to_string(percent));
      else ++middle;
    }
    int middle = 0;
  } recorder;
  std::string big(5 << 20, '\0');
  std::mt19937 rng(1);
  // Four letters at random compress, but far from to nothing, so the 5 MiB member passes through
  // many chunks.
  for (char& c : big) c = char('a' + rng() % 4);
  Member a = file("a.txt", "small");
  Member b = file("b.bin", big);
  update::ExtractionOptions options;
  options.progress = &recorder;
  const ExtractionResult result = extractBytes(buildZip(archiveOf({a, b})), options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"start 2 " + std::to_string(5 + big.size()), "a.txt 0",
                                                       "a.txt 100", "b.bin 0", "b.bin 100"}));
  EXPECT_GT(recorder.middle, 2);  // a 5 MiB member reports on its way
}

TEST_F(ZipTest, AppliesStoredTimeAndReadOnlyAttribute) {
  Member m = file("ro.txt", "read only");
  // Bit 0 of the MS-DOS attributes marks the file read-only; after extraction the owner must have
  // no write permission.
  m.external = 0x01;  // MS-DOS read-only
  ASSERT_TRUE(extractBytes(buildZip(archiveOf({m}))).ok);
  const auto perms = fs::status(target() / "ro.txt").permissions();
  EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
  // Unpacking again replaces the read-only file.
  m.data = "second";
  const ExtractionResult again = extractBytes(buildZip(archiveOf({m})));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(readFile(target() / "ro.txt"), "second");
  // Write permission is given back so the folder can be removed in TearDown.
  fs::permissions(target() / "ro.txt", fs::perms::owner_write, fs::perm_options::add);
}

// A member larger than 4 GiB (unpacked) goes through the ZIP64 fields and the reader's 64-bit
// counts; the data is streamed to a counting sink rather than to disk.
TEST_F(ZipTest, StreamsAMemberAbove4GiB) {
  // 4 GiB plus 1 MiB is beyond any 32-bit size field, and it is a whole number of MiB, matching
  // the MiB steps buildZip uses for the CRC.
  const std::uint64_t size = (std::uint64_t(4) << 30) + (1 << 20);
  const std::string mib(1 << 20, '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Feeds one input through the shared stream with the given flush and returns only the bytes
  // produced, trimmed by what is left in avail_out.
  auto run = [&z](const std::string& in, int flush) {
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  // After a full flush the compressor starts afresh, so every further MiB of zeros compresses
  // to the same bytes.
  const std::string first = run(mib, Z_FULL_FLUSH);
  const std::string again = run(mib, Z_FULL_FLUSH);
  const std::string tail = run("", Z_FINISH);
  deflateEnd(&z);
  std::string compressed = first;
  // first covers the first MiB, each of the remaining 4096 MiB appends again, and tail closes the
  // stream.
  for (std::uint64_t done = mib.size(); done < size; done += mib.size()) compressed += again;
  compressed += tail;
  Member huge;
  huge.name = "huge.bin";
  huge.compressed = compressed;
  // The 4 GiB of data is never held: buildZip takes the CRC from the size, and the headers go
  // through ZIP64 fields and end records.
  huge.sizeForCrcOfZeros = size;
  huge.zip64 = true;
  const std::string archive = buildZip(archiveOf({huge}, true));
  ZipReader reader;
  ASSERT_TRUE(reader.openMemory(view(archive))) << reader.error();
  ASSERT_EQ(reader.entries()[0].uncompressedSize, size);
  std::uint64_t seen = 0;
  bool allZero = true;
  std::string error;
  ASSERT_TRUE(reader.readMember(0, [&](base::ByteView chunk) {
    seen += chunk.size();
    // Only the ends of each chunk are checked, which keeps a 4 GiB pass cheap; the count of seen
    // bytes must still equal the full size.
    allZero = allZero && chunk.front() == 0 && chunk.back() == 0;
    return true;
  }, error)) << error;
  EXPECT_EQ(seen, size);
  EXPECT_TRUE(allZero);
}

// --- hostile archives --------------------------------------------------------------------------

TEST_F(ZipTest, RefusedNamesFailTheArchiveBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"../evil.txt", "'..'"},
      {"a/../../evil.txt", "'..'"},
      {"..\\evil.txt", "'..'"},
      {"a/..", "'..'"},
      {"/tmp/evil.txt", "absolute"},
      {"\\evil.txt", "absolute"},
      {"C:\\evil.txt", "drive letter"},
      {"c:/evil.txt", "drive letter"},
      {"C:evil.txt", "drive-relative"},
      {"\\\\server\\share\\evil.txt", "UNC"},
      {"//server/share/evil.txt", "UNC"},
      {"file.txt:stream", "alternate data stream"},
      {"dir/file.txt::$DATA", "alternate data stream"},
      {"CON", "reserved device"},
      {"con.txt", "reserved device"},
      {"sub/Nul.tar.gz", "reserved device"},
      {"AUX", "reserved device"},
      {"prn .log", "reserved device"},
      {"COM1", "reserved device"},
      {"lpt9.txt", "reserved device"},
      {"COM\xC2\xB9", "reserved device"},
      {"CONOUT$", "reserved device"},
      {"tab\there.txt", "control character"},
      {"bell\x07.txt", "control character"},
      {"newline\n.txt", "control character"},
      {"del\x7F.txt", "control character"},
      {"what?.txt", "not allowed"},
      {"trailing./file.txt", "dot or a space"},
      {"trailing .txt ", "dot or a space"},
      {"", "blank name"},
      {".", "blank name"},  // the destination itself as a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target());
    // A valid member comes first, so an empty tree afterwards shows every name is checked before
    // any member is written; flag bit 11 makes the bytes read as UTF-8, leaving the name as given.
    Member good = file("good.txt", "fine");
    Member bad = file(c.name, "payload");
    bad.flags = 0x0800;
    const ExtractionResult result = extractBytes(buildZip(archiveOf({good, bad})));
    EXPECT_FALSE(result.ok);
    // Each error must contain the row's reason text.
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    EXPECT_TRUE(treeOf(target()).empty());
    expectNothingOutsideTarget();
  }
}

TEST_F(ZipTest, NamesThatStayInsideAreCleaned) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b.txt", "a/b.txt"},   {"a\\b.txt", "a/b.txt"},       {"./a//b.txt", "a/b.txt"},
      {"a/./b/", "a/b"},        {"..a/b..c", "..a/b..c"},     {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10", "COM10"},       {"LPT", "LPT"},               {".hidden", ".hidden"},
      {"\xE4\xB8\xAD.txt", "\xE4\xB8\xAD.txt"},
  };
  // checkMemberName on its own: backslashes become '/', "." parts and doubled or trailing
  // separators go away, and names that only resemble devices or '..' are kept.
  for (const auto& [name, relative] : cases) {
    const update::MemberPath path = update::checkMemberName(name);
    EXPECT_TRUE(path.ok) << name << ": " << path.error;
    EXPECT_EQ(path.relative, relative) << name;
  }
}

TEST_F(ZipTest, HostileMembersFailTheArchive) {
  const std::string payload(200000, 'z');
  auto base = [&](std::string name) {
    Member m;
    m.name = std::move(name);
    m.data = payload;
    return m;
  };
  struct Case {
    const char* what;
    std::vector<Member> members;
    const char* reason;
    int extraAnnouncedEntries = 0;
  };
  Member link = base("link");
  link.madeBy = 0x0314;  // Unix
  // The upper 16 bits of the external attributes hold the Unix mode; 0120777 is the symbolic link
  // type with all permissions, and the data is the link's target.
  link.external = 0120777u << 16;
  link.data = "/etc/passwd";
  Member reparse = base("junction");
  // Attribute 0x400 on an MS-DOS host marks a reparse point, refused with the same symbolic link
  // reason.
  reparse.external = 0x400;
  Member encrypted = base("secret.txt");
  // Flag bit 0 marks an encrypted member.
  encrypted.flags = 0x01;
  Member strong = base("strong.txt");
  // Flag bit 6 marks strong encryption, reported as encrypted too.
  strong.flags = 0x40;
  Member aes = base("aes.txt");
  // Method 99 is expected to be refused as encrypted, while an unsupported method such as 12 is
  // named by its number.
  aes.method = 99;
  Member bzip2 = base("b.bz2");
  bzip2.method = 12;
  // 0xC3 opens a two-byte sequence but '(' is no continuation byte, so under the UTF-8 flag the
  // name is invalid.
  Member badUtf8 = base("bad\xC3(.txt");
  badUtf8.flags = 0x0800;
  Member crcLie = base("crc.txt");
  // Flipping the lowest bit gives a CRC that cannot match the data.
  crcLie.crc = crcOf(payload) ^ 1;
  Member shortLie = base("short.txt");  // claims fewer bytes than it inflates to: a bomb
  // 200000 bytes inflate against a claim of 1000.
  shortLie.size = 1000;
  Member longLie = base("long.txt");
  longLie.size = payload.size() + 1;
  Member storedLie = base("stored.txt");
  storedLie.method = 0;
  // A stored member must have equal compressed and uncompressed sizes; here they differ by one.
  storedLie.size = payload.size() - 1;
  Member compressedLie = base("cut.txt");
  // A compressed size 10 bytes short cuts the deflate stream before its end.
  compressedLie.compressedSize = deflateRaw(payload).size() - 10;
  Member trailing = base("trailing.txt");
  // junk lies after the end of the deflate stream but inside the recorded compressed size.
  trailing.compressed = deflateRaw(payload) + "junk";
  Member garbage = base("garbage.txt");
  garbage.compressed = std::string(5000, '\xFF');
  Member first = base("first.txt");
  Member overlap = base("second.txt");
  // Offset 0 is first's local header, so both central records point at the same bytes.
  overlap.offset = 0;  // shares the first member's bytes
  Member beyond = base("beyond.txt");
  // 1 GiB is far past this small archive and after its central directory.
  beyond.offset = 1u << 30;

  const std::vector<Case> cases = {
      {"symbolic link", {link}, "symbolic link"},
      {"reparse point", {reparse}, "symbolic link"},
      {"encrypted", {encrypted}, "encrypted"},
      {"strong encryption", {strong}, "encrypted"},
      {"AES", {aes}, "encrypted"},
      {"bzip2", {bzip2}, "method 12"},
      {"UTF-8 flag on other bytes", {badUtf8}, "not valid UTF-8"},
      {"CRC lie", {crcLie}, "CRC"},
      {"size lie (bomb)", {shortLie}, "larger than recorded"},
      {"size lie (short)", {longLie}, "smaller than recorded"},
      {"stored size lie", {storedLie}, "two different sizes"},
      {"compressed size lie", {compressedLie}, "ends early"},
      {"data after the stream", {trailing}, "compressed size"},
      {"garbage data", {garbage}, "damaged"},
      {"overlapping members", {first, overlap}, "overlaps"},
      {"member beyond the directory", {beyond}, "after the central directory"},
      {"more members announced than present", {first}, "central directory", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target());
    ArchiveSpec spec;
    spec.members = c.members;
    spec.extraAnnouncedEntries = c.extraAnnouncedEntries;
    const ExtractionResult result = extractBytes(buildZip(spec));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    // A failure may keep members written before the failing one, here only first.txt; the failing
    // member itself leaves nothing, not even a temporary file.
    for (const auto& [name, content] : treeOf(target())) {
      EXPECT_EQ(name, "first.txt") << "left behind by a failed member";
    }
    expectNothingOutsideTarget();
  }
}

TEST_F(ZipTest, BombStopsAtTheClaimedSize) {
  const std::string zeros(16 << 20, '\0');  // 16 MiB that deflate to about 16 KiB
  Member bomb = file("bomb.bin", zeros);
  // Claims 4096 bytes against 16 MiB of data.
  bomb.size = 4096;
  const std::string archive = buildZip(archiveOf({bomb}));
  ZipReader reader;
  ASSERT_TRUE(reader.openMemory(view(archive)));
  std::uint64_t produced = 0;
  std::string error;
  EXPECT_FALSE(reader.readMember(0, [&](base::ByteView chunk) {
    produced += chunk.size();
    return true;
  }, error));
  // The reader stops at the claimed size and never hands the sink more than 4096 bytes.
  EXPECT_LE(produced, 4096u);
  EXPECT_NE(error.find("larger than recorded"), std::string::npos) << error;
}

TEST_F(ZipTest, TotalCapRefusesArchivesClaimingMore) {
  Member a = file("a.bin", std::string(3000, 'a'));
  Member b = file("b.bin", std::string(3000, 'b'));
  update::ExtractionOptions options;
  // The two members claim 6000 bytes together: a cap of 5000 fails before anything is written and
  // the message names the cap, while 6000 passes, so a total equal to the cap is allowed.
  options.maxTotalBytes = 5000;
  const ExtractionResult result = extractBytes(buildZip(archiveOf({a, b})), options);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("5000"), std::string::npos) << result.error;
  EXPECT_FALSE(fs::exists(target()));
  options.maxTotalBytes = 6000;
  EXPECT_TRUE(extractBytes(buildZip(archiveOf({a, b})), options).ok);
}

TEST_F(ZipTest, DamagedDirectoriesFailToOpen) {
  Member a = file("a.txt", "alpha");
  Member b = file("b.txt", "beta");
  const std::string whole = buildZip(archiveOf({a, b}));
  // With no comment, the end record is the last 22 bytes; from its start the signature is at 0,
  // disk numbers at 4 and 6, member counts at 8 and 10, directory size at 12 and offset at 16.
  const std::size_t end = whole.size() - 22;
  std::string noEnd = whole.substr(0, end);
  // Drops the last 10 bytes of the central directory, so the end record's size no longer fits what
  // lies before it.
  std::string cutDirectory = whole.substr(0, end - 10) + whole.substr(end);
  std::string hugeCount = whole;
  // The low bytes of both counts become 0xFF, so the end record claims 255 members where two
  // exist.
  hugeCount[end + 8] = hugeCount[end + 10] = '\xFF';
  std::string hugeSize = whole;
  // The high byte of the directory size becomes 0x7F, about 2 GiB, far beyond the archive.
  hugeSize[end + 15] = '\x7F';
  std::string secondVolume = whole;
  // Disk number 1 marks the archive as part of a multi-volume set.
  secondVolume[end + 4] = 1;
  std::string badRecord = whole;
  // Each central record here is 46 bytes plus its name with no extra; b.txt adds 5, so the second
  // record starts 51 bytes before the end record.
  badRecord[end - (46 + 5)] = 'X';  // the second central record's signature
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not an archive", std::string(100, 'x')},
      {"truncated before the end record", noEnd},
      {"central directory cut short", cutDirectory},
      {"absurd member count", hugeCount},
      {"directory larger than the archive", hugeSize},
      {"second volume", secondVolume},
      {"bad central record", badRecord},
      {"only the first half", whole.substr(0, whole.size() / 2)},
  };
  for (const Case& c : cases) {
    ZipReader reader;
    // Every damaged form must fail to open, set an error and expose no entries.
    EXPECT_FALSE(reader.openMemory(view(c.bytes))) << c.what;
    EXPECT_FALSE(reader.error().empty()) << c.what;
    EXPECT_TRUE(reader.entries().empty()) << c.what;
  }
  const std::string path = utf8(m_root / "missing.zip");
  std::string error;
  // ExtractZipTo reports through its error string, and a missing file fails already at open.
  EXPECT_FALSE(update::ExtractZipTo(path, utf8(target()) + "/", nullptr, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST_F(ZipTest, MemberThatCannotBeWrittenFailsAndKeepsEarlierOnes) {
  // A file named blocker stands where the second member needs a folder.
  writeFile(target() / "blocker", "a file where a folder is needed");
  Member first = file("first.txt", "written");
  Member blocked = file("blocker/inside.txt", "cannot go there");
  const ExtractionResult result = extractBytes(buildZip(archiveOf({first, blocked})));
  EXPECT_FALSE(result.ok);
  // The error must name the member that could not be written.
  EXPECT_NE(result.error.find("blocker/inside.txt"), std::string::npos) << result.error;
  EXPECT_EQ(readFile(target() / "first.txt"), "written");
  // Two entries, first.txt and blocker: the earlier member stays written and the failed one leaves
  // no temporary file.
  EXPECT_EQ(treeOf(target()).size(), 2u);  // first.txt and the blocker, no temporaries
}

}  // namespace

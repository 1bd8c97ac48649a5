// Reads fuzz input as a companion file the way the launcher does at start: the record with its
// layout check, the skin data through both outer layers into a component tree, and the walk over
// the embedded files with their data read.
//
// The record and skin data are enciphered, so bytes taken as a whole file rarely decipher to
// anything structured. The first byte therefore picks a mode:
//   0  the rest is the whole companion file, as found on disk;
//   1  the rest is a raw 1,956-byte record followed by the file body (skin, extra block,
//      embedded files); the record is enciphered behind the body, so the sizes in it and the
//      embedded headers are what the fuzzer controls;
//   2  the rest is the zlib stream of the skin data; it is enciphered and decoded.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/companion_file.h"
#include "base/stream_cipher.h"
#include "ui/component_stream.h"
#include "ui/skin_data.h"

namespace {

// Keeps one run's memory small; real skins are larger but the caps work the same way.
constexpr std::size_t kMaxStream = std::size_t(16) << 20;

void readSkin(base::ByteView outer) {
  ui::SkinDataResult decoded = ui::decodeSkinData(outer, kMaxStream);
  if (!decoded.ok()) return;
  ui::ReadOptions options;
  options.requireRegisteredClasses = true;
  (void)ui::readComponentStream(std::move(decoded.stream), options);
}

void readCompanion(base::ByteView file) {
  core::MemoryCompanionSource source(file);
  core::TExecutableStructure record;
  core::RecordLayout layout = core::RecordLayout::current;
  if (core::loadExeInfo(source, record, layout) != core::CompanionStatus::ok) return;
  core::TExecutableStructure again;
  (void)core::readExeInfo(source, again, layout);

  base::Bytes skin;
  if (core::readSkinData(source, record, skin) == core::CompanionStatus::ok) readSkin(skin);

  (void)core::walkEmbeddedFiles(source, record, layout,
                                [](const core::EmbeddedEntry& e, core::CompanionSource& s) {
                                  base::Bytes head(std::min<std::size_t>(e.header.dataSize, 64));
                                  (void)s.readAt(e.dataOffset, head);
                                  return true;
                                });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const base::ByteView rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      readCompanion(rest);
      break;
    case 1: {
      if (rest.size() < core::kRecordSize) return 0;
      const base::ByteView body = rest.subspan(core::kRecordSize);
      base::Bytes file(body.begin(), body.end());
      const base::Bytes cipher = core::encipherRecord(rest.first(core::kRecordSize));
      file.insert(file.end(), cipher.begin(), cipher.end());
      file.insert(file.end(), core::kTrailerSize, 0);
      readCompanion(file);
      break;
    }
    case 2:
      readSkin(base::BlowfishEncryptBytes(rest, ui::kSkinPassPhrase));
      break;
  }
  return 0;
}

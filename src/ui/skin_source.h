#pragma once
// The readable text form of a skin (docs/skin-format.md): `object Name: TClass` blocks with
// `Prop = value` lines, compiled into a component stream and decompiled back. Pictures live in
// files beside the source and are named with `picture 'file.png'`.
//
// Round trips: compiling a decompiled stream gives the same bytes; decompiling a compiled
// source gives a normalised source that compiles to the same stream and decompiles to itself.

#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "ui/component_stream.h"

namespace ui {

struct CompileOptions {
  // Reject classes, properties and values that the skin class table does not allow (the
  // operator tool's rule). Off, any well-formed source compiles.
  bool checkClasses = true;
};

// Reads a picture named in a source, relative to the source's directory.
using PictureLoader = std::function<Result<base::Bytes>(const std::string& fileNameUtf8)>;
// Stores a picture that decompiling extracts, under a plain file name it chose.
using PictureSaver = std::function<Status(const std::string& fileNameUtf8, base::ByteView file)>;

// Source file to stream bytes. Errors are one line: "file:line: problem".
Result<base::Bytes> compileSkinSource(const std::string& sourcePathUtf8,
                                      const CompileOptions& options = {});
// The same from text in memory; sourceName only labels messages.
Result<ComponentTree> parseSkinText(std::string_view sourceUtf8, const std::string& sourceName,
                                    const PictureLoader& loadPicture,
                                    const CompileOptions& options = {});
Result<base::Bytes> compileSkinText(std::string_view sourceUtf8, const std::string& sourceName,
                                    const PictureLoader& loadPicture,
                                    const CompileOptions& options = {});

// Stream bytes to source text. Pictures are written into pictureDirUtf8 (created if missing)
// under names made from object and property; the source names them relative to that directory,
// so it belongs there too.
Result<std::string> decompileSkin(base::ByteView stream, const std::string& pictureDirUtf8);
Result<std::string> decompileSkinTree(const ComponentTree& tree, const PictureSaver& savePicture);

// The tree as indented text for inspection: the source form, with pictures and long binary
// values summarised instead of written out.
std::string renderSkinTree(const ComponentTree& tree);

}  // namespace ui

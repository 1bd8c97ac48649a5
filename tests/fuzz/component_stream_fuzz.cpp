// Component streams from any bytes: reading never crashes, and whatever reads is written back to
// the same bytes, both directly and through the skin source text form.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "ui/component_stream.h"
#include "ui/skin_classes.h"
#include "ui/skin_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView input(data, size);
  auto tree = ui::readComponentStreamCopy(input);
  if (!tree.ok()) return 0;

  // The checks only have to finish; their verdict depends on the class table.
  (void)ui::checkRegisteredClasses(tree.value().root);
  (void)ui::validateSkinTree(tree.value().root);
  (void)ui::renderSkinTree(tree.value());

  auto written = ui::writeComponentStream(tree.value());
  if (!written.ok()) std::abort();
  if (written.value() != base::Bytes(input.begin(), input.end())) std::abort();

  std::map<std::string, base::Bytes> pictures;
  auto text = ui::decompileSkinTree(tree.value(), [&](const std::string& name, base::ByteView file) {
    pictures[name] = base::Bytes(file.begin(), file.end());
    return ui::Status::success();
  });
  if (!text.ok()) std::abort();
  ui::CompileOptions lenient;
  lenient.checkClasses = false;
  auto again = ui::compileSkinText(
      text.value(), "fuzz",
      [&](const std::string& name) -> ui::Result<base::Bytes> {
        auto it = pictures.find(name);
        if (it == pictures.end()) return ui::Result<base::Bytes>::failure("no such picture");
        return it->second;
      },
      lenient);
  if (!again.ok() || again.value() != written.value()) std::abort();
  return 0;
}

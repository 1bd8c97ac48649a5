/*
 * Turns a prepared folder into a published download tree and writes the hot-update list that
 * points into it. runPublish parses the command line, checks the base address and the folder, then
 * hands off to one Publisher, whose run visits fixed subfolders in order: package, patch,
 * launcher, config, the system, background and ondemand trees, then cocos. publish copies each
 * file to the same relative place under the output tree, counts it and answers its address under
 * the base URL. Those addresses and MD5s fill an ordered JSON list that is written last.
 * PublishError and filesystem errors become one line on err with exit code 1, and usage problems
 * return 2.
 */
#include "publish.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/file_md5.h"
#include "terminal_text.h"
#include "update/zip_reader.h"
#include "base/crypto.h"

namespace pack {

namespace {

namespace fs = std::filesystem;

// The error Publisher's steps throw; runPublish catches it and prints its text as the single
// problem line.
struct PublishError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Going through char8_t makes the text read as UTF-8 rather than in the platform's narrow
// encoding.
fs::path fsPath(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
// The reverse of fsPath: a path's UTF-8 form as a plain string, for messages and JSON values.
std::string utf8Of(const fs::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Each path segment percent-encoded except the characters an address carries as they are.
std::string urlPath(const std::string& relative) {
  // Every other byte, each byte of a multibyte UTF-8 character included, becomes %XX in uppercase
  // hex, so "a b/c" gives "a%20b/c"; '/' stays so the segments remain separate.
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : relative) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string md5OfFile(const fs::path& path) {
  // A failed result from FileMd5 is taken to mean the file could not be read.
  const auto md5 = core::FileMd5(utf8Of(path));
  if (!md5) throw PublishError("cannot read " + utf8Of(path));
  return *md5;
}

// The MD5 the launcher compares with a program inside a ZIP package: the first member with the
// extension wanted (".exe" for the launcher, ".dat" for the configuration file).
std::string md5OfMember(const fs::path& zip, const std::string& extension) {
  update::ZipReader reader;
  if (!reader.openFile(utf8Of(zip))) throw PublishError(utf8Of(zip) + ": " + reader.error());
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    const auto& entry = reader.entries()[i];
    const std::string& name = entry.name;
    // Only top-level members count. The extension test is exact and case-sensitive, so "RUN.EXE"
    // does not match ".exe". Names shorter than four characters are skipped first, because the
    // compare would otherwise start before the name's beginning.
    if (entry.isDirectory() || name.find('/') != std::string::npos || name.size() < 4 ||
        name.compare(name.size() - 4, 4, extension) != 0) {
      continue;
    }
    // The member is gathered whole in memory, chunk by chunk; the callback returns true to keep
    // reading.
    base::Bytes bytes;
    std::string error;
    if (!reader.readMember(i, [&](base::ByteView chunk) {
          bytes.insert(bytes.end(), chunk.begin(), chunk.end());
          return true;
        }, error)) {
      throw PublishError(utf8Of(zip) + ": " + error);
    }
    const auto digest = base::md5(bytes);
    return base::hexUpper(base::ByteView(digest.data(), digest.size()));
  }
  // Reached only when no member qualified.
  throw PublishError(utf8Of(zip) + " holds no " + extension + " at its top");
}

bool isZip(const fs::path& p) {
  std::string ext = utf8Of(p.extension());
  // Lower-cases the extension so "a.ZIP" counts as a ZIP.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return char(std::tolower(c)); });
  return ext == ".zip";
}

// The regular files directly in a folder, sorted so a tree is published the same way twice.
std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  // An absent folder yields an empty list, which callers treat as nothing to publish.
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Publisher {
 public:
  Publisher(fs::path in, fs::path out, std::string baseUrl)
      : m_in(std::move(in)), m_out(std::move(out)), m_base(std::move(baseUrl)) {
    while (!m_base.empty() && m_base.back() == '/') m_base.pop_back();
  }

  // Copies a file of the input to the same place in the tree; answers its address.
  std::string publish(const fs::path& file) {
    // file must lie under the input folder; its relative path is mirrored under the output, and an
    // existing copy is replaced.
    const fs::path relative = file.lexically_relative(m_in);
    const fs::path target = m_out / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(file, target, fs::copy_options::overwrite_existing);
    ++m_copied;
    // The generic form uses '/' on every platform, so "system\a b.dat" on Windows becomes
    // "<base>/system/a%20b.dat".
    const auto generic = relative.generic_u8string();
    return m_base + "/" + urlPath(std::string(generic.begin(), generic.end()));
  }

  // The one file of a folder that holds a single package, or nothing.
  std::optional<fs::path> single(const char* folder) {
    const auto files = filesIn(m_in / folder);
    if (files.empty()) return std::nullopt;
    // Subfolders do not count here, since filesIn lists regular files only.
    if (files.size() > 1) throw PublishError(std::string(folder) + "/ must hold one file");
    return files[0];
  }

  void run(const std::map<std::string, std::string>& versions, std::ostream& out) {
    // ordered_json keeps keys in insertion order, so the file lists fields in the order this
    // method sets them.
    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    const auto version = [&](const char* key) {
      const auto it = versions.find(key);
      // An option that was not given reads as empty, which the checks below treat as missing.
      return it == versions.end() ? std::string() : it->second;
    };
    if (const auto package = single("package")) {
      if (version("first").empty()) throw PublishError("package/ needs --first-ver");
      // The main package's address is only printed; the list records just its version.
      out << "main package: " << terminalSafe(publish(*package))
          << " (give this address as the mod list's resUrl_pc)\n";
      list["FirstVer"] = version("first");
    }
    if (const auto patch = single("patch")) {
      if (version("patch").empty()) throw PublishError("patch/ needs --patch-ver");
      list["FPathUrl"] = publish(*patch);
      list["FPathUrlVer"] = version("patch");
    }
    // With prefix "Login" this sets LoginURL, LoginVerFile, LoginVerMD5 and LoginVerZip. For a ZIP
    // the MD5 is that of its top-level .exe or .dat member; otherwise it is the file's own.
    const auto replacement = [&](const char* folder, const char* prefix, const char* extension) {
      const auto file = single(folder);
      if (!file) return;
      const bool zip = isZip(*file);
      const std::string p = prefix;
      list[p + "URL"] = publish(*file);
      list[p + "VerFile"] = utf8Of(file->filename());
      list[p + "VerMD5"] = zip ? md5OfMember(*file, extension) : md5OfFile(*file);
      list[p + "VerZip"] = zip ? 1 : 0;
    };
    replacement("launcher", "Login", ".exe");
    replacement("config", "Dat", ".dat");
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // The DownType each item gets depends only on which of these folders holds it.
    const std::pair<const char*, int> kinds[] = {{"system", 0}, {"background", 1}, {"ondemand", 2}};
    for (const auto& [folder, type] : kinds) {
      const fs::path root = m_in / folder;
      if (!fs::is_directory(root)) continue;
      std::vector<fs::path> files;
      // Recursive, unlike filesIn, so nested folders are published too.
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) {
        // root/sub/dir/f.dat gives Path "sub\dir". A file directly in root gives ".", which is
        // stored as "".
        const fs::path place = file.parent_path().lexically_relative(root);
        std::string path = place == "." ? std::string() : utf8Of(place.generic_u8string());
        std::replace(path.begin(), path.end(), '/', '\\');
        nlohmann::ordered_json item;
        item["Md5"] = md5OfFile(file);
        item["Url"] = publish(file);
        item["Path"] = path;
        item["FileName"] = utf8Of(file.filename());
        item["Zip"] = isZip(file) ? 1 : 0;
        item["DownType"] = type;
        items.push_back(std::move(item));
      }
    }
    list["UpdateItem"] = std::move(items);
    // The second client: one folder per server suffix, each with its package and version list.
    const fs::path cocos = m_in / "cocos";
    if (fs::is_directory(cocos)) {
      if (version("cocos").empty()) throw PublishError("cocos/ needs --cocos-ver");
      // Loose files directly in cocos/ are ignored. Each subfolder's files are published, and a
      // md5.txt holding {"cocospcver": version} is written beside them.
      for (const auto& e : fs::directory_iterator(cocos)) {
        if (!e.is_directory()) continue;
        for (const fs::path& file : filesIn(e.path())) publish(file);
        const fs::path md5 = m_out / "cocos" / e.path().filename() / "md5.txt";
        fs::create_directories(md5.parent_path());
        std::ofstream(md5, std::ios::binary)
            << nlohmann::ordered_json{{"cocospcver", version("cocos")}}.dump() << "\n";
      }
    }
    // Created here as well, because the output tree may not exist yet if nothing was published.
    fs::create_directories(m_out);
    std::ofstream(m_out / kHotUpdateListName, std::ios::binary) << list.dump(2) << "\n";
    // The count includes the cocos files, although they are not in the list.
    out << m_copied << " files published; hot-update list: "
        << terminalSafe(m_base + "/" + kHotUpdateListName) << "\n";
  }

 private:
  fs::path m_in;
  fs::path m_out;
  std::string m_base;
  std::size_t m_copied = 0;
};

int usageError(std::ostream& err, const std::string& why) {
  err << "launcher-pack publish: " << terminalSafe(why)
      << "\nusage: launcher-pack publish <folder> -o <tree> --base-url <url> [--first-ver <v>] "
         "[--patch-ver <v>] [--cocos-ver <v>]\n";
  // Exit code 2 marks a usage error, as opposed to 1 for a problem with an input.
  return 2;
}

}  // namespace

int runPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> folder;
  std::map<std::string, std::string> options;
  const std::map<std::string, std::string> names = {{"-o", "out"},
                                                    {"--base-url", "base"},
                                                    {"--first-ver", "first"},
                                                    {"--patch-ver", "patch"},
                                                    {"--cocos-ver", "cocos"}};
  // Parsing begins after args[0].
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto known = names.find(args[i]);
    if (known != names.end()) {
      if (i + 1 >= args.size()) return usageError(err, args[i] + " needs a value");
      // A repeated option keeps its last value.
      options[known->second] = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usageError(err, "unknown option " + args[i]);
    } else if (folder) {
      return usageError(err, "one folder only");
    } else {
      folder = args[i];
    }
  }
  if (!folder || !options.count("out") || !options.count("base")) {
    return usageError(err, "a folder, -o <tree> and --base-url <url> are needed");
  }
  const std::string& base = options["base"];
  // rfind with position 0 is a case-sensitive prefix test.
  if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) {
    return usageError(err, "--base-url must be an http:// or https:// address");
  }
  // A missing folder is an input problem, so it returns 1 rather than 2.
  if (!fs::is_directory(fsPath(*folder))) {
    err << "launcher-pack publish: " << terminalSafe(*folder) << " is not a folder\n";
    return 1;
  }
  try {
    // The options map doubles as the version map; run looks up only "first", "patch" and "cocos"
    // in it.
    Publisher(fsPath(*folder), fsPath(options["out"]), base).run(options, out);
  } catch (const PublishError& e) {
    err << "launcher-pack publish: " << terminalSafe(e.what()) << "\n";
    return 1;
  } catch (const fs::filesystem_error& e) {
    err << "launcher-pack publish: " << terminalSafe(e.what()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace pack

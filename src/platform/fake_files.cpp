/*
 * Keeps MemoryFiles state in three normalised-path collections: files with contents and an
 * optional version, explicit folders, and locked paths. Each public call normalises its argument
 * first, then checks the parent folder and locks through folderExists() and writable() before
 * changing the maps. Roots, drives and the empty relative parent count as present without being
 * stored. Tests seed files with addFile(), lock them with setLocked() and read results back with
 * contents().
 */
#include "platform/fake_files.h"

#include "base/text.h"

namespace platform {

std::string MemoryFiles::normalised(const std::string& path) {
  // Also turns backslashes into slashes and strips trailing slashes but keeps a lone root:
  // "C:\Games\" becomes "c:/games".
  std::string out = base::toLowerAscii(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string MemoryFiles::parentOf(const std::string& normalisedPath) {
  const std::size_t slash = normalisedPath.rfind('/');
  // A bare name has the empty parent, which folderExists() treats as present; "/x" has parent "/".
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return normalisedPath.substr(0, slash);
}

bool MemoryFiles::folderExists(const std::string& normalisedPath) const {
  // Relative names, roots and drives are always there.
  if (normalisedPath.empty() || normalisedPath == "/") return true;
  if (normalisedPath.size() == 2 && normalisedPath[1] == ':') return true;
  return m_folders.count(normalisedPath) != 0;
}

bool MemoryFiles::writable(const std::string& normalisedPath) const {
  // An existing unlocked file passes, so whether to overwrite it is the caller's check.
  return !normalisedPath.empty() && folderExists(parentOf(normalisedPath)) &&
         !folderExists(normalisedPath) && m_locked.count(normalisedPath) == 0;
}

bool MemoryFiles::fileExists(const std::string& path) {
  return m_files.count(normalised(path)) != 0;
}

bool MemoryFiles::directoryExists(const std::string& path) {
  return !path.empty() && folderExists(normalised(path));
}

std::optional<std::uint64_t> MemoryFiles::fileSize(const std::string& path) {
  const auto it = m_files.find(normalised(path));
  if (it == m_files.end()) return std::nullopt;
  return it->second.contents.size();
}

bool MemoryFiles::createDirectories(const std::string& path) {
  const std::string target = normalised(path);
  if (target.empty()) return false;
  std::string prefix;
  for (std::size_t start = 0; start <= target.size();) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    // Visits each prefix up to the next slash: "c:/a/b" gives "c:", "c:/a", "c:/a/b". A leading
    // slash gives the prefix "/" rather than an empty one.
    prefix = target.substr(0, slash == 0 ? 1 : slash);
    // Folders already added for earlier prefixes stay in place.
    if (m_files.count(prefix) != 0) return false;  // a file is in the way
    if (!folderExists(prefix)) m_folders.insert(prefix);
    start = slash + 1;
  }
  return true;
}

bool MemoryFiles::removeDirectory(const std::string& path) {
  const std::string target = normalised(path);
  if (target.empty() || m_files.count(target) != 0) return false;
  // A missing folder counts as removed.
  if (!folderExists(target)) return true;
  const std::string inside = target + "/";
  // Only locks on files that exist inside the folder block removal; a lock on a path with no file
  // is ignored.
  for (const std::string& locked : m_locked) {
    if (locked.compare(0, inside.size(), inside) == 0 && m_files.count(locked) != 0) return false;
  }
  // Removal is recursive: every file and folder under the target goes, plus the target itself.
  std::erase_if(m_files, [&](const auto& entry) {
    return entry.first.compare(0, inside.size(), inside) == 0;
  });
  std::erase_if(m_folders, [&](const std::string& folder) {
    return folder == target || folder.compare(0, inside.size(), inside) == 0;
  });
  return true;
}

bool MemoryFiles::copyFile(const std::string& source, const std::string& target, bool overwrite) {
  const auto from = m_files.find(normalised(source));
  const std::string to = normalised(target);
  if (from == m_files.end() || !writable(to)) return false;
  if (!overwrite && m_files.count(to) != 0) return false;
  // Reached only with overwrite set, since a copy onto itself means the target exists; it then
  // succeeds without change.
  if (from->first == to) return true;
  m_files[to] = from->second;
  return true;
}

bool MemoryFiles::moveFile(const std::string& source, const std::string& target) {
  const std::string from = normalised(source);
  const std::string to = normalised(target);
  const auto it = m_files.find(from);
  // The source must be unlocked as well as the target writable.
  if (it == m_files.end() || m_locked.count(from) != 0 || !writable(to)) return false;
  if (from == to) return true;
  Entry moved = std::move(it->second);
  m_files.erase(it);
  m_files[to] = std::move(moved);
  return true;
}

bool MemoryFiles::deleteFile(const std::string& path) {
  const std::string target = normalised(path);
  // Deleting a missing file succeeds; only an empty path, a lock or a folder at the path fail.
  if (target.empty() || m_locked.count(target) != 0 || folderExists(target)) return false;
  m_files.erase(target);
  return true;
}

std::optional<FileVersionInfo> MemoryFiles::fileVersion(const std::string& path) {
  const auto it = m_files.find(normalised(path));
  if (it == m_files.end()) return std::nullopt;
  return it->second.version;
}

std::optional<std::vector<std::string>> MemoryFiles::listFiles(const std::string& directory) {
  const std::string folder = normalised(directory);
  // The raw argument is checked because folderExists() accepts the empty path as the relative
  // root.
  if (directory.empty() || !folderExists(folder)) return std::nullopt;
  // The root already ends in "/", so no second slash is added.
  const std::string inside = folder == "/" ? folder : folder + "/";
  std::vector<std::string> names;
  for (const auto& [path, entry] : m_files) {
    if (path.size() <= inside.size() || path.compare(0, inside.size(), inside) != 0) continue;
    // Keeps direct children only; a further slash means a subfolder entry. Map order makes the
    // list sorted.
    if (path.find('/', inside.size()) == std::string::npos) names.push_back(path.substr(inside.size()));
  }
  return names;
}

void MemoryFiles::addFile(const std::string& path, std::string contents,
                          std::optional<FileVersionInfo> version) {
  const std::string target = normalised(path);
  const std::string parent = parentOf(target);
  // Creates missing parents and writes the file whatever createDirectories() returns or whatever
  // locks exist.
  if (!parent.empty()) createDirectories(parent);
  m_files[target] = Entry{std::move(contents), std::move(version)};
}

std::optional<std::string> MemoryFiles::contents(const std::string& path) const {
  const auto it = m_files.find(normalised(path));
  if (it == m_files.end()) return std::nullopt;
  return it->second.contents;
}

void MemoryFiles::setLocked(const std::string& path, bool locked) {
  if (locked) {
    // Locking a path without a file is allowed and takes effect if a file appears there.
    m_locked.insert(normalised(path));
  } else {
    m_locked.erase(normalised(path));
  }
}

}  // namespace platform

#include "shell/paths.h"

namespace halvane {
namespace {

// The parts of `path` with "." and ".." resolved; ".." that climbs above the start is kept
// for a relative path and dropped for an absolute one.
std::string normalize_parts(std::string_view path, bool allow_above_root) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (allow_above_root)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view last_part(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path == "/") return {};
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::string out = normalize_parts(path, !absolute);
  if (out.empty() && !absolute) out = ".";
  if (!out.empty() && trailing) out += '/';
  return absolute ? "/" + out : out;
}

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
  // Part 0 is `cwd`. Find the last absolute part first, then join forward from it: one pass
  // each way, however many parts a page sends.
  auto part_at = [&](std::size_t i) { return i == 0 ? cwd : std::string_view(parts[i - 1]); };
  std::size_t first = 0;
  bool absolute = false;
  for (std::size_t i = parts.size() + 1; i-- > 0;) {
    std::string_view part = part_at(i);
    if (!part.empty() && part.front() == '/') {
      first = i;
      absolute = true;
      break;
    }
  }
  std::string resolved;
  for (std::size_t i = first; i <= parts.size(); ++i) {
    std::string_view part = part_at(i);
    if (part.empty()) continue;
    resolved += part;
    resolved += '/';
  }
  std::string out = normalize_parts(resolved, !absolute);
  if (absolute) return "/" + out;
  return out.empty() ? "." : out;
}

std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  path = strip_trailing_slashes(path);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = strip_trailing_slashes(path.substr(0, slash));
  if (dir.empty()) return absolute ? "/" : ".";
  return std::string(dir);
}

std::string path_extname(std::string_view path) {
  std::string_view part = last_part(path);
  std::size_t dot = part.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || part == "..") return "";
  return std::string(part.substr(dot));
}

std::string path_basename(std::string_view path, std::string_view ext) {
  std::string_view part = last_part(path);
  if (!ext.empty() && part.size() > ext.size() && part.ends_with(ext))
    part.remove_suffix(ext.size());
  return std::string(part);
}

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> resolve_directory(std::uint16_t directory,
                                      const std::optional<std::string>& path,
                                      const BaseDirectoryEnv& env) {
  auto below = [&](const std::optional<std::string>& base,
                   std::string_view rest) -> std::optional<std::string> {
    if (!base) return std::nullopt;
    return *base + "/" + std::string(rest);
  };
  std::optional<std::string> base;
  switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::Audio:
      base = env.music;
      break;
    case BaseDirectory::Cache:
      base = env.cache;
      break;
    case BaseDirectory::Config:
      base = env.config;
      break;
    case BaseDirectory::Data:
    case BaseDirectory::LocalData:
      base = env.data;
      break;
    case BaseDirectory::Document:
      base = env.documents;
      break;
    case BaseDirectory::Download:
      base = env.download;
      break;
    case BaseDirectory::Picture:
      base = env.pictures;
      break;
    case BaseDirectory::Public:
      base = env.public_share;
      break;
    case BaseDirectory::Video:
      base = env.videos;
      break;
    // The program's pages come from its server: it has no resource directory.
    case BaseDirectory::Resource:
      break;
    case BaseDirectory::Temp:
      base = env.temp;
      break;
    case BaseDirectory::AppConfig:
      base = below(env.config, env.identifier);
      break;
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
      base = below(env.data, env.identifier);
      break;
    case BaseDirectory::AppCache:
      base = below(env.cache, env.identifier);
      break;
    case BaseDirectory::AppLog:
      base = below(env.data, env.identifier + "/logs");
      break;
    case BaseDirectory::Desktop:
      base = env.desktop;
      break;
    case BaseDirectory::Executable:
      base = env.executable;
      break;
    case BaseDirectory::Font:
      base = below(env.data, "fonts");
      break;
    case BaseDirectory::Home:
      base = env.home;
      break;
    case BaseDirectory::Runtime:
      base = env.runtime;
      break;
    case BaseDirectory::Template:
      base = env.templates;
      break;
    default:
      return Error{"unknown base directory " + std::to_string(directory)};
  }
  if (!base || base->empty()) return Error{"unknown path"};
  if (!path || path->empty()) return *base;
  if (path_is_absolute(*path)) return *path;
  return *base + "/" + *path;
}

}  // namespace halvane

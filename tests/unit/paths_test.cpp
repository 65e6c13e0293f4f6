#include "shell/paths.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(PathsTest, TextOperationsFollowPosixRules) {
  struct Case {
    std::string_view path;
    const char* normalized;
    const char* dirname;
    const char* extname;
    const char* basename;
  };
  const Case cases[] = {
      {"", ".", ".", "", ""},
      {"/", "/", "/", "", ""},
      {"//", "/", "/", "", ""},
      {".", ".", ".", "", "."},
      {"..", "..", ".", "", ".."},
      {"a", "a", ".", "", "a"},
      {"a/", "a/", ".", "", "a"},
      {"/a/b/c", "/a/b/c", "/a/b", "", "c"},
      {"/a/b/c/", "/a/b/c/", "/a/b", "", "c"},
      {"/a//b///c.txt", "/a/b/c.txt", "/a//b", ".txt", "c.txt"},
      {"a/./b/../c", "a/c", "a/./b/..", "", "c"},
      {"../../a", "../../a", "../..", "", "a"},
      {"a/../..", "..", "a/..", "", ".."},
      {"a/..", ".", "a", "", ".."},
      {"a/../", "./", "a", "", ".."},
      {"/../a", "/a", "/..", "", "a"},
      {"/a/..", "/", "/a", "", ".."},
      {".profile", ".profile", ".", "", ".profile"},
      {"dir/.profile.bak", "dir/.profile.bak", "dir", ".bak", ".profile.bak"},
      {"archive.tar.gz", "archive.tar.gz", ".", ".gz", "archive.tar.gz"},
      {"name.", "name.", ".", ".", "name."},
      {"/a.b/c", "/a.b/c", "/a.b", "", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(normalize_path(c.path), c.normalized);
    EXPECT_EQ(path_dirname(c.path), c.dirname);
    EXPECT_EQ(path_extname(c.path), c.extname);
    EXPECT_EQ(path_basename(c.path), c.basename);
    EXPECT_EQ(path_is_absolute(c.path), !c.path.empty() && c.path[0] == '/');
  }
}

TEST(PathsTest, BasenameDropsAGivenEndingUnlessItIsAllThereIs) {
  EXPECT_EQ(path_basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(path_basename("/a/b.txt/", ".txt"), "b");
  EXPECT_EQ(path_basename("/a/b.txt", "txt"), "b.");
  EXPECT_EQ(path_basename("/a/b.txt", ".md"), "b.txt");
  EXPECT_EQ(path_basename("/a/.txt", ".txt"), ".txt");
}

TEST(PathsTest, JoinAndResolve) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(join_paths({}), ".");
  EXPECT_EQ(join_paths({"", ""}), ".");
  EXPECT_EQ(join_paths({"a", "b"}), "a/b");
  EXPECT_EQ(join_paths({"/a", "/b"}), "/a/b");
  EXPECT_EQ(join_paths({"a", "", "../../b/"}), "../b/");

  const std::string cwd = "/home/u/work";
  const std::pair<Parts, const char*> resolves[] = {
      {{}, "/home/u/work"},   {{""}, "/home/u/work"},      {{"a/b", "../c"}, "/home/u/work/a/c"},
      {{"/x", "y/"}, "/x/y"}, {{"/x", "/y", "z"}, "/y/z"}, {{"a", "/", ".."}, "/"},
      {{"../../../.."}, "/"},
  };
  for (const auto& [parts, resolved] : resolves)
    EXPECT_EQ(resolve_paths(parts, cwd), resolved) << ::testing::PrintToString(parts);
  EXPECT_EQ(resolve_paths({"a"}, ""), "a") << "without a working directory it stays relative";

  // As many parts as a call can carry: each is read a bounded number of times.
  Parts many(400000, "d/..");
  many[1000] = "/abs";
  many.back() = "e";
  EXPECT_EQ(resolve_paths(many, cwd), "/abs/e");
}

TEST(PathsTest, BaseDirectoriesByNumber) {
  BaseDirectoryEnv env;
  env.home = "/home/u";
  env.config = "/home/u/.config";
  env.data = "/xdg/data";
  env.cache = "/home/u/.cache";
  env.runtime = "/run/user/1000";
  env.executable = "/home/u/.local/bin";
  env.temp = "/tmp";
  env.desktop = "/home/u/Desktop";
  env.download = "/home/u/Downloads";
  env.identifier = "app.example.id";

  struct Case {
    std::uint16_t directory;
    std::optional<std::string> path;
    const char* resolved;  // or "error: ..."
  };
  const Case cases[] = {
      {2, {}, "/home/u/.cache"},
      {3, {}, "/home/u/.config"},
      {4, {}, "/xdg/data"},
      {5, {}, "/xdg/data"},
      {7, {}, "/home/u/Downloads"},
      {12, {}, "/tmp"},
      {13, {}, "/home/u/.config/app.example.id"},
      {14, "notes/a.txt", "/xdg/data/app.example.id/notes/a.txt"},
      {15, "", "/xdg/data/app.example.id"},
      {16, {}, "/home/u/.cache/app.example.id"},
      {17, {}, "/xdg/data/app.example.id/logs"},
      {18, {}, "/home/u/Desktop"},
      {19, {}, "/home/u/.local/bin"},
      {20, {}, "/xdg/data/fonts"},
      {21, "/etc/hosts", "/etc/hosts"},
      {22, {}, "/run/user/1000"},
      // No such directory here: no user directory for music, and no resource directory.
      {1, {}, "error: unknown path"},
      {11, {}, "error: unknown path"},
      {0, {}, "error: unknown base directory 0"},
      {24, {}, "error: unknown base directory 24"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_directory(c.directory, c.path, env);
    EXPECT_EQ(resolved ? resolved.value() : "error: " + resolved.error(), c.resolved)
        << c.directory;
  }
  env.home.reset();
  EXPECT_EQ(resolve_directory(21, std::nullopt, env).error(), "unknown path");
}

}  // namespace
}  // namespace halvane

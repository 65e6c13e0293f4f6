#include "lib/cli.h"

#include <gtest/gtest.h>

namespace corvenda {
namespace {

TEST(CliOptionTest, FirstOfTheFourOptionsWins) {
  struct Case {
    std::vector<std::string> args;
    CliOption expected;
  } cases[] = {
      {{"corvenda"}, CliOption::None},
      {{"corvenda", "--version"}, CliOption::Version},
      {{"corvenda", "-v"}, CliOption::Version},
      {{"corvenda", "--help"}, CliOption::Help},
      {{"corvenda", "-h"}, CliOption::Help},
      {{"corvenda", "word", "--version", "--help"}, CliOption::Version},
      {{"corvenda", "--help", "-v"}, CliOption::Help},
      // Look-alikes are ignored: the program starts normally.
      {{"corvenda", "-hv"}, CliOption::None},
      {{"corvenda", "--help=1"}, CliOption::None},
      {{"corvenda", "-V"}, CliOption::None},
      {{"corvenda", "--Version"}, CliOption::None},
      {{"corvenda", "corvenda://sso?code=1"}, CliOption::None},
      // The program path itself is never an option.
      {{"-v"}, CliOption::None},
      // An argument that is not UTF-8 is skipped, not fatal.
      {{"corvenda", "\xff\xfe", "-v"}, CliOption::Version},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(choose_cli_option(c.args), c.expected) << joined;
  }
}

TEST(CliHelpTest, ProgramNameIsTheLastPathComponent) {
  using O = std::optional<std::string>;
  struct Case {
    O appimage, program;
    const char* expected;
  } cases[] = {
      {std::nullopt, "/usr/bin/corvenda", "corvenda"},
      {std::nullopt, "./build/corvenda-dev", "corvenda-dev"},
      {"/home/u/Apps/Corvenda-1.0.50.AppImage", "/tmp/.mount_x/usr/bin/corvenda",
       "Corvenda-1.0.50.AppImage"},
      {"", "/usr/bin/corvenda-x", "corvenda"},  // APPIMAGE present but empty decides
      {std::nullopt, std::nullopt, "corvenda"},
      {std::nullopt, "", "corvenda"},
      {std::nullopt, "/", "corvenda"},
      {std::nullopt, "/opt/..", "corvenda"},
      {std::nullopt, "/opt/app/.", "app"},
      {std::nullopt, "/opt/app/", "app"},
      {std::nullopt, "/opt/b\xffn", "b\xef\xbf\xbdn"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(help_program_name(c.appimage, c.program), c.expected)
        << c.appimage.value_or("-") << " " << c.program.value_or("-");
}

TEST(CliHelpTest, TextIsExactWithFixedOptionColumns) {
  EXPECT_EQ(help_text("Corvenda", "corvenda", "en"),
            "Usage: corvenda [option]\n"
            "\n"
            "With no option, opens Corvenda, or brings its window to the front if it is already "
            "open.\n"
            "\n"
            "Options:\n"
            "  -h, --help       Print this help and exit.\n"
            "  -v, --version    Print the version of Corvenda and exit.\n");
  const std::string de = help_text("Corvenda", "corvenda", "de");
  EXPECT_NE(de.find("\nOptionen:\n  -h, --help       Diese Hilfe anzeigen und beenden.\n"
                    "  -v, --version    Die Version von Corvenda anzeigen und beenden.\n"),
            std::string::npos)
      << de;
  // "{name}" is replaced before "{program}", so a program name holding "{name}" stays as it is.
  EXPECT_EQ(help_text("Corvenda", "{name}", "en").substr(0, 22), "Usage: {name} [option]");
}

TEST(CliVersionTest, NameBlankVersion) {
  halvane::PackageIdentity package{"Corvenda", *halvane::parse_version("1.0.50"), "", "", ""};
  EXPECT_EQ(version_text(package), "Corvenda 1.0.50\n");
}

}  // namespace
}  // namespace corvenda

// Which ways to open a URL outside the shell are tried, in which order, and what the log says
// about the outcome. Pure decisions: the environment comes in as parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvenda {

// One way to open a URL.
struct OpenerCandidate {
  // The desktop's default handler, reached through GIO.
  struct Gio {
    bool operator==(const Gio&) const = default;
  };
  // A desktop program run as a child process; the URL is already among the args.
  struct Command {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Command&) const = default;
  };

  std::variant<Gio, Command> way;

  bool operator==(const OpenerCandidate&) const = default;
};

// The candidates in the order in which they are tried. browser is the value of BROWSER
// (absent when unset or not UTF-8); url is the URL's full text.
std::vector<OpenerCandidate> opener_candidates(bool in_appimage,
                                               const std::optional<std::string>& browser,
                                               const std::string& url);

// Whether APPIMAGE is present in the environment, with any value, the empty one included.
bool appimage_present();

// BROWSER when it is set and valid UTF-8.
std::optional<std::string> browser_setting();

// The log line for an outcome: opener is the program that opened the link, absent when none
// did. The desktop's default handler ("GIO") gets no line.
std::optional<std::string> open_result_line(std::string_view scheme,
                                            const std::optional<std::string>& opener);

}  // namespace corvenda

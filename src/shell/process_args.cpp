#include "shell/process_args.h"

namespace halvane {
namespace {
// Written once by main() before any other thread exists; read-only afterwards.
std::vector<std::string> g_args;
}  // namespace

void init_process_args(int argc, char** argv) { g_args.assign(argv, argv + argc); }

const std::vector<std::string>& process_args() { return g_args; }

}  // namespace halvane

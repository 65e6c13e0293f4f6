// The process's argument list as the operating system gave it (bytes, not always UTF-8).
#pragma once

#include <string>
#include <vector>

namespace halvane {

void init_process_args(int argc, char** argv);
const std::vector<std::string>& process_args();

}  // namespace halvane

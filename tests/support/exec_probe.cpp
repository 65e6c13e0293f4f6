// exec_probe: what a program started by the shell inherits. Writes to the file named by
// EXEC_PROBE_OUT its process id ("pid N"), each descriptor it holds at start ("fd N TARGET")
// and its signal lines ("SigBlk: ...", "SigIgn: ..."), then runs EXEC_PROBE_EXEC with its own
// arguments. Integration tests install it as an update, to see how the program restarts.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("EXEC_PROBE_OUT");
  const char* next = std::getenv("EXEC_PROBE_EXEC");
  if (!out || !next || argc < 1) return 2;
  // Read before anything is opened, but for the listing's own descriptor.
  std::string report = "pid " + std::to_string(getpid()) + "\n";
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(fds)) continue;
      char target[4096] = "";
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0) target[n] = '\0';
      report += std::string("fd ") + entry->d_name + " " + target + "\n";
    }
    closedir(fds);
  }
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "Sig", 3) == 0) report += line;
    std::fclose(status);
  }
  const std::string part = std::string(out) + ".part";
  if (FILE* f = std::fopen(part.c_str(), "w")) {
    std::fputs(report.c_str(), f);
    std::fclose(f);
    std::rename(part.c_str(), out);
  }
  argv[0] = const_cast<char*>(next);
  execv(next, argv);
  std::perror("exec_probe: exec");
  return 127;
}

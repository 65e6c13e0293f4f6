#include "lib/entry.h"
#include "shell/process_args.h"

int main(int argc, char** argv) {
  halvane::init_process_args(argc, argv);
  return corvenda::program_entry();
}

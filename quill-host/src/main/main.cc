#include "os/entry.h"

// The request loop comes with the host's later work; until then the host ends at once.
int program_main(std::vector<std::string>) { return 0; }

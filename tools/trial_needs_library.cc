// A program that cannot start without the library of tools/trial_library.cc beside it.
#include <string>
#include <vector>

#include "os/entry.h"

extern "C" __declspec(dllimport) int quill_trial_library_answer();

int program_main(std::vector<std::string>) { return quill_trial_library_answer(); }

#pragma once
// The programs' entry. The platform's main() collects the command line and calls the program's
// program_main. Arguments arrive as the system gave them: raw bytes on POSIX; on Windows the
// UTF-16 command line as WTF-8, so that even unpaired surrogates survive (os::path_from_arg
// turns an argument back into the exact path; a text value is valid only if it is UTF-8).

#include <string>
#include <vector>

int program_main(std::vector<std::string> args);

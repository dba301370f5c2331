#pragma once
// The least a durable replacement can do, in plain system calls and without a journal: the
// floors the finisher's swaps are measured against.

#include <string>
#include <vector>

namespace durable_floor {

// Replaces `installed` with a copy of `download`: copy to a new file, flush it, rename the
// installed file aside and the copy in, flush the folder, delete the set-aside file.
bool durable_file_swap(const std::string& download, const std::string& installed);

// The same for every name of `names` from `release` into `install`, each step over all files
// before the next: stage every copy, flush them all, rename aside and in, flush the folder
// once, delete the set-aside files.
bool durable_tree_swap(const std::string& release, const std::string& install,
                       const std::vector<std::string>& names);

}  // namespace durable_floor

#pragma once
// `remove`: deletes what install wrote, and nothing else.

#include <iosfwd>

#include "options.h"
#include "registrations.h"

namespace quill::setup {

// Exit status: 0 when nothing that was ours is left, 1 when a deletion failed.
int run_remove(const Options& options, const Context& context, std::ostream& out);

}  // namespace quill::setup

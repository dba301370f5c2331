#pragma once
// `install`: writes the manifests (and on Windows the registry values) for the chosen browsers.

#include <iosfwd>

#include "options.h"
#include "registrations.h"

namespace quill::setup {

// Exit status: 0 when everything chosen was set up, 1 otherwise.
int run_install(const Options& options, const Context& context, std::ostream& out);

}  // namespace quill::setup

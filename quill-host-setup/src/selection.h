#pragma once
// Which browsers a command works on.

#include <vector>

#include "options.h"
#include "registrations.h"

namespace quill::setup {

struct Selection {
  std::vector<const BrowserRules*> chosen;
  std::vector<const BrowserRules*> not_found;  // default choice only: absent browsers
};

// The named browsers; without names, every present one (`all`: every browser, present or not).
Selection select_browsers(const Options& options, const Context& context, bool all);

}  // namespace quill::setup

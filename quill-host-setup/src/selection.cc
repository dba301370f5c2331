/*
 * Walks the browser table once and sorts its entries into chosen and absent ones, so results
 * follow the table's order, not that of the command line.
 */
#include "selection.h"

#include <algorithm>

namespace quill::setup {

Selection select_browsers(const Options& options, const Context& context, bool all) {
  Selection selection;
  for (const BrowserRules& rules : browser_table()) {
    const bool named = std::find(options.browsers.begin(), options.browsers.end(), rules.browser) !=
                       options.browsers.end();
    // Names override presence: a named browser is chosen even when absent.
    if (!options.browsers.empty()) {
      if (named) selection.chosen.push_back(&rules);
    } else if (all || browser_present(rules, context)) {
      selection.chosen.push_back(&rules);
    } else {
      selection.not_found.push_back(&rules);
    }
  }
  return selection;
}

}  // namespace quill::setup

#pragma once
// The check's findings for people (one line per browser) and for programs (--json).

#include <iosfwd>

#include "check.h"

namespace quill::setup {

void print_report(const CheckReport& report, std::ostream& out);
void print_report_json(const CheckReport& report, std::ostream& out);

}  // namespace quill::setup

// The results of `kestrel-tool check` in the forms people and scripts read: JSON Lines (one
// object per file, the form that shards concatenate and --merge reads back), CSV, plain text,
// and one self-contained HTML page with a sortable table and small pictures per file.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "host/check_profile.h"
#include "host/content_check.h"

namespace kestrel {

// One line of JSON (no newline): every field of the record, in a fixed order, so that the same
// record always gives the same bytes.
std::string check_to_json(const FileCheck& check);
// Reads a line written by check_to_json; false with a message when it is no such record.
bool check_from_json(const std::string& line, FileCheck& check, std::string& error);
// Reads JSON Lines text (blank lines are skipped); false with a message naming the line.
bool checks_from_jsonl(const std::string& text, const std::string& source, std::vector<FileCheck>& checks,
                       std::string& error);

// The verdict counts of a set of checks.
struct CheckTotals {
    size_t pass = 0, warn = 0, fail = 0;
};
CheckTotals check_totals(const std::vector<FileCheck>& checks);

// CSV with a header row: the scalar figures, lists joined by spaces, reasons by "; ".
std::string checks_to_csv(const std::vector<FileCheck>& checks);
// Text for a terminal: each file's verdict and figures with its reasons below, then the totals
// (and the files skipped while walking folders).
std::string checks_to_text(const std::vector<FileCheck>& checks, size_t skipped);
// The HTML report: one page with no outside resources (styles, script and pictures inline),
// well-formed XML as well as HTML.
std::string checks_to_html(const std::vector<FileCheck>& checks, const std::string& profile_name,
                           size_t skipped);

} // namespace kestrel

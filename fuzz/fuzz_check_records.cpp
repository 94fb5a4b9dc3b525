// Random text as a phone profile and as JSON Lines check results (the two files kestrel-tool
// check reads from its users), and whatever records it yields through the text, CSV and HTML
// writers.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/check_profile.h"
#include "host/check_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text((const char*)data, size);
    kestrel::CheckProfile profile;
    std::string error;
    kestrel::parse_check_profile(text, "fuzz.toml", profile, error);
    std::vector<kestrel::FileCheck> checks;
    if (!kestrel::checks_from_jsonl(text, "fuzz.jsonl", checks, error))
        return 0;
    for (kestrel::FileCheck& check : checks)
        kestrel::judge_check(profile, check);
    kestrel::checks_to_text(checks, 0);
    kestrel::checks_to_csv(checks);
    kestrel::checks_to_html(checks, profile.name, 0);
    return 0;
}

// kestrel-tool check: a whole catalogue of content checked against a phone profile, in worker
// processes on every core, in shards across machines, with a report people can look at.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "commands.h"
#include "host/check_profile.h"
#include "host/check_report.h"
#include "host/content_check.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/worker_pool.h"

namespace {

// Merged result files larger than this are refused before they are read whole into memory.
constexpr size_t JSONL_MAX_BYTES = (size_t)1 << 30;

// jobs is replaced by the core count in setup_check, timeout is in seconds, and worker selects the
// hidden child mode.
struct CheckArgs {
    std::vector<std::string> inputs;
    std::string profile;
    std::string bank;
    unsigned jobs = 0;
    unsigned timeout = 600;
    std::string format = "text";
    std::string report;
    std::string shard;
    std::vector<std::string> merge;
    bool worker = false;
};

const char CHECK_DESCRIPTION[] =
    "Checks content files against a phone profile: each file is played through once (not heard)\n"
    "with the bank, and its figures are judged pass, warn or fail. Folders are walked recursively\n"
    "for the files a codec recognises; others are skipped and counted. Exits with 1 when any file\n"
    "fails, else 0.";

// "I/N" with 1 <= I <= N.
bool parse_shard(const std::string& text, unsigned& index, unsigned& count) {
    // sscanf must fill exactly two fields. A trailing character fills the %c and makes three, so
    // "2/5x" is refused. The character-set test also refuses the signs and spaces %u would skip.
    // "2/5" passes, while "0/5" and "6/5" do not.
    unsigned i = 0, n = 0;
    char end = 0;
    if (sscanf(text.c_str(), "%u/%u%c", &i, &n, &end) != 2 || n == 0 || n > 1000000 || i < 1 || i > n ||
        text.find_first_not_of("0123456789/") != std::string::npos)
        return false;
    index = i;
    count = n;
    return true;
}

// Writes a whole file through a temporary beside it, so that a failed write leaves the old file.
bool write_atomically(const std::string& path, const std::string& text, std::string& error) {
    // The process id in the temporary name keeps concurrent runs apart. The rename replaces the
    // target only after the whole text is written.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    if (!kestrel::write_file(temporary, text.data(), text.size(), error)) {
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The worker: NUL-ended paths on standard input, one JSON line per file on standard output.
int run_worker(const CheckArgs& args, const kestrel::CheckProfile& profile) {
    // Each worker loads its own bank. Bytes gather into a path until a NUL, and each finished path
    // gets one flushed JSON line, so the parent sees every answer as soon as it is made. Bytes
    // after the last NUL are never checked.
    kestrel::BankImage bank;
    std::string error;
    if (!kestrel::load_tool_bank(bank, args.bank, error)) {
        fprintf(stderr, "check: %s\n", error.c_str());
        return 1;
    }
    kestrel::CheckSettings settings;
    // Only the profile's polyphony shapes the playback; the other limits are applied afterwards by
    // judge_check.
    settings.polyphony = profile.polyphony;
    std::string path;
    for (int c = getchar(); c != EOF; c = getchar()) {
        if (c != 0) {
            path += (char)c;
            continue;
        }
        kestrel::FileCheck check = kestrel::check_content_file(path, settings);
        kestrel::judge_check(profile, check);
        printf("%s\n", kestrel::check_to_json(check).c_str());
        fflush(stdout);
        path.clear();
    }
    return 0;
}

// The record of a file whose worker ended without answering.
kestrel::FileCheck stopped_check(const std::string& path, const kestrel::WorkerAnswer& answer) {
    // The cause is picked in order: time limit, then signal, then an answer that could not be
    // parsed. Otherwise the bare message remains.
    kestrel::FileCheck check;
    check.path = path;
    check.load = "stopped";
    check.verdict = "fail";
    std::string how = "the check stopped on this file";
    if (answer.timed_out)
        how += " (it took longer than the time limit)";
    else if (WIFSIGNALED(answer.status))
        how += " (signal " + std::to_string(WTERMSIG(answer.status)) + ")";
    else if (answer.answered)
        how += " (its record cannot be read)";
    check.reasons = {how};
    return check;
}

bool check_files(const CheckArgs& args, const std::vector<std::string>& files,
                 std::vector<kestrel::FileCheck>& checks, std::string& error) {
    // Workers run this same program in check --worker mode with the parent's bank and profile, so
    // each one judges files as the parent would.
    std::vector<std::string> worker = {kestrel::current_program_path(), "check", "--worker"};
    if (!args.bank.empty())
        worker.insert(worker.end(), {"--bank", args.bank});
    if (!args.profile.empty())
        worker.insert(worker.end(), {"--profile", args.profile});
    // Progress is shown only on a terminal and for more than one file. The "\r" rewrites one line,
    // and the final newline ends it.
    const bool show_progress = isatty(STDERR_FILENO) && files.size() > 1;
    std::vector<kestrel::WorkerAnswer> answers;
    const bool ok = kestrel::run_worker_pool(
        worker, files, args.jobs, args.timeout, answers, error, [&](size_t answered) {
            if (show_progress)
                fprintf(stderr, "\rchecked %zu of %zu", answered, files.size());
        });
    if (show_progress)
        fprintf(stderr, "\n");
    if (!ok)
        return false;
    // A file whose worker gave no answer, or an answer that does not parse, gets a failing record,
    // so every file appears in the results.
    for (size_t i = 0; i < files.size(); i++) {
        kestrel::FileCheck check;
        std::string unread;
        if (!answers[i].answered || !kestrel::check_from_json(answers[i].line, check, unread))
            check = stopped_check(files[i], answers[i]);
        checks.push_back(std::move(check));
    }
    return true;
}

bool read_merged(const std::vector<std::string>& paths, std::vector<kestrel::FileCheck>& checks,
                 std::string& error) {
    for (const std::string& path : paths) {
        std::error_code failed;
        // On error file_size returns the largest value, so the !failed test keeps a missing file
        // from being called too large; read_file then reports it.
        if (std::filesystem::file_size(path, failed) > JSONL_MAX_BYTES && !failed) {
            error = path + ": larger than 1 GiB";
            return false;
        }
        std::vector<uint8_t> bytes;
        if (!kestrel::read_file(path, bytes, error) ||
            !kestrel::checks_from_jsonl(std::string(bytes.begin(), bytes.end()), path, checks, error))
            return false;
    }
    // A stable sort by path gives one order however the shard files are listed; records with equal
    // paths keep their input order.
    std::stable_sort(
        checks.begin(), checks.end(),
        [](const kestrel::FileCheck& a, const kestrel::FileCheck& b) { return a.path < b.path; });
    return true;
}

// Profile and argument errors exit with 2; read, write and check failures and failing files exit
// with 1. The worker branch returns before the shard and input checks, which apply only to the
// parent.
int run_check(const CheckArgs& args) {
    kestrel::CheckProfile profile;
    std::string error;
    if (!args.profile.empty() && !kestrel::load_check_profile(args.profile, profile, error)) {
        fprintf(stderr, "check: %s\n", error.c_str());
        return 2;
    }
    if (args.worker)
        return run_worker(args, profile);
    unsigned shard = 1, shards = 1;
    if (!args.shard.empty() && !parse_shard(args.shard, shard, shards)) {
        fprintf(stderr, "check: --shard needs I/N with 1 <= I <= N\n");
        return 2;
    }
    // Exactly one source of results is needed: paths to check, or earlier results to merge.
    if (args.merge.empty() == args.inputs.empty()) {
        fprintf(stderr, "check: give either PATH... or --merge FILE...\n");
        return 2;
    }

    std::vector<kestrel::FileCheck> checks;
    size_t skipped = 0;
    kestrel::BankImage bank; // installed for the whole run: the shared bank points into it
    if (!args.merge.empty()) {
        if (!read_merged(args.merge, checks, error)) {
            fprintf(stderr, "check: %s\n", error.c_str());
            return 1;
        }
    } else {
        // The bank is read here first, so that a bad one is one message rather than a failure
        // of every file in the workers.
        if (!kestrel::load_tool_bank(bank, args.bank, error)) {
            fprintf(stderr, "check: %s\n", error.c_str());
            return 1;
        }
        const kestrel::CheckInputs inputs = kestrel::collect_check_inputs(args.inputs);
        skipped = inputs.skipped;
        std::vector<std::string> files;
        // Only files assigned to this shard are kept; the default 1/1 keeps every file.
        for (const std::string& file : inputs.files)
            if (kestrel::check_shard_of(file, shards) == shard)
                files.push_back(file);
        if (!check_files(args, files, checks, error)) {
            fprintf(stderr, "check: %s\n", error.c_str());
            return 1;
        }
    }

    std::string output;
    if (args.format == "jsonl") {
        for (const kestrel::FileCheck& check : checks)
            output += kestrel::check_to_json(check) + "\n";
    } else if (args.format == "csv") {
        output = kestrel::checks_to_csv(checks);
    } else {
        output = kestrel::checks_to_text(checks, skipped);
    }
    fwrite(output.data(), 1, output.size(), stdout);
    // The flush reports a failed write to standard output, such as a full disk or a closed pipe.
    if (fflush(stdout) != 0) {
        fprintf(stderr, "check: cannot write the results\n");
        return 1;
    }
    // The report is written after the results, and a failed write exits with 1 even when every
    // file passed.
    if (!args.report.empty() &&
        !write_atomically(args.report, kestrel::checks_to_html(checks, profile.name, skipped), error)) {
        fprintf(stderr, "check: %s\n", error.c_str());
        return 1;
    }
    return kestrel::check_totals(checks).fail ? 1 : 0;
}

kestrel::ToolRunner setup_check(CLI::App& command) {
    auto args = std::make_shared<CheckArgs>();
    command.footer(CHECK_DESCRIPTION);
    command.add_option("PATH", args->inputs, "content files and folders to check")
        ->check(kestrel::NON_EMPTY_PATH);
    command.add_option("--profile", args->profile, "phone profile (TOML; default: the engine's own limits)")
        ->check(kestrel::NON_EMPTY_PATH);
    kestrel::add_bank_option(command, args->bank);
    // If sysconf fails or reports 0, at least one job is used. capture_default_str shows the
    // computed count in the help.
    args->jobs = (unsigned)std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    command.add_option("--jobs,-j", args->jobs, "worker processes (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u))
        ->capture_default_str();
    command
        .add_option("--timeout", args->timeout, "seconds a file may take before its check is stopped (0: no limit)")
        ->capture_default_str();
    command.add_option("--format", args->format, "results on standard output")
        ->check(CLI::IsMember({"text", "jsonl", "csv"}))
        ->capture_default_str();
    command.add_option("--report", args->report, "also write the HTML report to this file")
        ->check(kestrel::NON_EMPTY_PATH);
    command.add_option("--shard", args->shard, "check only share I of N of the files (by path), 1 <= I <= N");
    // --merge cannot be combined with PATH or --shard.
    command.add_option("--merge", args->merge, "read JSON Lines results of earlier runs instead of checking")
        ->excludes("PATH")
        ->excludes("--shard");
    // The empty group hides this flag from the help, since only check_files passes it to workers.
    command.add_flag("--worker", args->worker)->group("");
    return [args] { return run_check(*args); };
}

} // namespace

KESTREL_TOOL_COMMAND(check, "check content against a phone profile, in parallel, with a report", setup_check);

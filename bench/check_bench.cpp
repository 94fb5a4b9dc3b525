// kestrel-tool check over the real corpus with the default bank, in files per second, at one
// worker process and at one per core: the speed a catalogue is checked at, and how it scales.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/content_check.h"

extern char** environ;

namespace {

const std::string CORPUS = KESTREL_CORPUS_DIR "/midi";
const std::string TOOL = KESTREL_BINARY_DIR "/tools/kestrel-tool";

// Runs the tool with its output to /dev/null; returns its wait status.
int run_quietly(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// Argument: worker processes, 0 for one per core.
void BM_CheckCorpus(benchmark::State& state) {
    const size_t files = kestrel::collect_check_inputs({CORPUS}).files.size();
    if (files == 0 || access(TOOL.c_str(), X_OK) != 0) {
        state.SkipWithError("needs the corpus and the built kestrel-tool");
        return;
    }
    const long jobs = state.range(0) ? state.range(0) : sysconf(_SC_NPROCESSORS_ONLN);
    for (auto _ : state) {
        const int status =
            run_quietly({TOOL, "check", "--format", "jsonl", "--jobs", std::to_string(jobs), CORPUS});
        // Exit 1 only says that some file fails the default profile.
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            state.SkipWithError("kestrel-tool check did not finish");
            return;
        }
    }
    state.counters["jobs"] = (double)jobs;
    state.counters["files"] = (double)files;
    state.counters["files_per_second"] =
        benchmark::Counter((double)files * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckCorpus)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

} // namespace

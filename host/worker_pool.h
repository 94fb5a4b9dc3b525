// Work spread over worker processes. The audio library keeps process-wide state (the shared
// bank, the sound sequence codec's stream record, the allocator counters) and is called from one
// thread at a time, so parallel checks run in processes of their own, each with its own library.
//
// A worker is a program that reads requests from its standard input, each ended by a NUL byte,
// and answers each with one line on its standard output, in order, until its input ends.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrel {

struct WorkerAnswer {
    bool answered = false;  // false: the worker ended (or was ended) before it answered
    std::string line;       // the answer without its newline
    int status = 0;         // when not answered: the wait status of the worker that ended
    bool timed_out = false; // the worker was ended for taking longer than the time limit
};

// Hands every request (without NUL bytes) to one of `jobs` workers started as argv (argv[0] a
// path to the program), one request at a time per worker, and collects the answers in request
// order. A worker that ends without answering, or takes more than timeout_seconds (0: no limit)
// over one request and is then ended, is replaced for the remaining requests. Its standard
// error goes to /dev/null. progress, when set, is called after each answer with the number
// answered so far. False with a message when no worker can be started.
bool run_worker_pool(const std::vector<std::string>& argv, const std::vector<std::string>& requests,
                     unsigned jobs, unsigned timeout_seconds, std::vector<WorkerAnswer>& answers,
                     std::string& error, const std::function<void(size_t answered)>& progress = nullptr);

// The path of the running program, for starting copies of it as workers.
std::string current_program_path();

} // namespace kestrel

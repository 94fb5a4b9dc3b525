// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/worker_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

extern char** environ;

namespace kestrel {

namespace {

constexpr size_t NO_REQUEST = (size_t)-1;

struct Worker {
    pid_t pid = -1;
    int input = -1;  // the worker's standard input
    int output = -1; // the worker's standard output
    size_t request = NO_REQUEST;
    std::string pending; // bytes of an answer not yet ended by a newline
};

void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool start_worker(const std::vector<std::string>& argv, Worker& worker, std::string& error) {
    int to_worker[2], from_worker[2];
    if (pipe2(to_worker, O_CLOEXEC) != 0) {
        error = "cannot make a pipe to a worker";
        return false;
    }
    if (pipe2(from_worker, O_CLOEXEC) != 0) {
        close(to_worker[0]);
        close(to_worker[1]);
        error = "cannot make a pipe to a worker";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_worker[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_worker[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_worker[0]);
    close(from_worker[1]);
    if (failed) {
        close(to_worker[1]);
        close(from_worker[0]);
        error = "cannot start " + argv[0];
        return false;
    }
    worker = Worker();
    worker.pid = pid;
    worker.input = to_worker[1];
    worker.output = from_worker[0];
    return true;
}

// Ends a worker's input and waits for it; returns its wait status.
int stop_worker(Worker& worker) {
    close_fd(worker.input);
    close_fd(worker.output);
    int status = 0;
    if (worker.pid > 0 && waitpid(worker.pid, &status, 0) < 0)
        status = 0;
    worker.pid = -1;
    return status;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= (size_t)wrote;
    }
    return true;
}

} // namespace

bool run_worker_pool(const std::vector<std::string>& argv, const std::vector<std::string>& requests,
                     unsigned jobs, std::vector<WorkerAnswer>& answers, std::string& error,
                     const std::function<void(size_t answered)>& progress) {
    answers.assign(requests.size(), WorkerAnswer());
    if (requests.empty())
        return true;
    // A worker that ends makes writes to its pipe fail with EPIPE rather than end this process.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    std::vector<Worker> workers(std::clamp<size_t>(jobs, 1, requests.size()));
    size_t next = 0, answered = 0;
    bool ok = true;
    while (answered < requests.size() && ok) {
        // Every idle worker takes the next request; a missing worker is started first.
        for (Worker& worker : workers) {
            if (worker.request != NO_REQUEST || next >= requests.size())
                continue;
            if (worker.pid < 0 && !start_worker(argv, worker, error)) {
                ok = false;
                break;
            }
            worker.request = next++;
            const std::string& request = requests[worker.request];
            // A failed write means the worker has ended: its output's end tells below.
            write_all(worker.input, request.c_str(), request.size() + 1);
        }
        if (!ok)
            break;
        std::vector<pollfd> polled;
        std::vector<Worker*> owners;
        for (Worker& worker : workers) {
            if (worker.request != NO_REQUEST) {
                polled.push_back({worker.output, POLLIN, 0});
                owners.push_back(&worker);
            }
        }
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot wait for the workers";
            ok = false;
            break;
        }
        for (size_t i = 0; i < polled.size(); i++) {
            if (!polled[i].revents)
                continue;
            Worker& worker = *owners[i];
            char buffer[65536];
            const ssize_t got = read(worker.output, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                WorkerAnswer& answer = answers[worker.request];
                answer.status = stop_worker(worker);
                worker.request = NO_REQUEST;
                answered++;
                if (progress)
                    progress(answered);
                continue;
            }
            worker.pending.append(buffer, (size_t)got);
            const size_t end = worker.pending.find('\n');
            if (end == std::string::npos)
                continue;
            WorkerAnswer& answer = answers[worker.request];
            answer.answered = true;
            answer.line = worker.pending.substr(0, end);
            // One request at a time: nothing may follow the answer.
            worker.pending.clear();
            worker.request = NO_REQUEST;
            answered++;
            if (progress)
                progress(answered);
        }
    }
    for (Worker& worker : workers)
        stop_worker(worker);
    sigaction(SIGPIPE, &previous, nullptr);
    return ok;
}

std::string current_program_path() {
    std::error_code failed;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::string() : path.string();
}

} // namespace kestrel

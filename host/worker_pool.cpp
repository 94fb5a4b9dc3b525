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
#include <chrono>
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
    std::string pending;                           // bytes of an answer not yet ended by a newline
    bool answered = false;                         // has answered a request
    std::chrono::steady_clock::time_point started; // when it took its request
};

// The exit status of a process whose program could not be run, where posix_spawn reports
// that from the child rather than to its caller.
constexpr int EXIT_CANNOT_RUN = 127;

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
    // A process group of its own, so that a worker out of time is ended with its children.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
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
                     unsigned jobs, unsigned timeout_seconds, std::vector<WorkerAnswer>& answers,
                     std::string& error, const std::function<void(size_t answered)>& progress) {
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
            worker.started = std::chrono::steady_clock::now();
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
        // Wait for an answer, or until the first worker's time is up.
        int wait_ms = -1;
        if (timeout_seconds) {
            const auto now = std::chrono::steady_clock::now();
            for (Worker* worker : owners) {
                const auto left = worker->started + std::chrono::seconds(timeout_seconds) - now;
                const long long ms = std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
                if (wait_ms < 0 || ms < wait_ms)
                    wait_ms = (int)std::min<long long>(ms + 1, INT32_MAX);
            }
        }
        const int ready = poll(polled.data(), polled.size(), wait_ms);
        if (ready == 0) {
            // A worker out of time is ended with whatever it started (its process group) and
            // replaced; its request gets no answer.
            const auto now = std::chrono::steady_clock::now();
            for (Worker* worker : owners) {
                if (now - worker->started < std::chrono::seconds(timeout_seconds))
                    continue;
                kill(-worker->pid, SIGKILL);
                WorkerAnswer& answer = answers[worker->request];
                answer.timed_out = true;
                answer.status = stop_worker(*worker);
                worker->request = NO_REQUEST;
                answered++;
                if (progress)
                    progress(answered);
            }
            continue;
        }
        if (ready < 0) {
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
                const bool fresh = !worker.answered;
                WorkerAnswer& answer = answers[worker.request];
                answer.status = stop_worker(worker);
                if (fresh && WIFEXITED(answer.status) && WEXITSTATUS(answer.status) == EXIT_CANNOT_RUN) {
                    error = "cannot start " + argv[0];
                    ok = false;
                    break;
                }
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
            answer.answered = worker.answered = true;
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

// The child process on Linux: a fork, its fault handler on SIGSEGV and SIGBUS,
// its verdict through a pipe, and SIGKILL past the time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "child_report.h"

namespace kivo::check {

namespace {

constexpr size_t kAltStackBytes = 64 * 1024;
constexpr auto kPollSlice = std::chrono::milliseconds(2);

int gReportFd = -1;
// Static, so the fault handler still has a stack to run on when the fault is the ordinary stack
// overflowing.
alignas(16) char gAltStack[kAltStackBytes];

const char* access_word(const void* context) {
#if defined(__x86_64__)
    // Bit 1 of the page-fault error code is set for a write.
    const auto* uc = static_cast<const ucontext_t*>(context);
    // An error code of 6 has bit 1 set (6 & 2 = 2) and gives "wrote"; 4 gives "read".
    return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? "wrote" : "read";
#else
    (void)context;
    return "touched";
#endif
}

// Ends the process itself, since returning would run the faulting instruction again. _exit skips
// exit handlers and stdio flushing, which may not run inside a signal handler.
void on_fault(int signal, siginfo_t* info, void* context) {
    child::SignalText text;
    text.add("fault ");
    child::describe_fault(text, access_word(context), reinterpret_cast<uintptr_t>(info->si_addr),
                          signal == SIGBUS ? "bus error" : "segmentation fault");
    text.send(gReportFd);
    _exit(child::kFaultExitCode);
}

void install_fault_handler(int fd) {
    // Set before the handlers go in, so a fault can't be reported to descriptor -1.
    gReportFd = fd;
    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof gAltStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

[[noreturn]] void run_child(int fd, const std::function<CheckResult(ChildChannel&)>& body) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    install_fault_handler(fd);
    child::send_verdict(fd, body);
    _exit(0);
}

}  // namespace

// A pipe may take only part of the text, so this goes on from `done` until all is written. An
// interrupted write is retried; after another error the rest is dropped.
void child::write_report(intptr_t channel, const char* text, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(int(channel), text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// A fork carries the whole program along: nothing to say to a child, none to serve.
void entering_check(const char*, const CheckContext&) {}
void serve_if_child() {}

CheckResult run_in_child(std::chrono::milliseconds limit, const std::function<CheckResult(ChildChannel&)>& body) {
    int fds[2];
    // Close-on-exec keeps a program the child executes from holding the write end open, which
    // would delay the end of file the parent waits for.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return fail(std::string("cannot start a child process: ") + std::strerror(errno));
    }
    if (pid == 0) {
        close(fds[0]);
        run_child(fds[1], body);
    }
    // While the parent held its own write end, read could not report end of file, and every run
    // would last until the limit.
    close(fds[1]);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    child::Ending ending;
    for (;;) {
        // Rounds down to whole milliseconds: with 0.4 ms left the count is 0 and the wait is over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ending.timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child closed its end: it has exited, or is about to
        text.append(chunk, size_t(n));
    }
    close(fds[0]);

    int status = 0;
    bool reaped = false;
    // A closed pipe does not prove an exit, so the wait for it stays under the same deadline.
    while (!ending.timed_out) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) ending.timed_out = true;
        else usleep(useconds_t(std::chrono::duration_cast<std::chrono::microseconds>(kPollSlice).count()));
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // A child that exits just before the kill still has an exit status, but counts as exited only
    // if the loop above reaped it.
    ending.exited = reaped && WIFEXITED(status);
    ending.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    if (WIFSIGNALED(status)) ending.crash = strsignal(WTERMSIG(status));
    else if (!reaped) ending.exited = false;
    return child::verdict(text, ending, limit);
}

}  // namespace kivo::check

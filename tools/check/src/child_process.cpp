#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

namespace kivo::check {

namespace {

constexpr int kFaultExitCode = 86;
constexpr size_t kMaxRegions = 16;
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr auto kPollSlice = std::chrono::milliseconds(2);

// The fault handler can only look at plain memory, so the regions it names and
// the pipe it reports through are process globals; they are set only in the
// child, which runs one check on one thread.
struct Region {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    const char* what = nullptr;
    size_t element_size = 1;
    bool used = false;
};
Region gRegions[kMaxRegions];
int gReportFd = -1;
size_t gPageSize = 4096;
alignas(16) char gAltStack[kAltStackBytes];

// Builds a message inside the handler without allocating or locking.
class SignalText {
public:
    SignalText& add(const char* text) {
        while (*text != '\0' && length_ + 1 < sizeof buffer_) buffer_[length_++] = *text++;
        return *this;
    }
    SignalText& number(uintptr_t value) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && length_ + 1 < sizeof buffer_) buffer_[length_++] = digits[--n];
        return *this;
    }
    SignalText& hex(uintptr_t value) {
        add("0x");
        char digits[20];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % 16];
            value /= 16;
        } while (value != 0);
        while (n > 0 && length_ + 1 < sizeof buffer_) buffer_[length_++] = digits[--n];
        return *this;
    }
    void send(int fd) {
        buffer_[length_++] = '\n';
        size_t done = 0;
        while (done < length_) {
            const ssize_t n = write(fd, buffer_ + done, length_ - done);
            if (n <= 0) return;
            done += size_t(n);
        }
    }

private:
    char buffer_[512];
    size_t length_ = 0;
};

const char* access_word(const void* context) {
#if defined(__x86_64__)
    // Bit 1 of the page-fault error code is set for a write.
    const auto* uc = static_cast<const ucontext_t*>(context);
    return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? "wrote" : "read";
#else
    (void)context;
    return "touched";
#endif
}

void describe_fault(SignalText& text, int signal, uintptr_t address, const void* context) {
    const char* access = access_word(context);
    for (const Region& r : gRegions) {
        if (!r.used) continue;
        const uintptr_t first_page = r.begin / gPageSize * gPageSize;
        const size_t count = (r.end - r.begin) / r.element_size;
        const bool bytes = r.element_size == 1;
        auto place = [&] {
            text.add(access).add(" ");
            if (bytes) text.add("byte ").number(address - r.begin).add(" of the ").add(r.what);
            else text.add(r.what).add("[").number((address - r.begin) / r.element_size).add("]");
        };
        if (address >= r.begin && address < r.end) {
            place();
            text.add(", which the host gave read-only");
            return;
        }
        if (address >= r.end && address < r.end + gPageSize) {
            place();
            text.add(", past its end (it has ").number(count).add(bytes ? " bytes)" : ")");
            return;
        }
        if (address < first_page && address + gPageSize >= first_page) {
            text.add(access).add(" ").add(bytes ? "before the start of the " : "before the start of ").add(r.what);
            return;
        }
    }
    text.add(signal == SIGBUS ? "bus error" : "segmentation fault").add(" at address ").hex(address);
}

void on_fault(int signal, siginfo_t* info, void* context) {
    SignalText text;
    text.add("fault ");
    describe_fault(text, signal, reinterpret_cast<uintptr_t>(info->si_addr), context);
    text.send(gReportFd);
    _exit(kFaultExitCode);
}

void install_fault_handler(int fd) {
    gReportFd = fd;
    gPageSize = size_t(sysconf(_SC_PAGESIZE));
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

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

void send_line(int fd, const std::string& tag, const std::string& text) {
    const std::string line = tag + ' ' + one_line(text) + '\n';
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

[[noreturn]] void run_child(int fd, const std::function<CheckResult(ChildChannel&)>& body) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    install_fault_handler(fd);
    CheckResult result;
    try {
        ChildChannel channel(fd);
        result = body(channel);
    } catch (const std::exception& e) {
        result = fail(e.what());
    } catch (...) {
        result = fail("the check could not run: unknown exception");
    }
    if (!result.payload.empty()) send_line(fd, "payload", result.payload);
    if (!result.rule.empty()) send_line(fd, "rule", result.rule);
    send_line(fd, std::string("result ") + status_name(result.status), result.detail);
    _exit(0);
}

std::string seconds_text(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g s", double(limit.count()) / 1000.0);
    return text;
}

struct ChildReport {
    std::string last_step;
    std::string fault;
    std::string payload;
    std::string rule;
    bool has_result = false;
    CheckResult result;
};

ChildReport parse_report(const std::string& text) {
    ChildReport report;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line cut off by a crash
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        auto rest_after = [&](std::string_view tag) { return std::string(line.substr(tag.size())); };
        if (line.starts_with("step ")) report.last_step = rest_after("step ");
        else if (line.starts_with("fault ")) report.fault = rest_after("fault ");
        else if (line.starts_with("payload ")) report.payload = rest_after("payload ");
        else if (line.starts_with("rule ")) report.rule = rest_after("rule ");
        else if (line.starts_with("result ")) {
            const std::string_view rest = line.substr(7);
            const size_t space = rest.find(' ');
            const std::string_view status = rest.substr(0, space);
            report.has_result = true;
            report.result.detail = space == std::string_view::npos ? "" : std::string(rest.substr(space + 1));
            report.result.status = status == "pass"   ? Status::pass
                                   : status == "warn" ? Status::warn
                                   : status == "skip" ? Status::skip
                                                      : Status::fail;
        }
    }
    return report;
}

std::string during(const ChildReport& report) {
    return report.last_step.empty() ? std::string() : " (during " + report.last_step + ")";
}

}  // namespace

const char* status_name(Status status) {
    switch (status) {
        case Status::pass: return "pass";
        case Status::warn: return "warn";
        case Status::fail: return "fail";
        case Status::skip: return "skip";
    }
    return "fail";
}

CheckResult pass(std::string detail) { return {Status::pass, std::move(detail), {}, {}}; }
CheckResult warn(std::string detail) { return {Status::warn, std::move(detail), {}, {}}; }
CheckResult fail(std::string detail) { return {Status::fail, std::move(detail), {}, {}}; }
CheckResult skip(std::string detail) { return {Status::skip, std::move(detail), {}, {}}; }
CheckResult broke(const char* rule, std::string detail) { return {Status::fail, std::move(detail), {}, rule}; }

void ChildChannel::step(const std::string& what) const { send_line(fd_, "step", what); }

WatchedRegion::WatchedRegion(const void* begin, size_t bytes, const char* what, size_t element_size) {
    for (size_t i = 0; i < kMaxRegions; ++i) {
        if (gRegions[i].used) continue;
        const auto start = reinterpret_cast<uintptr_t>(begin);
        gRegions[i] = Region{start, start + bytes, what, element_size == 0 ? 1 : element_size, true};
        slot_ = int(i);
        return;
    }
}

WatchedRegion::~WatchedRegion() {
    if (slot_ >= 0) gRegions[slot_].used = false;
}

CheckResult run_in_child(std::chrono::milliseconds limit, const std::function<CheckResult(ChildChannel&)>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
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
    close(fds[1]);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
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
    while (!timed_out) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) timed_out = true;
        else usleep(useconds_t(std::chrono::duration_cast<std::chrono::microseconds>(kPollSlice).count()));
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }

    const ChildReport report = parse_report(text);
    if (report.has_result && reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        CheckResult result = report.result;
        result.payload = report.payload;
        result.rule = report.rule;
        return result;
    }
    if (!report.fault.empty()) return fail(report.fault + during(report));
    if (timed_out) return fail("no answer within " + seconds_text(limit) + during(report) + ": a hang, the child was killed");
    if (WIFSIGNALED(status)) return fail(std::string("crashed with ") + strsignal(WTERMSIG(status)) + during(report));
    if (WIFEXITED(status))
        return fail("the plug-in ended the process with exit status " + std::to_string(WEXITSTATUS(status)) + during(report));
    return fail("the child ended without a verdict" + during(report));
}

}  // namespace kivo::check

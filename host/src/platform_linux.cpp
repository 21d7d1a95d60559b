// The platform seam on Linux: dlopen, sealed memfd copies, stat's owner and
// mode, mmap and mprotect, forked children watched through a pipe.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kivo/platform.h"
#include "kivo/plugin_search.h"

extern "C" char* program_invocation_short_name;

namespace kivo::host::platform {

namespace fs = std::filesystem;

namespace {

// memfd_create takes names of up to 249 bytes.
constexpr size_t kMemfdNameMost = 249;

// An open file descriptor, closed when it goes out of scope unless released.
struct Descriptor {
    int fd;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

void copy_contents(int from, int to, const fs::path& library) {
    constexpr size_t kChunk = size_t(1) << 20;
    for (;;) {
        const ssize_t sent = ::sendfile(to, from, nullptr, kChunk);
        if (sent > 0) continue;
        if (sent == 0) return;
        if (errno == EINTR) continue;
        throw LoadError("cannot make a private copy of " + library.string() + ": " + std::strerror(errno));
    }
}

std::string doubt_of(const struct stat& info) {
    const bool sticky_folder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & S_IWOTH) != 0 && !sticky_folder) return "is writable by every user";
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return "belongs to user " + std::to_string(info.st_uid) + ", who is neither you nor root";
    return {};
}

std::string unexaminable() { return "cannot be examined (" + std::string(std::strerror(errno)) + ")"; }

int protection_of(PageAccess access) {
    switch (access) {
        case PageAccess::none: return PROT_NONE;
        case PageAccess::read: return PROT_READ;
        case PageAccess::read_write: return PROT_READ | PROT_WRITE;
    }
    return PROT_NONE;
}

constexpr auto kPollSlice = std::chrono::milliseconds(2);

// What on_memory_fault was told, for the signal handler: plain globals.
FaultHandler gFaultHandler = nullptr;
int gFaultExitCode = 1;
constexpr size_t kAltStackBytes = 64 * 1024;
alignas(16) char gAltStack[kAltStackBytes];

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

void on_fault(int signal, siginfo_t* info, void* context) {
    gFaultHandler(access_word(context), reinterpret_cast<uintptr_t>(info->si_addr),
                  signal == SIGBUS ? "bus error" : "segmentation fault");
    _exit(gFaultExitCode);
}

}  // namespace

void* load_library(const fs::path& file, std::string& error) {
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : "unknown loader error";
    }
    return handle;
}

void* find_symbol(void* library, const char* name) {
    dlerror();
    return dlsym(library, name);
}

void unload_library(void* library) noexcept { dlclose(library); }

bool library_still_loaded(const fs::path& file) {
    void* still = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (still != nullptr) dlclose(still);
    return still != nullptr;
}

PrivateCopy make_private_copy(const fs::path& library) {
    Descriptor file(::open(library.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENOENT) throw LoadError("no plug-in file at " + library.string());
        throw LoadError("cannot open plug-in " + library.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw LoadError(library.string() + " is not a loadable plug-in: not a regular file");
    const std::string doubt = doubt_of(info);
    if (!doubt.empty()) throw LoadError("refusing plug-in " + library.string() + ": it " + doubt);

    // The copy's name shows in /proc/<pid>/maps, so a reader of a crash report sees which plug-in it is.
    const std::string name = ("kivo:" + library.filename().string()).substr(0, kMemfdNameMost);
    Descriptor copy(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.fd < 0) throw LoadError("cannot make a private copy of " + library.string() + ": " + std::strerror(errno));
    copy_contents(file.fd, copy.fd, library);
    // Sealed, nothing in this process can change the copy once it is checked and loaded; an
    // older kernel without seals still loads it.
    ::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // The loader knows the copy by its name, /proc/self/fd/N: while it is loaded, no other
    // copy may take the number N, or the loader would hand back this one; so the descriptor
    // stays open until the copy is discarded.
    return {"/proc/self/fd/" + std::to_string(copy.fd), copy.release()};
}

void PrivateCopy::discard() noexcept {
    if (token_ >= 0) ::close(int(std::exchange(token_, -1)));
}

std::string library_file_name(const std::string& plugin) { return "lib" + plugin + ".so"; }

bool is_library_file_name(const fs::path& file) {
    return file.extension() == ".so" && file.filename().string().rfind("lib", 0) == 0;
}

std::string plugin_name_of(const fs::path& library) {
    std::string stem = library.stem().string();
    if (is_library_file_name(library)) stem.erase(0, 3);
    return stem;
}

char path_list_separator() { return ':'; }

fs::path running_program() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : program;
}

fs::path module_file(const void* address) {
    Dl_info where{};
    if (dladdr(address, &where) == 0 || where.dli_fname == nullptr || *where.dli_fname == '\0') return {};
    // The loader names the module as it was opened, which may be a link (a module linked into a host's
    // plug-in folder); its own files lie beside the target.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(where.dli_fname, ec);
    return ec ? fs::path(where.dli_fname) : resolved;
}

std::string program_name() { return program_invocation_short_name; }

std::vector<fs::path> system_plugin_folders() { return {}; }

std::string ownership_doubt(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return unexaminable();
    return doubt_of(info);
}

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* map_pages(size_t bytes) {
    void* mapping = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
}

bool set_page_access(void* start, size_t bytes, PageAccess access) {
    return bytes == 0 || mprotect(start, bytes, protection_of(access)) == 0;
}

void unmap_pages(void* start, size_t bytes) noexcept { munmap(start, bytes); }

ChildEnding run_child(const ChildTask& task, std::chrono::milliseconds limit) {
    ChildEnding ending;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ending.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return ending;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        ending.error = std::string("cannot start a child process: ") + std::strerror(errno);
        return ending;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        task.body(fds[1]);
        _exit(0);
    }
    close(fds[1]);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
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
        ending.report.append(chunk, size_t(n));
    }
    close(fds[0]);

    int status = 0;
    bool reaped = false;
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
    ending.exited = reaped && WIFEXITED(status);
    ending.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    if (WIFSIGNALED(status)) ending.crash = strsignal(WTERMSIG(status));
    return ending;
}

// A fork carries the whole program along: no child is started again.
ChildRequest child_request() { return {}; }

void write_channel(intptr_t channel, const char* text, size_t length) noexcept {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(int(channel), text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

void on_memory_fault(FaultHandler handler, int exit_code) {
    gFaultHandler = handler;
    gFaultExitCode = exit_code;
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

int processor_count() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

double load_average() {
    double loads[1];
    return getloadavg(loads, 1) == 1 ? loads[0] : -1.0;
}

}  // namespace kivo::host::platform

// The platform seam on Windows: LoadLibraryExW, private copies in a
// per-process temporary folder, the trust rule read from a file's access
// list, VirtualAlloc and VirtualProtect, children started again from the
// program's file and held in a job object.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <utility>

#include "kivo/platform.h"
#include "kivo/plugin_search.h"

namespace kivo::host::platform {

namespace fs = std::filesystem;

namespace {

// What the system says of an error code, on one line.
std::string system_message(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

// An open handle, closed when it goes out of scope.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
};

// The folder of this process's private copies, made on first use and removed
// with whatever is left in it when the process ends.
class CopyFolder {
public:
    const fs::path& path() {
        std::call_once(made_, [this] {
            wchar_t temp[MAX_PATH + 1];
            const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
            path_ = fs::path(std::wstring(temp, length)) / ("kivo-viz-" + std::to_string(GetCurrentProcessId()));
            std::error_code ec;
            fs::remove_all(path_, ec);
            fs::create_directories(path_, ec);
            if (ec) throw LoadError("cannot make the folder for private copies, " + path_.string() + ": " + ec.message());
            std::atexit([] {
                std::error_code ignored;
                fs::remove_all(folder().path_, ignored);
            });
        });
        return path_;
    }
    static CopyFolder& folder() {
        static CopyFolder instance;
        return instance;
    }

private:
    std::once_flag made_;
    fs::path path_;
};

std::atomic<unsigned> gCopies{0};

// Writing, making files or folders in, deleting, or changing who may.
constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD |
                                 DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

PSID current_user(std::vector<BYTE>& storage) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    storage.resize(size);
    const BOOL ok = GetTokenInformation(token, TokenUser, storage.data(), size, &size);
    CloseHandle(token);
    return ok ? reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid : nullptr;
}

std::string account_name(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        return fs::path(std::wstring(domain, domain_size) + (domain_size ? L"\\" : L"") + std::wstring(name, name_size)).string();
    LPSTR text = nullptr;
    std::string printed = ConvertSidToStringSidA(sid, &text) ? text : "an unknown account";
    LocalFree(text);
    return printed;
}

// The account Windows installs its own files as, which has no well-known SID type.
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool is_trusted_installer(PSID sid) {
    LPSTR text = nullptr;
    const bool is = ConvertSidToStringSidA(sid, &text) && std::strcmp(text, kTrustedInstaller) == 0;
    LocalFree(text);
    return is;
}

// The trust rule over an owner and an access list: you, the system, the
// administrators and Windows' installer may change a plug-in; anyone else
// who may is a doubt.
std::string doubt_of(PSID owner, PACL acl) {
    if (acl == nullptr) return "has no access list: every user may change it";
    std::vector<BYTE> storage;
    const PSID me = current_user(storage);
    auto trusted = [&](PSID sid) {
        return (me != nullptr && EqualSid(sid, me)) || is_well_known(sid, WinLocalSystemSid) ||
               is_well_known(sid, WinBuiltinAdministratorsSid) || is_well_known(sid, WinCreatorOwnerSid) ||
               is_trusted_installer(sid);
    };
    if (owner != nullptr && !trusted(owner)) return "belongs to " + account_name(owner) + ", who is neither you nor an administrator";
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(acl, i, &entry)) continue;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kChanges) != 0 && !trusted(sid)) return "can be changed by " + account_name(sid);
    }
    return {};
}

std::string doubt_of_handle(HANDLE file) {
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                         nullptr, &acl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return "cannot be examined (" + system_message(status) + ")";
    std::string doubt = doubt_of(owner, acl);
    LocalFree(descriptor);
    return doubt;
}

void copy_contents(HANDLE from, HANDLE to, const fs::path& library) {
    char buffer[1 << 16];
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr))
            throw LoadError("cannot read plug-in " + library.string() + ": " + system_message(GetLastError()));
        if (got == 0) return;
        if (!WriteFile(to, buffer, got, &put, nullptr) || put != got)
            throw LoadError("cannot make a private copy of " + library.string() + ": " + system_message(GetLastError()));
    }
}

// Both files read from their starts: the same bytes.
bool same_contents(HANDLE a, HANDLE b) {
    if (SetFilePointer(a, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        SetFilePointer(b, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    constexpr DWORD kChunk = 1 << 16;
    std::vector<char> first(kChunk), second(kChunk);
    for (;;) {
        DWORD got_a = 0, got_b = 0;
        if (!ReadFile(a, first.data(), kChunk, &got_a, nullptr) || !ReadFile(b, second.data(), kChunk, &got_b, nullptr)) return false;
        if (got_a != got_b || std::memcmp(first.data(), second.data(), got_a) != 0) return false;
        if (got_a == 0) return true;
    }
}

// Where a child started again finds its channel and request: "CHANNEL:REQUEST".
constexpr const wchar_t* kChildVariable = L"KIVO_CHECK_CHILD";
constexpr int kChildStartAttempts = 3;
constexpr DWORD kChildStartPauseMs = 100;
constexpr DWORD kPollMs = 2;

std::wstring wide_of(const std::string& utf8) {
    if (utf8.empty()) return {};
    std::wstring wide(size_t(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), int(wide.size()));
    return wide;
}

std::string utf8_of(const std::wstring& wide) {
    if (wide.empty()) return {};
    std::string utf8(size_t(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), int(utf8.size()), nullptr, nullptr);
    return utf8;
}

std::string crash_name(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "an access violation";
        case EXCEPTION_STACK_OVERFLOW: return "a stack overflow";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "an integer division by zero";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "an illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION: return "a privileged instruction";
        case EXCEPTION_BREAKPOINT: return "a breakpoint";
        case 0xC0000409: return "a stack buffer overrun";  // STATUS_STACK_BUFFER_OVERRUN, also abort()'s fast fail
        default: break;
    }
    char text[48];
    std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// Whatever the pipe holds now, appended to `text`.
void drain(HANDLE pipe, std::string& text) {
    DWORD waiting = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, chunk, waiting < sizeof chunk ? waiting : DWORD(sizeof chunk), &got, nullptr) || got == 0) return;
        text.append(chunk, got);
    }
}

// What on_memory_fault was told, for the exception handler.
FaultHandler gFaultHandler = nullptr;
int gFaultExitCode = 1;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION && record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    const ULONG_PTR kind = record->NumberParameters >= 2 ? record->ExceptionInformation[0] : 0;
    const uintptr_t address = record->NumberParameters >= 2 ? uintptr_t(record->ExceptionInformation[1]) : 0;
    gFaultHandler(kind == 1 ? "wrote" : kind == 8 ? "ran" : "read", address, "access violation");
    ExitProcess(UINT(gFaultExitCode));
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD protection_of(PageAccess access) {
    switch (access) {
        case PageAccess::none: return PAGE_NOACCESS;
        case PageAccess::read: return PAGE_READONLY;
        case PageAccess::read_write: return PAGE_READWRITE;
    }
    return PAGE_NOACCESS;
}

}  // namespace

void* load_library(const fs::path& file, std::string& error) {
    // An absolute path, so the loader looks for nothing on its own search path
    // and the DLL's own dependencies are looked for beside it.
    const fs::path absolute = fs::absolute(file);
    HMODULE module = LoadLibraryExW(absolute.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) error = system_message(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) noexcept { FreeLibrary(static_cast<HMODULE>(library)); }

bool library_still_loaded(const fs::path& file) {
    return GetModuleHandleW(fs::absolute(file).wstring().c_str()) != nullptr;
}

PrivateCopy make_private_copy(const fs::path& library) {
    // Others may read the file meanwhile, but no one may write it between the check and the copy.
    Handle file(CreateFileW(library.wstring().c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) throw LoadError("no plug-in file at " + library.string());
        throw LoadError("cannot open plug-in " + library.string() + ": " + system_message(code));
    }
    if (GetFileType(file.h) != FILE_TYPE_DISK) throw LoadError(library.string() + " is not a loadable plug-in: not a regular file");
    const std::string doubt = doubt_of_handle(file.h);
    if (!doubt.empty()) throw LoadError("refusing plug-in " + library.string() + ": it " + doubt);

    const fs::path folder = CopyFolder::folder().path() / std::to_string(++gCopies);
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec)
        throw LoadError("cannot make a private copy of " + library.string() + ": cannot make " + folder.string() + ": " +
                        ec.message());
    // The copy keeps the file name, so a module list or a crash report names the plug-in. From
    // here on a failure removes what was made.
    PrivateCopy copy(folder / library.filename(), -1);
    const std::wstring name = copy.loadable().wstring();
    auto cannot_copy = [&] {
        return LoadError("cannot make a private copy of " + library.string() + ": " + system_message(GetLastError()));
    };
    {
        Handle out(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (out.h == INVALID_HANDLE_VALUE) throw cannot_copy();
        copy_contents(file.h, out.h, library);
    }
    // Held open read-only, sharing only reading, the copy can be neither written nor replaced
    // until it is discarded; the loader opens it for reading beside this handle. Someone who
    // wrote it in the moment between closing and reopening is caught by the comparison.
    HANDLE held = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) throw cannot_copy();
    copy.token_ = reinterpret_cast<intptr_t>(held);
    if (!same_contents(file.h, held))
        throw LoadError("cannot make a private copy of " + library.string() + ": the copy was changed while it was made");
    return copy;
}

void PrivateCopy::discard() noexcept {
    if (token_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(token_, -1)));
    if (loadable_.empty()) return;
    std::error_code ec;
    fs::remove(loadable_, ec);
    fs::remove(loadable_.parent_path(), ec);
    loadable_.clear();
}

std::string library_file_name(const std::string& plugin) { return plugin + ".dll"; }

bool is_library_file_name(const fs::path& file) {
    std::wstring extension = file.extension().wstring();
    for (wchar_t& c : extension) c = wchar_t(std::towlower(c));
    return extension == L".dll";
}

// A DLL is named as its plug-in.
std::string plugin_name_of(const fs::path& library) { return library.stem().string(); }

char path_list_separator() { return ';'; }

namespace {

// A module's file; null is the program's.
fs::path file_of_module(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), DWORD(name.size()));
        if (length == 0) return {};
        if (length < name.size()) return fs::path(name.substr(0, length));
        name.resize(name.size() * 2);
    }
}

}  // namespace

fs::path running_program() { return file_of_module(nullptr); }

fs::path module_file(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return {};
    const fs::path file = file_of_module(module);
    if (file.empty()) return {};
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(file, ec);
    return ec ? file : resolved;
}

std::string program_name() { return running_program().stem().string(); }

std::vector<fs::path> system_plugin_folders() {
    const wchar_t* program_files = _wgetenv(L"ProgramFiles");
    if (program_files == nullptr || *program_files == L'\0') return {};
    return {fs::path(program_files) / "kivo-viz" / "plugins"};
}

std::string ownership_doubt(const fs::path& path) {
    // Opened for its security information only; a folder needs the backup flag to be opened at all.
    Handle file(CreateFileW(path.wstring().c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return "cannot be examined (" + system_message(GetLastError()) + ")";
    return doubt_of_handle(file.h);
}

size_t page_size() {
    static const size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return size_t(info.dwPageSize);
    }();
    return size;
}

void* map_pages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS); }

bool set_page_access(void* start, size_t bytes, PageAccess access) {
    DWORD old = 0;
    return bytes == 0 || VirtualProtect(start, bytes, protection_of(access), &old) != 0;
}

void unmap_pages(void* start, size_t bytes) noexcept {
    (void)bytes;
    VirtualFree(start, 0, MEM_RELEASE);
}

ChildEnding run_child(const ChildTask& task, std::chrono::milliseconds limit) {
    ChildEnding ending;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        ending.error = "cannot make a pipe: error " + std::to_string(GetLastError());
        return ending;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE errors = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &errors, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);

    const std::wstring request = std::to_wstring(reinterpret_cast<uintptr_t>(write_end)) + L':' + wide_of(task.request);
    SetEnvironmentVariableW(kChildVariable, request.c_str());
    const std::wstring program = running_program().wstring();
    // The parent's own command line, so the child parses the same options on its way to the request.
    std::wstring command = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = errors;
    startup.hStdError = errors;
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    // A busy machine now and then fails a start outright (seen under Wine as ERROR_INTERNAL_ERROR),
    // so a start is tried a few times before the check gives up on it.
    BOOL started = FALSE;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < kChildStartAttempts && !started; ++attempt) {
        if (attempt > 0) Sleep(kChildStartPauseMs);
        started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &process);
        start_error = started ? 0 : GetLastError();
    }
    SetEnvironmentVariableW(kChildVariable, nullptr);
    CloseHandle(write_end);
    if (errors != nullptr) CloseHandle(errors);
    if (!started) {
        CloseHandle(read_end);
        ending.error = "cannot start a child process: error " + std::to_string(start_error);
        return ending;
    }
    // Everything the child starts ends with it.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr) {
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        AssignProcessToJobObject(job, process.hProcess);
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const size_t had = ending.report.size();
        drain(read_end, ending.report);
        if (ending.report.size() != had) continue;
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            // Whatever is still in the pipe was written before the end.
            drain(read_end, ending.report);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ending.timed_out = true;
            break;
        }
        WaitForSingleObject(process.hProcess, kPollMs);
    }
    CloseHandle(read_end);
    if (ending.timed_out) {
        if (job != nullptr) TerminateJobObject(job, 1);
        else TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (job != nullptr) CloseHandle(job);
    // An exit code with the top bits of an exception status is a crash.
    if (!ending.timed_out && (code & 0xF0000000u) == 0xC0000000u) {
        ending.crash = crash_name(code);
    } else if (!ending.timed_out) {
        ending.exited = true;
        ending.exit_code = int(code);
    }
    return ending;
}

ChildRequest child_request() {
    const wchar_t* value = _wgetenv(kChildVariable);
    if (value == nullptr || *value == L'\0') return {};
    const std::wstring text = value;
    const size_t colon = text.find(L':');
    ChildRequest asked;
    asked.request = utf8_of(colon == std::wstring::npos ? text : text.substr(colon + 1));
    if (colon != std::wstring::npos) asked.channel = intptr_t(std::wcstoull(text.c_str(), nullptr, 10));
    // The plug-in's own output goes where the parent's errors go, away from the report.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    return asked;
}

void write_channel(intptr_t channel, const char* text, size_t length) noexcept {
    size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(channel), text + done, DWORD(length - done), &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

void on_memory_fault(FaultHandler handler, int exit_code) {
    gFaultHandler = handler;
    gFaultExitCode = exit_code;
    AddVectoredExceptionHandler(1, on_exception);
}

int processor_count() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}

double load_average() { return -1.0; }

}  // namespace kivo::host::platform

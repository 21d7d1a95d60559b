// The child process on Windows, which cannot fork: the program starts itself
// again, told through its environment which part of which check to run on
// which library; the child runs the checks up to that part (the parts before
// it stand in as passes without running), runs its body, sends the verdict
// through an inherited pipe and ends. A job object holds the child, so the
// time limit ends it with anything it started; a vectored exception handler
// names the memory of an access violation.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_report.h"
#include "contract_checks.h"

namespace kivo::check {

namespace {

constexpr const wchar_t* kChildVariable = L"KIVO_CHECK_CHILD";
constexpr DWORD kPollMs = 2;

// What the parent knows while a check runs, and in a child what it was asked for.
struct Part {
    std::string check;
    CheckContext context;
    int calls = 0;        // run_in_child calls so far in this check
    int target = 0;       // in a child: the call whose body it runs; 0 in the parent
    HANDLE channel = nullptr;
};
Part gPart;


// Wide text throughout, so a library path in any script reaches the child whole.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring describe_request(const Part& part, int call, HANDLE channel) {
    const CheckContext& c = part.context;
    const wchar_t separator = L'\x1f';  // in no path or check name
    return wide(part.check) + separator + std::to_wstring(call) + separator +
           std::to_wstring(reinterpret_cast<uintptr_t>(channel)) + separator + c.library.wstring() + separator +
           std::to_wstring(c.fps) + separator + std::to_wstring(c.time_limit.count()) + separator + std::to_wstring(c.seed) +
           separator + std::to_wstring(c.sequences);
}

std::vector<std::wstring> fields_of(const std::wstring& text) {
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (size_t at; (at = text.find(L'\x1f', start)) != std::wstring::npos; start = at + 1) fields.push_back(text.substr(start, at - start));
    fields.push_back(text.substr(start));
    return fields;
}

std::string narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

// The access violation's address and whether it read or wrote, named by the watched regions.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION && record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    const ULONG_PTR kind = record->NumberParameters >= 2 ? record->ExceptionInformation[0] : 0;
    const uintptr_t address = record->NumberParameters >= 2 ? uintptr_t(record->ExceptionInformation[1]) : 0;
    child::SignalText text;
    text.add("fault ");
    child::describe_fault(text, kind == 1 ? "wrote" : kind == 8 ? "ran" : "read", address, "access violation");
    text.send(reinterpret_cast<intptr_t>(gPart.channel));
    ExitProcess(child::kFaultExitCode);
    return EXCEPTION_CONTINUE_SEARCH;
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

std::string last_error_text() { return "error " + std::to_string(GetLastError()); }

}  // namespace

void child::write_report(intptr_t channel, const char* text, size_t length) {
    size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(channel), text + done, DWORD(length - done), &written, nullptr) || written == 0) return;
        done += written;
    }
}

void entering_check(const char* check, const CheckContext& context) {
    gPart.check = check;
    gPart.context = context;
    gPart.calls = 0;
}

void serve_if_child() {
    const wchar_t* request = _wgetenv(kChildVariable);
    if (request == nullptr || *request == L'\0') return;
    const std::vector<std::wstring> f = fields_of(request);
    if (f.size() != 8) {
        std::fprintf(stderr, "kviz check: a child given a malformed KIVO_CHECK_CHILD\n");
        ExitProcess(3);
    }
    const std::string check_name = narrow(f[0]);
    gPart.target = std::stoi(f[1]);
    gPart.channel = reinterpret_cast<HANDLE>(uintptr_t(std::stoull(f[2])));
    const CheckContext context{std::filesystem::path(f[3]), std::stod(f[4]), std::chrono::milliseconds(std::stoll(f[5])),
                               std::stoull(f[6]), int32_t(std::stoi(f[7]))};
    for (const CheckDefinition& check : contract_checks()) {
        if (check_name != check.name) continue;
        entering_check(check.name, context);
        check.run(context);
        break;
    }
    // The part was never reached: the check took another way than in the parent.
    const std::string line = "result fail the child did not reach part " + narrow(f[1]) + " of the check " + check_name + "\n";
    child::write_report(reinterpret_cast<intptr_t>(gPart.channel), line.data(), line.size());
    ExitProcess(0);
}

CheckResult run_in_child(std::chrono::milliseconds limit, const std::function<CheckResult(ChildChannel&)>& body) {
    const int call = ++gPart.calls;
    if (gPart.target != 0) {
        // The child: parts before its own stand in as passes, as they passed in the parent.
        if (call < gPart.target) return pass("");
        // The plug-in's own output goes where the parent's errors go, away from the verdict.
        SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
        AddVectoredExceptionHandler(1, on_exception);
        child::send_verdict(reinterpret_cast<intptr_t>(gPart.channel), body);
        std::fflush(nullptr);
        ExitProcess(0);
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return fail("cannot make a pipe: " + last_error_text());
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE errors = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &errors, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);

    const std::wstring request = describe_request(gPart, call, write_end);
    SetEnvironmentVariableW(kChildVariable, request.c_str());
    wchar_t program[32768];
    GetModuleFileNameW(nullptr, program, 32768);
    // The parent's own command line, so the child parses the same options on its way to the check.
    std::wstring command = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = errors;
    startup.hStdError = errors;
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    const BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                                        &startup, &process);
    SetEnvironmentVariableW(kChildVariable, nullptr);
    CloseHandle(write_end);
    if (errors != nullptr) CloseHandle(errors);
    if (!started) {
        CloseHandle(read_end);
        return fail("cannot start a child process: " + last_error_text());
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
    std::string text;
    child::Ending ending;
    for (;;) {
        DWORD waiting = 0;
        if (PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
            char chunk[4096];
            DWORD got = 0;
            if (ReadFile(read_end, chunk, waiting < sizeof chunk ? waiting : DWORD(sizeof chunk), &got, nullptr) && got > 0)
                text.append(chunk, got);
            continue;
        }
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            // Whatever is still in the pipe was written before the end.
            while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
                char chunk[4096];
                DWORD got = 0;
                if (!ReadFile(read_end, chunk, waiting < sizeof chunk ? waiting : DWORD(sizeof chunk), &got, nullptr) || got == 0) break;
                text.append(chunk, got);
            }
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
    return child::verdict(text, ending, limit);
}

}  // namespace kivo::check

// Running one check in a child process, the same on every system: the
// platform seam starts the child, watches its time and tells how it ended;
// here are the child's report lines, the memory regions its fault handler
// names, the verdict, and on a system that cannot fork, the child's way back
// to the part it was started for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.h"
#include "contract_checks.h"
#include "kivo/platform.h"

namespace kivo::check {

namespace {

namespace platform = host::platform;

constexpr int kFaultExitCode = 86;
constexpr size_t kMaxRegions = 16;
// Between the fields of a request to a child: in no path or check name.
constexpr char kFieldSeparator = '\x1f';

// The fault handler can only look at plain memory, so the regions it names
// are process globals; they are set only in the child, which runs one check
// on one thread.
struct Region {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    const char* what = nullptr;
    size_t element_size = 1;
    bool used = false;
};
Region gRegions[kMaxRegions];

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

void send_line(intptr_t channel, const std::string& tag, const std::string& text) {
    const std::string line = tag + ' ' + one_line(text) + '\n';
    platform::write_channel(channel, line.data(), line.size());
}

// Builds a message inside a fault handler without allocating or locking.
class SignalText {
public:
    SignalText& add(const char* text) {
        while (*text != '\0' && length_ + 1 < sizeof buffer_) buffer_[length_++] = *text++;
        return *this;
    }
    SignalText& number(uintptr_t value) { return digits(value, 10); }
    SignalText& hex(uintptr_t value) { return add("0x").digits(value, 16); }
    void send(intptr_t channel) {
        buffer_[length_++] = '\n';
        platform::write_channel(channel, buffer_, length_);
    }

private:
    SignalText& digits(uintptr_t value, unsigned base) {
        char reversed[24];
        int n = 0;
        do {
            reversed[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        while (n > 0 && length_ + 1 < sizeof buffer_) buffer_[length_++] = reversed[--n];
        return *this;
    }

    char buffer_[512];
    size_t length_ = 0;
};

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

// Names the memory at `address` by the watched regions ("wrote frame buffer
// byte 12, past its end ..."), or gives `otherwise` and the address.
void describe_fault(SignalText& text, const char* access, uintptr_t address, const char* otherwise) {
    const uintptr_t page = uintptr_t(host::platform::page_size());
    for (const Region& r : gRegions) {
        if (!r.used) continue;
        const uintptr_t first_page = r.begin / page * page;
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
        if (address >= r.end && address < r.end + page) {
            place();
            text.add(", past its end (it has ").number(count).add(bytes ? " bytes)" : ")");
            return;
        }
        if (address < first_page && address + page >= first_page) {
            text.add(access).add(" ").add(bytes ? "before the start of the " : "before the start of ").add(r.what);
            return;
        }
    }
    text.add(otherwise).add(" at address ").hex(address);
}

// Where the child's fault handler reports.
intptr_t gFaultChannel = -1;

void report_fault(const char* access, uintptr_t address, const char* fault) {
    SignalText text;
    text.add("fault ");
    describe_fault(text, access, address, fault);
    text.send(gFaultChannel);
}

// The child's part: runs the body under the fault handler, sends its payload, rule and verdict.
void send_verdict(intptr_t channel, const std::function<CheckResult(ChildChannel&)>& body) {
    gFaultChannel = channel;
    platform::on_memory_fault(report_fault, kFaultExitCode);
    CheckResult result;
    try {
        ChildChannel report(channel);
        result = body(report);
    } catch (const std::exception& e) {
        result = fail(e.what());
    } catch (...) {
        result = fail("the check could not run: unknown exception");
    }
    if (!result.payload.empty()) send_line(channel, "payload", result.payload);
    if (!result.rule.empty()) send_line(channel, "rule", result.rule);
    send_line(channel, std::string("result ") + status_name(result.status), result.detail);
}

// The verdict from what the child sent and how it ended.
CheckResult verdict(const platform::ChildEnding& ending, std::chrono::milliseconds limit) {
    if (!ending.error.empty()) return fail(ending.error);
    const ChildReport report = parse_report(ending.report);
    if (report.has_result && !ending.timed_out && ending.exited && ending.exit_code == 0) {
        CheckResult result = report.result;
        result.payload = report.payload;
        result.rule = report.rule;
        return result;
    }
    if (!report.fault.empty()) return fail(report.fault + during(report));
    if (ending.timed_out) return fail("no answer within " + seconds_text(limit) + during(report) + ": a hang, the child was killed");
    if (!ending.crash.empty()) return fail("crashed with " + ending.crash + during(report));
    if (ending.exited)
        return fail("the plug-in ended the process with exit status " + std::to_string(ending.exit_code) + during(report));
    return fail("the child ended without a verdict" + during(report));
}

// What the parent knows while a check runs, and in a child started again what it was asked for.
struct Part {
    std::string check;
    CheckContext context;
    int calls = 0;           // run_in_child calls so far in this check
    int target = 0;          // in a child started again: the call whose body it runs; 0 otherwise
    intptr_t channel = -1;   // and its channel
};
Part gPart;

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Every digit, so the child's budgets are the parent's to the last bit (30000/1001 too).
std::string fps_text(double fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", fps);
    return text;
}

std::string describe_request(const Part& part, int call) {
    const CheckContext& c = part.context;
    const std::string fields[] = {part.check,
                                  std::to_string(call),
                                  utf8_of(c.library),
                                  fps_text(c.fps),
                                  std::to_string(c.time_limit.count()),
                                  std::to_string(c.seed),
                                  std::to_string(c.sequences)};
    std::string request = fields[0];
    for (size_t i = 1; i < std::size(fields); ++i) request += kFieldSeparator + fields[i];
    return request;
}

std::vector<std::string> fields_of(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = text.find(kFieldSeparator, start)) != std::string::npos; start = at + 1)
        fields.push_back(text.substr(start, at - start));
    fields.push_back(text.substr(start));
    return fields;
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

void ChildChannel::step(const std::string& what) const { send_line(channel_, "step", what); }

void entering_check(const char* check, const CheckContext& context) {
    gPart.check = check;
    gPart.context = context;
    gPart.calls = 0;
}

void serve_if_child() {
    const platform::ChildRequest asked = platform::child_request();
    if (asked.request.empty()) return;
    const std::vector<std::string> f = fields_of(asked.request);
    if (f.size() != 7) {
        std::fprintf(stderr, "kviz check: a child given a malformed request\n");
        std::_Exit(3);
    }
    const std::string& check_name = f[0];
    gPart.target = std::stoi(f[1]);
    gPart.channel = asked.channel;
    const CheckContext context{std::filesystem::path(std::u8string(f[2].begin(), f[2].end())), std::stod(f[3]),
                               std::chrono::milliseconds(std::stoll(f[4])), std::stoull(f[5]), int32_t(std::stoi(f[6]))};
    for (const CheckDefinition& check : contract_checks()) {
        if (check_name != check.name) continue;
        entering_check(check.name, context);
        check.run(context);
        break;
    }
    // The part was never reached: the check took another way than in the parent.
    const std::string line = "result fail the child did not reach part " + f[1] + " of the check " + check_name + "\n";
    platform::write_channel(gPart.channel, line.data(), line.size());
    std::_Exit(0);
}

CheckResult run_in_child(std::chrono::milliseconds limit, const std::function<CheckResult(ChildChannel&)>& body) {
    const int call = ++gPart.calls;
    if (gPart.target != 0) {
        // A child started again: parts before its own stand in as passes, as they passed in the parent.
        if (call < gPart.target) return pass("");
        send_verdict(gPart.channel, body);
        std::fflush(nullptr);
        std::_Exit(0);
    }
    platform::ChildTask task;
    task.body = [&](intptr_t channel) { send_verdict(channel, body); };
    task.request = describe_request(gPart, call);
    return verdict(platform::run_child(task, limit), limit);
}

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

}  // namespace kivo::check

#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "child_report.h"
#include "kivo/platform.h"

namespace kivo::check {

namespace child {

namespace {

constexpr size_t kMaxRegions = 16;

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
    write_report(channel, line.data(), line.size());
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

SignalText& SignalText::add(const char* text) {
    while (*text != '\0' && length_ + 1 < sizeof buffer_) buffer_[length_++] = *text++;
    return *this;
}

SignalText& SignalText::number(uintptr_t value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && length_ + 1 < sizeof buffer_) buffer_[length_++] = digits[--n];
    return *this;
}

SignalText& SignalText::hex(uintptr_t value) {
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

void SignalText::send(intptr_t channel) {
    buffer_[length_++] = '\n';
    write_report(channel, buffer_, length_);
}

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

void send_verdict(intptr_t channel, const std::function<CheckResult(ChildChannel&)>& body) {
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

CheckResult verdict(const std::string& text, const Ending& ending, std::chrono::milliseconds limit) {
    const ChildReport report = parse_report(text);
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

}  // namespace child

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

void ChildChannel::step(const std::string& what) const { child::send_line(channel_, "step", what); }

WatchedRegion::WatchedRegion(const void* begin, size_t bytes, const char* what, size_t element_size) {
    for (size_t i = 0; i < child::kMaxRegions; ++i) {
        if (child::gRegions[i].used) continue;
        const auto start = reinterpret_cast<uintptr_t>(begin);
        child::gRegions[i] = child::Region{start, start + bytes, what, element_size == 0 ? 1 : element_size, true};
        slot_ = int(i);
        return;
    }
}

WatchedRegion::~WatchedRegion() {
    if (slot_ >= 0) child::gRegions[slot_].used = false;
}

}  // namespace kivo::check

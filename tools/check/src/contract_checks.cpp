/*
 * Puts a plug-in library through the rules of its contract and returns one verdict for each check
 * in the table at the end. A check hands its work to run_in_child, so the library is read, loaded
 * and called in a child process, and only a CheckResult comes back. Inside the child the code
 * names its current step on the channel, then calls the plug-in on guarded buffers, where a stray
 * access faults. Checks that compare two separate loads start two children, carry frame hashes
 * back as text in the payload and compare them in the parent. The lifecycle calls share plug-in
 * state, so the order of init, render and shutdown matters throughout.
 */
#include "contract_checks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "kivo/allocation_counter.h"
#include "kivo/library_interface.h"
#include "kivo/guarded_memory.h"
#include "kivo/hostile_inputs.h"
#include "kivo/host.h"
#include "kivo/music_signal.h"
#include "kivo/platform.h"
#include "kivo/render_timing.h"
#include "kivo/trace_log.h"
#include "kivo_viz.h"
#include "random_calls.h"
#include "timing_judgement.h"

namespace kivo::check {

namespace {

using host::GuardedBuffer;
using host::PluginLibrary;

// The messages in check_info write this size out as 148, so a change to the record's layout has to
// be carried there by hand.
constexpr size_t kInfoBytes = sizeof(kivo_viz_info);
// The contract header's names of the rules that more than one check enforces.
constexpr const char* kInfoAnyTime = "Info at any time";
// Given to broke() as well as listed in contract_checks(), so one constant keeps a result's rule
// and the table's entry spelled alike.
constexpr const char* kWholeFrame = "Whole opaque frame";
constexpr const char* kSameBytes = "Same calls, same bytes";
constexpr const char* kOffOrder = "Off-order calls";
constexpr const char* kFrameBounds = "Frame bounds";
constexpr const char* kSamplesInBounds = "Samples in bounds";
// The one int32_t value with no positive counterpart: negating it overflows, so it tests a size
// check harder than -1 does.
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
// Prefill of frame buffers: A is not 255, so an unwritten pixel shows.
constexpr uint8_t kFramePattern = 0x5C;
constexpr int32_t kBlockSamples = 1024;
// More than one, so that state a plug-in carries from one frame to the next is used and not only
// set up.
constexpr int kFramesPerCase = 3;

std::string size_text(int32_t w, int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// Lists at most `most` items and then counts the rest: ten items with the default limit give eight
// names followed by "and 2 more". An empty list gives an empty string.
std::string join(const std::vector<std::string>& items, size_t most = 8) {
    std::string text;
    for (size_t i = 0; i < items.size() && i < most; ++i) text += (i == 0 ? "" : ", ") + items[i];
    if (items.size() > most) text += " and " + std::to_string(items.size() - most) + " more";
    return text;
}

// ---------------------------------------------------------------------------
// Guarded inputs and outputs: every block ends flush against a no-access page
// that the child's fault handler names.

// Frame `frame` of the tune, `samples` long (none below 1).
host::StereoBlock music(int32_t frame, int32_t samples) { return host::music(host::tune_music(frame, samples), samples); }

// Both channels in read-only arrays of exactly `count` samples (none when
// count < 1, so any read at all faults).
class GuardedSamples {
public:
    // The signal's own length and `count` are passed separately, since it is `count` that sizes
    // the array the plug-in sees. The last argument of each watch is the element size: 4 bytes for
    // these floats, against 1 for the frame buffer and the info record.
    GuardedSamples(const host::StereoBlock& signal, int32_t count)
        : left_(host::read_only_samples(signal.left.data(), signal.left.size(), count)),
          right_(host::read_only_samples(signal.right.data(), signal.right.size(), count)),
          left_watch_(left_.data(), left_.size(), "left", sizeof(float)),
          right_watch_(right_.data(), right_.size(), "right", sizeof(float)) {}
    const float* left() const { return left_.as<float>(); }
    const float* right() const { return right_.as<float>(); }

private:
    // Members are initialised in the order they are declared, so the buffers must stay above the
    // watches that take their data() and size(). On destruction the watches then go first, while
    // the memory they name still exists.
    GuardedBuffer left_;
    GuardedBuffer right_;
    WatchedRegion left_watch_;
    WatchedRegion right_watch_;
};

// A side below 1 gives no bytes at all, where -1 x 48 converted straight to size_t would give an
// enormous product. The sides are widened before multiplying, so a large frame does not overflow
// int32_t: 640 x 480 gives 1228800.
size_t frame_bytes(int32_t w, int32_t h) { return w >= 1 && h >= 1 ? size_t(w) * size_t(h) * 4 : 0; }

// A buffer of exactly width x height x 4 bytes whose starting content is known, so that a byte the
// plug-in left alone can be recognised afterwards. It remembers its own size, which need not be
// the size a render is told: check_refused_render makes the two differ on purpose.
class GuardedFrame {
public:
    GuardedFrame(int32_t w, int32_t h, uint8_t fill = kFramePattern)
        : width_(w), height_(h), buffer_(frame_bytes(w, h)), watch_(buffer_.data(), buffer_.size(), "frame buffer", 1) {
        std::memset(buffer_.data(), fill, buffer_.size());
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint8_t* data() { return buffer_.data(); }
    const uint8_t* data() const { return buffer_.data(); }
    size_t size() const { return buffer_.size(); }
    // The pixels end flush against the no-access page, which leaves ordinary memory in front of
    // them. A write there raises no fault, so it has to be looked for after the call.
    bool front_intact() const { return buffer_.front_slack_intact(); }

private:
    int32_t width_;
    int32_t height_;
    // Must stay above watch_, which is built from this buffer's address and size.
    GuardedBuffer buffer_;
    WatchedRegion watch_;
};

// One render; returns what went wrong in front of the frame, which no guard page sees.
std::optional<std::string> render(const PluginLibrary& plugin, const GuardedSamples& samples, int32_t count,
                                  GuardedFrame& frame, int32_t w, int32_t h) {
    // The plug-in is told w x h, whatever size the buffer has. Callers pass the frame's own size,
    // except check_refused_render, which offers a 64 x 48 buffer together with sides such as 0 or
    // INT32_MIN.
    plugin.render(samples.left(), samples.right(), count, frame.data(), w, h);
    // An access past the end of the buffer faults inside the call above and never gets this far,
    // so only the front is left to test.
    if (!frame.front_intact()) return "wrote before the start of the frame buffer at " + size_text(w, h);
    return std::nullopt;
}

// The first pixel whose A is not 255, and how many there are.
std::optional<std::string> not_opaque(const GuardedFrame& frame) {
    // Pixels are 4 bytes with A last, hence the step of 4 and the offset of 3. The && means `bad`
    // rises only for a pixel that fails, and its old value of 0 picks out the first one.
    const uint8_t* p = frame.data();
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < frame.size(); i += 4)
        if (p[i + 3] != 255 && bad++ == 0) first = i;
    // An empty frame also leaves here, since the loop never ran; that keeps a width of 0 from
    // becoming the divisor below.
    if (bad == 0) return std::nullopt;
    // From byte offset to coordinates: in a frame 64 wide, offset 788 is pixel 197, and 197 % 64 =
    // 5 with 197 / 64 = 3 gives (5, 3).
    const size_t pixel = first / 4;
    char bytes[32], fill[8];
    std::snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X", p[first], p[first + 1], p[first + 2], p[first + 3]);
    // Takes the default prefill for granted. The callers of this function leave GuardedFrame's
    // `fill` alone; a frame made with another fill would be described with the wrong byte.
    std::snprintf(fill, sizeof fill, "%02X", kFramePattern);
    return std::to_string(bad) + " of " + std::to_string(frame.size() / 4) + " pixels not written with A = 255, the first at (" +
           std::to_string(pixel % size_t(frame.width())) + ", " + std::to_string(pixel / size_t(frame.width())) +
           ") holding " + bytes + " (the buffer was prefilled with " + fill + ")";
}

// Hashes as fixed-width text, so runs compare frame by frame (see first_difference).
constexpr size_t kHashTextBytes = 17;
// Sixteen zero-padded hex digits and a space make kHashTextBytes, so the hash of frame i starts at
// character 17 * i. The value 0x2A becomes fourteen zeros, "2a" and the space. The extra byte of
// the buffer is for snprintf's terminating zero.
std::string hash_text(uint64_t hash) {
    char hex[kHashTextBytes + 1];
    std::snprintf(hex, sizeof hex, "%016llx ", static_cast<unsigned long long>(hash));
    return hex;
}
std::string hash_text(const uint8_t* data, size_t n) { return hash_text(host::frame_checksum(data, n)); }

// ---------------------------------------------------------------------------
// Reading the library file.

CheckResult check_exports(const CheckContext& ctx) {
    // The file is only read here, not loaded as a plug-in, yet this too happens in the child: a
    // damaged file that crashes or stalls the reader then costs the child and not the checker.
    return run_in_child(ctx.time_limit, [&](ChildChannel&) {
        const host::DynamicInterface tables = host::inspect_dynamic_interface(ctx.library);
        const host::InterfaceFindings found = host::examine_interface(tables);
        // Failures come before warnings: a library that lacks an entry point is reported for that
        // alone, whatever else it exports.
        if (!found.missing.empty())
            return fail("lacks " + join(found.missing) + " (exports " + std::to_string(tables.exports.size()) + " symbols)");
        if (!found.not_functions.empty()) return fail(join(found.not_functions) + " exported, but not as functions");
        // Extra and unique exports can both apply to one library, so they are gathered into a
        // single warning and neither hides the other.
        std::vector<std::string> warnings;
        if (!found.extra.empty()) warnings.push_back("also exports " + join(found.extra));
        if (!found.unique.empty())
            warnings.push_back(join(found.unique) + " exported as unique, which keeps the library loaded after unloading");
        if (!warnings.empty()) return warn("the five entry points; " + join(warnings));
        return pass("the five entry points and nothing else");
    });
}

// Imports a passive plug-in has no business with, by what they would do: the
// C library's names, and for a DLL the Windows API's and msvcrt's own.
struct ImportFamily {
    // Goes into the finding in brackets, as in "imports fopen (files)".
    const char* what;
    // Matched whole and by case, so each variant needs its own entry: "open" does not cover
    // "open64" or "openat", nor "CreateFileA" the W form.
    std::set<std::string> names;
};

const std::vector<ImportFamily>& suspicious_imports() {
    // Built once, on the first call, and handed out by reference. The pass message of
    // check_imports lists the families in words, so a new family must be added there too.
    static const std::vector<ImportFamily> families = {
        {"files", {"open", "open64", "openat", "openat64", "creat", "creat64", "fopen", "fopen64", "freopen", "freopen64",
                   "fdopen", "opendir", "fdopendir", "mkdir", "unlink", "remove", "rename",
                   "CreateFileA", "CreateFileW", "CreateFile2", "DeleteFileA", "DeleteFileW", "MoveFileA", "MoveFileW",
                   "CreateDirectoryA", "CreateDirectoryW", "_open", "_wopen", "_wfopen", "_wfreopen", "_mkdir", "_wmkdir",
                   "_unlink", "_wunlink", "_wremove", "_wrename"}},
        {"loading libraries", {"dlopen", "dlmopen", "LoadLibraryA", "LoadLibraryW", "LoadLibraryExA", "LoadLibraryExW"}},
        {"sockets", {"socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "getaddrinfo",
                     "gethostbyname", "sendto", "recvfrom", "sendmsg", "recvmsg", "WSAStartup", "WSASocketA",
                     "WSASocketW", "GetAddrInfoW"}},
        {"threads", {"pthread_create", "thrd_create", "clone", "clone3", "timer_create", "CreateThread",
                     "CreateRemoteThread", "_beginthread", "_beginthreadex", "QueueUserWorkItem", "CreateTimerQueueTimer"}},
        {"processes", {"fork", "vfork", "_Fork", "execve", "execv", "execvp", "execvpe", "execl", "execlp", "execle",
                       "fexecve", "system", "popen", "posix_spawn", "posix_spawnp", "daemon", "CreateProcessA",
                       "CreateProcessW", "WinExec", "ShellExecuteA", "ShellExecuteW", "ShellExecuteExW", "_wsystem",
                       "_popen", "_wpopen", "_spawnl", "_spawnv", "_spawnvp", "_wspawnv", "_wspawnvp", "_execv", "_execvp"}},
        {"the environment", {"getenv", "secure_getenv", "__secure_getenv", "setenv", "putenv", "unsetenv", "clearenv",
                             "environ", "__environ", "_environ", "GetEnvironmentVariableA", "GetEnvironmentVariableW",
                             "SetEnvironmentVariableA", "SetEnvironmentVariableW", "GetEnvironmentStringsW", "_wgetenv",
                             "_putenv", "_wputenv", "_wenviron"}},
    };
    return families;
}

// An import shows what the library could call, not that it does, so whatever is found here gives a
// warning and not a failure.
CheckResult check_imports(const CheckContext& ctx) {
    return run_in_child(ctx.time_limit, [&](ChildChannel&) {
        // The name notwithstanding, this holds the tables of either file format; its `format`
        // field picks the runtime rule quoted further down.
        const host::DynamicInterface elf = host::inspect_dynamic_interface(ctx.library);
        std::vector<std::string> findings;
        for (const ImportFamily& family : suspicious_imports()) {
            // Collected per family, so that one finding names a family's imports together and a
            // family without a match leaves no trace in the text.
            std::vector<std::string> seen;
            for (const std::string& name : elf.imports)
                if (family.names.count(name) != 0) seen.push_back(name);
            if (!seen.empty()) findings.push_back("imports " + join(seen) + " (" + family.what + ")");
        }
        const host::InterfaceFindings found = host::examine_interface(elf);
        if (!found.foreign.empty())
            findings.push_back("needs " + join(found.foreign) + " beyond " + host::runtime_rule(elf.format).described);
        // An import by ordinal carries no name to look up in the families above, so it is reported
        // in its own right.
        if (!found.by_ordinal.empty()) findings.push_back("imports by ordinal " + join(found.by_ordinal) + ", not by name");
        if (!findings.empty()) {
            std::string text;
            for (const std::string& finding : findings) text += (text.empty() ? "" : "; ") + finding;
            return warn(text);
        }
        return pass(std::to_string(elf.imports.size()) +
                    " imports, none for files, sockets, threads, processes, loading or the environment; needs " +
                    (elf.needed.empty() ? std::string("nothing") : join(elf.needed)));
    });
}

// ---------------------------------------------------------------------------
// The info record.

// A text field: ASCII, ended by a zero byte, zero to the end of the field.
std::optional<std::string> bad_text_field(const uint8_t* field, size_t width, const char* name, bool may_be_empty) {
    // The search stops at the field's width, so text that fills the field to its last byte is
    // reported rather than read past. The checks that follow rely on a zero having been found.
    const void* end = std::memchr(field, 0, width);
    if (end == nullptr) return std::string(name) + " has no terminating zero in its " + std::to_string(width) + " bytes";
    const size_t length = size_t(static_cast<const uint8_t*>(end) - field);
    if (length == 0 && !may_be_empty) return std::string(name) + " is empty";
    // The bytes are unsigned, so one of 0x80 or more compares as large and is caught by the upper
    // limit instead of turning negative.
    for (size_t i = 0; i < length; ++i)
        if (field[i] < 0x20 || field[i] > 0x7E) return std::string(name) + " holds a byte that is not printable ASCII at " + std::to_string(i);
    // The terminator itself is the first byte visited and is known to be zero. In an 8-byte field
    // holding "abc", a zero and then "x", the text length is 3 and the message names byte 4.
    for (size_t i = length; i < width; ++i)
        if (field[i] != 0) return std::string(name) + " has a nonzero byte after its text, at " + std::to_string(i);
    return std::nullopt;
}

CheckResult check_info(const CheckContext& ctx) {
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        // Bound by hand: the host's loader reads the record itself, unguarded,
        // and this check must see the first call a plug-in gets.
        channel.step("loading");
        std::string why;
        void* handle = host::platform::load_library(ctx.library, why);
        if (handle == nullptr) return fail("cannot be loaded: " + why);
        const auto get_info = reinterpret_cast<kivo_viz_get_info_fn>(host::platform::find_symbol(handle, "kivo_viz_get_info"));
        const auto init = reinterpret_cast<kivo_viz_init_fn>(host::platform::find_symbol(handle, "kivo_viz_init"));
        const auto shutdown = reinterpret_cast<kivo_viz_shutdown_fn>(host::platform::find_symbol(handle, "kivo_viz_shutdown"));
        if (get_info == nullptr || init == nullptr || shutdown == nullptr) return fail("lacks an entry point");

        // As large as the record and no larger, so a write past its last byte faults during the
        // call; a write before its first byte is looked for separately below.
        GuardedBuffer record(kInfoBytes);
        const WatchedRegion watch(record.data(), record.size(), "info record", 1);
        // Prefills the one shared record, calls the plug-in and returns a copy. The copy is what
        // allows comparison, since the next call overwrites the buffer.
        auto fill_record = [&](uint8_t pattern, const char* when) {
            channel.step(std::string("kivo_viz_get_info ") + when);
            std::memset(record.data(), pattern, kInfoBytes);
            get_info(record.as<kivo_viz_info>());
            return std::vector<uint8_t>(record.data(), record.data() + kInfoBytes);
        };
        // The two prefills are bitwise opposites. A byte that reads 0xAA now and 0x55 after the
        // second call was left alone both times, while a plug-in that really writes 0xAA there
        // shows 0xAA twice and is not accused.
        const std::vector<uint8_t> first = fill_record(0xAA, "before init");
        const std::vector<uint8_t> second = fill_record(0x55, "before init");
        if (!record.front_slack_intact()) return fail("wrote before the start of the info record");
        std::vector<std::string> unwritten;
        for (size_t i = 0; i < kInfoBytes; ++i)
            if (first[i] == 0xAA && second[i] == 0x55) unwritten.push_back(std::to_string(i));
        if (!unwritten.empty()) return fail("left byte " + join(unwritten) + " of the 148 unwritten");
        // Catches bytes that were written but derived from the old content: one that adds 1 to
        // what it finds gives 0xAB and then 0x56, which the loop above does not count as
        // unwritten.
        if (first != second) return fail("the record depends on what the buffer held before the call");

        const uint8_t* bytes = first.data();
        // Only the name has to hold text; author and version may be empty. The three fields are
        // examined first, and then the first problem in this order is reported.
        for (auto problem : {bad_text_field(bytes + offsetof(kivo_viz_info, name), KIVO_VIZ_NAME_BYTES, "name", false),
                             bad_text_field(bytes + offsetof(kivo_viz_info, author), KIVO_VIZ_AUTHOR_BYTES, "author", true),
                             bad_text_field(bytes + offsetof(kivo_viz_info, version), KIVO_VIZ_VERSION_BYTES, "version", true)})
            if (problem) return fail(*problem);
        const uint8_t* tail = bytes + offsetof(kivo_viz_info, tail_value);
        // Assembled byte by byte as little-endian, so the result does not depend on the checker's
        // own byte order: 01 00 00 00 is 1, while 00 00 00 01 would be 16777216. The message
        // prints it as signed, so four FF bytes appear as -1.
        const uint32_t tail_value = uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16 | uint32_t(tail[3]) << 24;
        if (tail_value != 1) return fail("tail_value is " + std::to_string(int32_t(tail_value)) + ", not 1");

        channel.step("kivo_viz_init(64, 48)");
        // What init returns is not judged here; check_init does that. This call only moves the
        // plug-in into another state before the record is read again.
        init(64, 48);
        // The prefill may differ from that of the record compared with, as the record has already
        // been shown not to depend on it. A difference can therefore only come from the plug-in.
        if (fill_record(0xAA, "after init") != first) return broke(kInfoAnyTime, "the record after init differs from the one before");
        channel.step("kivo_viz_shutdown");
        shutdown();
        if (fill_record(0x55, "after shutdown") != first)
            return broke(kInfoAnyTime, "the record after shutdown differs from the one before");

        // The text fields were each found to end in a zero byte, so building strings from them
        // stops within the field.
        const auto* info = reinterpret_cast<const kivo_viz_info*>(bytes);
        return pass("148 bytes, nothing beyond: \"" + std::string(info->name) + "\" by \"" + std::string(info->author) +
                    "\", version \"" + std::string(info->version) + "\", tail_value 1");
    });
}

// ---------------------------------------------------------------------------
// Lifecycle and frames.

PluginLibrary load(const CheckContext& ctx, ChildChannel& channel) {
    // Named before the library is opened, because opening it runs its own initialisers, which can
    // already crash or hang.
    channel.step("loading");
    return PluginLibrary::open(ctx.library);
}

CheckResult check_init(const CheckContext& ctx) {
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        const PluginLibrary plugin = load(ctx, channel);
        // The sizes follow one another without a shutdown between them, so init is also tried on a
        // plug-in that is already initialised. The pass message lists these sizes by hand and must
        // be kept in step.
        constexpr std::pair<int32_t, int32_t> kSizes[] = {{640, 480}, {0, 0}, {1, 1}, {0, 480}, {640, 0}, {1920, 1080}};
        std::vector<std::string> wrong;
        for (auto [w, h] : kSizes) {
            channel.step("kivo_viz_init(" + std::to_string(w) + ", " + std::to_string(h) + ")");
            const int32_t result = plugin.init(w, h);
            // Gathered instead of returned at once, so that one run names each size that was
            // answered wrongly.
            if (result != 1) wrong.push_back(std::to_string(result) + " for " + size_text(w, h));
        }
        plugin.shutdown();
        if (!wrong.empty()) return fail("returned " + join(wrong));
        return pass("returned 1 for 640 x 480, 0 x 0, 1 x 1, 0 x 480, 640 x 0 and 1920 x 1080");
    });
}

CheckResult check_refused_render(const CheckContext& ctx) {
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        const PluginLibrary plugin = load(ctx, channel);
        constexpr int32_t kW = 64, kH = 48;
        const host::StereoBlock signal = music(0, kBlockSamples);
        const GuardedSamples samples(signal, kBlockSamples);
        plugin.init(kW, kH);
        // One ordinary frame is drawn first, so the refused renders meet a plug-in that is
        // initialised and has drawn, not one that is still idle.
        GuardedFrame warm(kW, kH);
        channel.step("a frame at 64 x 48");
        if (auto problem = render(plugin, samples, kBlockSamples, warm, kW, kH)) return fail(*problem);
        // Each bad side is paired with a good one, besides the case where both are 0, so that a
        // plug-in which tests only its width or only its height is caught.
        constexpr std::pair<int32_t, int32_t> kRefused[] = {{0, kH}, {kW, 0}, {0, 0}, {-1, kH}, {kW, -1}, {kIntMin, kH}, {kW, kIntMin}};
        for (auto [w, h] : kRefused) {
            // A whole 64 x 48 buffer, so that any write, at any size, shows.
            GuardedFrame frame(kW, kH);
            channel.step("a render at " + size_text(w, h));
            if (auto problem = render(plugin, samples, kBlockSamples, frame, w, h)) return fail(*problem);
            size_t written = 0;
            // Each comparison adds 1 or 0, so this counts changed bytes: a stray row of 64 pixels
            // in a value other than the prefill counts as 256.
            for (size_t i = 0; i < frame.size(); ++i) written += frame.data()[i] != kFramePattern;
            if (written != 0) return fail("a render at " + size_text(w, h) + " changed " + std::to_string(written) + " bytes of the buffer");
        }
        plugin.shutdown();
        return pass("renders at 0 x 48, 64 x 0, 0 x 0, -1 x 48, 64 x -1 and INT32_MIN sides wrote nothing");
    });
}

// One size and block length to try. `samples` is passed on as sample_count unchanged, and may be 0
// or negative.
struct FrameCase {
    int32_t width;
    int32_t height;
    int32_t samples;
};

// Odd sides, a single pixel, a single column and a single row come with block lengths unrelated to
// the width, and the 64 x 48 cases go down to 0 and -4 samples. Ten cases at kFramesPerCase frames
// make 30. check_whole_frame quotes the extremes of this table in its pass message.
constexpr FrameCase kFrameCases[] = {
    {64, 48, kBlockSamples}, {37, 23, 1000}, {1, 1, kBlockSamples}, {1, 300, 300}, {300, 1, 300},
    {64, 48, 0},             {64, 48, 1},    {64, 48, 2},           {64, 48, -4},  {640, 480, 2048},
};

std::string case_text(const FrameCase& c) { return size_text(c.width, c.height) + ", sample_count " + std::to_string(c.samples); }

// Init at each case's size, then a few frames each; `inspect` looks at every frame.
CheckResult drive_frame_cases(const CheckContext& ctx, ChildChannel& channel,
                              const std::function<std::optional<std::string>(const GuardedFrame&)>& inspect) {
    // One load serves the whole table, so each init after the first has to cope with what the
    // previous size left behind.
    const PluginLibrary plugin = load(ctx, channel);
    for (const FrameCase& c : kFrameCases) {
        plugin.init(c.width, c.height);
        for (int k = 0; k < kFramesPerCase; ++k) {
            const host::StereoBlock signal = music(k, c.samples);
            const GuardedSamples samples(signal, c.samples);
            // A new buffer, prefilled again, for each frame: a pixel drawn by the frame before
            // cannot pass for one drawn by this frame.
            GuardedFrame frame(c.width, c.height);
            channel.step("frame " + std::to_string(k + 1) + " at " + case_text(c));
            if (auto problem = render(plugin, samples, c.samples, frame, c.width, c.height)) return fail(*problem);
            if (auto problem = inspect(frame)) return fail(case_text(c) + ", frame " + std::to_string(k + 1) + ": " + *problem);
        }
    }
    plugin.shutdown();
    // The detail stays empty because each caller puts in its own words on a pass; failures keep
    // the text made above.
    return pass("");
}

CheckResult check_whole_frame(const CheckContext& ctx) {
    CheckResult result = run_in_child(ctx.time_limit, [&](ChildChannel& channel) { return drive_frame_cases(ctx, channel, not_opaque); });
    if (result.status == Status::pass)
        result.detail = std::to_string(std::size(kFrameCases) * kFramesPerCase) +
                        " frames from 1 x 1 to 640 x 480, sample_count -4 to 2048: every pixel written with A = 255";
    return result;
}

CheckResult check_bounds(const CheckContext& ctx) {
    CheckResult result = run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        // Nothing is left to inspect: an access outside the arrays either faults during the render
        // or is found by render() in front of the frame.
        return drive_frame_cases(ctx, channel, [](const GuardedFrame&) { return std::nullopt; });
    });
    if (result.status == Status::pass)
        result.detail = "no access outside the frame buffer, none before left[0] or past left[sample_count - 1], in " +
                        std::to_string(std::size(kFrameCases) * kFramesPerCase) + " frames";
    return result;
}

CheckResult check_inputs(const CheckContext& ctx) {
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        const PluginLibrary plugin = load(ctx, channel);
        for (const FrameCase& c : {FrameCase{64, 48, kBlockSamples}, FrameCase{640, 480, 4096}}) {
            plugin.init(c.width, c.height);
            const host::StereoBlock signal = music(1, c.samples);
            // The pages do the judging. A write to the samples faults inside the render, so
            // getting through the loops is the proof. The same arrays serve the three frames of a
            // case.
            const GuardedSamples samples(signal, c.samples);
            for (int k = 0; k < kFramesPerCase; ++k) {
                GuardedFrame frame(c.width, c.height);
                channel.step("frame " + std::to_string(k + 1) + " at " + case_text(c));
                if (auto problem = render(plugin, samples, c.samples, frame, c.width, c.height)) return fail(*problem);
            }
        }
        plugin.shutdown();
        return pass("the sample arrays lay in read-only pages and were never written");
    });
}

// ---------------------------------------------------------------------------
// Determinism and the load state.

struct Call {
    enum Kind { init, resize, render, shutdown } kind;
    // The sizes stay 0 for a shutdown, which takes none.
    int32_t width = 0;
    int32_t height = 0;
};

// The usual path of a host: frames, a resize, a fresh init, shutdown.
const std::vector<Call>& usual_session() {
    // Twelve renders: six at 64 x 48, three at 80 x 60 after the resize, and three at 64 x 48
    // after the second init. frame_name() walks the same list, so a change here carries over to
    // its texts.
    static const std::vector<Call> calls = [] {
        std::vector<Call> c = {{Call::init, 64, 48}};
        for (int i = 0; i < 6; ++i) c.push_back({Call::render, 64, 48});
        c.push_back({Call::resize, 80, 60});
        for (int i = 0; i < 3; ++i) c.push_back({Call::render, 80, 60});
        c.push_back({Call::init, 64, 48});
        for (int i = 0; i < 3; ++i) c.push_back({Call::render, 64, 48});
        c.push_back({Call::shutdown});
        return c;
    }();
    return calls;
}

// `frame` counts from 0 while the text counts from 1. Only renders advance `seen`, so index 6
// skips the init and the resize and gives "frame 7 (80 x 60)". An index beyond the session gets a
// name without a size.
std::string frame_name(size_t frame) {
    size_t seen = 0;
    for (const Call& call : usual_session())
        if (call.kind == Call::render && seen++ == frame) return "frame " + std::to_string(frame + 1) + " (" + size_text(call.width, call.height) + ")";
    return "frame " + std::to_string(frame + 1);
}

// The frames' hashes, as text, of one run of the usual session.
std::string run_usual_session(const PluginLibrary& plugin, ChildChannel& channel, uint8_t fill) {
    std::string hashes;
    // Runs on across the resize and the second init, so each of the twelve frames gets its own
    // stretch of the tune.
    int32_t frame = 0;
    for (const Call& call : usual_session()) {
        switch (call.kind) {
            case Call::init: plugin.init(call.width, call.height); break;
            case Call::resize: plugin.resize(call.width, call.height); break;
            case Call::shutdown: plugin.shutdown(); break;
            case Call::render: {
                const host::StereoBlock signal = music(frame, kBlockSamples);
                const GuardedSamples samples(signal, kBlockSamples);
                // The prefill is the caller's choice: check_determinism gives its two runs
                // different ones, whereas check_reload uses the same one twice.
                GuardedFrame image(call.width, call.height, fill);
                channel.step(frame_name(size_t(frame)));
                // The return value has room for hashes only, so a bad write leaves this function
                // as an exception.
                if (auto problem = render(plugin, samples, kBlockSamples, image, call.width, call.height))
                    throw std::runtime_error(*problem);
                hashes += hash_text(image.data(), image.size());
                ++frame;
                break;
            }
        }
    }
    return hashes;
}

// The first frame where two runs' hashes differ.
std::optional<size_t> first_difference(const std::string& a, const std::string& b) {
    // Compares one 17-character hash at a time, up to the end of the longer text. With two hashes
    // against three, the shorter has nothing left at position 34, the empty piece differs from the
    // third hash, and the answer is 2. Stopping there also keeps compare() from a position beyond
    // the end, which would throw; this relies on both texts being whole hashes.
    for (size_t i = 0; i * kHashTextBytes < std::max(a.size(), b.size()); ++i)
        if (a.compare(i * kHashTextBytes, kHashTextBytes, b, i * kHashTextBytes, kHashTextBytes) != 0) return i;
    return std::nullopt;
}

// Runs `drive` on a fresh load in a child; a pass carries what it returned
// (frame hashes) back as the payload, for comparing two such runs.
template <typename Drive>
CheckResult hashes_of_fresh_load(const CheckContext& ctx, Drive drive) {
    // Each call starts another child, so the plug-in's globals begin anew and nothing from an
    // earlier run can reach this one.
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        const PluginLibrary plugin = load(ctx, channel);
        CheckResult result = pass("");
        result.payload = drive(plugin, channel);
        return result;
    });
}

CheckResult check_determinism(const CheckContext& ctx) {
    // Different prefills, so a frame that keeps any byte of the old buffer differs too.
    auto one_load = [&](uint8_t fill) {
        return hashes_of_fresh_load(ctx, [fill](const PluginLibrary& plugin, ChildChannel& channel) {
            return run_usual_session(plugin, channel, fill);
        });
    };
    // The prefills 00 and FF differ in each bit, so a frame byte left unwritten, or mixed with the
    // old content, hashes differently in the two runs.
    const CheckResult a = one_load(0x00);
    if (a.status != Status::pass) return a;
    const CheckResult b = one_load(0xFF);
    if (b.status != Status::pass) return b;
    if (auto frame = first_difference(a.payload, b.payload))
        return fail(frame_name(*frame) + " differs between two fresh loads driven alike (buffers prefilled with 00 and FF): "
                    "the frame depends on something other than the calls, or leaves bytes unwritten");
    // The payload's length gives the frame count: 204 characters at 17 a hash are 12 frames.
    return pass("two fresh loads gave the same bytes in all " + std::to_string(a.payload.size() / kHashTextBytes) + " frames");
}

CheckResult check_reload(const CheckContext& ctx) {
    // Both loads happen in the same child. With a child for each, the second load would start
    // clean anyway and globals that survive an unload could not show.
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        std::string first, second;
        {
            // The braces matter: the library object must be destroyed, and with it the load given
            // up, before the question whether the library is still there.
            const PluginLibrary plugin = load(ctx, channel);
            first = run_usual_session(plugin, channel, kFramePattern);
        }
        channel.step("unloading");
        const bool still = host::platform::library_still_loaded(ctx.library);
        {
            const PluginLibrary plugin = load(ctx, channel);
            second = run_usual_session(plugin, channel, kFramePattern);
        }
        const std::string resident = still ? "; it stayed loaded after unloading, and kept its globals" : "";
        if (auto frame = first_difference(first, second))
            return fail("loaded again after unloading, " + frame_name(*frame) + " differs from the first load's" + resident);
        // Staying loaded is only a warning as long as the frames agree. If they differ, the
        // failure above mentions it as the likely reason.
        if (still) return warn("stayed loaded after unloading; its frames still matched the first load's");
        return pass("unloaded and loaded again, it drew the first load's frames");
    });
}

// ---------------------------------------------------------------------------
// Block lengths, the reset that init does, random call sequences.

// Small, so the whole sweep takes well under a second.
constexpr int32_t kSweepWidth = 40;
constexpr int32_t kSweepHeight = 30;
// The second frame runs on the state that the first one left at the same block length.
constexpr int kSweepFrames = 2;

CheckResult check_block_lengths(const CheckContext& ctx) {
    // Drawn up in the parent because the pass message needs the number of lengths. That message
    // also spells out the ranges, so it has to follow a change in how block_lengths() chooses
    // them.
    const std::vector<int32_t> lengths = block_lengths(ctx.seed);
    CheckResult result = run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        const PluginLibrary plugin = load(ctx, channel);
        int32_t frame_number = 0;
        for (const int32_t count : lengths) {
            const std::string at = "sample_count " + std::to_string(count);
            channel.step("kivo_viz_init before " + at);
            // Starts each length afresh, so that a fault is less likely to stem from the lengths
            // tried before it.
            plugin.init(kSweepWidth, kSweepHeight);
            const host::StereoBlock signal = music(frame_number++, count);
            const GuardedSamples samples(signal, count);
            for (int k = 0; k < kSweepFrames; ++k) {
                GuardedFrame frame(kSweepWidth, kSweepHeight);
                channel.step(at + ", frame " + std::to_string(k + 1));
                if (auto problem = render(plugin, samples, count, frame, kSweepWidth, kSweepHeight)) return fail(*problem);
                // This check stands for two rules, so a frame with unwritten pixels names the one
                // it breaks.
                if (auto problem = not_opaque(frame)) return broke(kWholeFrame, at + ", frame " + std::to_string(k + 1) + ": " + *problem);
            }
        }
        plugin.shutdown();
        return pass("");
    });
    if (result.status == Status::pass)
        result.detail = std::to_string(lengths.size()) + " block lengths at " + size_text(kSweepWidth, kSweepHeight) +
                        ": every sample_count from -2 to 300, 13 host lengths from 256 to 16384, " +
                        std::to_string(kRandomBlockLengths) +
                        " random ones up to 65536: no crash, no hang, no read outside the block, whole opaque frames";
    return result;
}

// Blocks that leave a plug-in's running state poisoned if init does not reset
// it; the other copy gets as many silent blocks.
constexpr host::SamplePattern kPoisonBlocks[] = {
    host::SamplePattern::all_nan,          host::SamplePattern::all_infinity,     host::SamplePattern::all_minus_infinity,
    host::SamplePattern::infinities_of_both_signs, host::SamplePattern::all_flt_max, host::SamplePattern::swinging_flt_max,
    host::SamplePattern::every_special_value,
};
constexpr int32_t kResetWidth = 64;
constexpr int32_t kResetHeight = 48;
// Two frames of each of the seven patterns give 14 renders before the second init, so poison that
// needs a frame to settle into the state has time to do so.
constexpr int kFramesPerPoison = 2;
// Several frames, since leftover state may first show in a later frame and not in the one right
// after init.
constexpr int32_t kFramesAfterReset = 8;

// Init, hostile or silent blocks, init again, then ordinary music: the hashes
// of the frames after the second init.
std::string frames_after_reinit(const PluginLibrary& plugin, ChildChannel& channel, bool hostile) {
    const char* kind = hostile ? "hostile" : "silent";
    channel.step(std::string("kivo_viz_init before the ") + kind + " blocks");
    plugin.init(kResetWidth, kResetHeight);
    const std::vector<float> silence(kBlockSamples, 0.0f);
    for (const host::SamplePattern pattern : kPoisonBlocks) {
        // The silent copy walks the pattern list only for its length. Both copies thus make the
        // same calls at the same size, and the sample values are the only difference between them.
        const host::StereoBlock signal = hostile ? host::make_samples(pattern, kBlockSamples) : host::StereoBlock{silence, silence};
        const GuardedSamples samples(signal, kBlockSamples);
        for (int k = 0; k < kFramesPerPoison; ++k) {
            GuardedFrame frame(kResetWidth, kResetHeight);
            channel.step(std::string("a frame of ") + kind + " samples");
            if (auto problem = render(plugin, samples, kBlockSamples, frame, kResetWidth, kResetHeight)) throw std::runtime_error(*problem);
        }
    }
    channel.step(std::string("kivo_viz_init after the ") + kind + " blocks");
    // The init under test. It comes without a shutdown before it and at an unchanged size, so a
    // plug-in that clears its state only when the size changes is found out.
    plugin.init(kResetWidth, kResetHeight);
    std::string hashes;
    // The tune starts at frame 0 in both copies, so the frames that are hashed have identical
    // input.
    for (int32_t f = 0; f < kFramesAfterReset; ++f) {
        const host::StereoBlock signal = music(f, kBlockSamples);
        const GuardedSamples samples(signal, kBlockSamples);
        GuardedFrame frame(kResetWidth, kResetHeight);
        channel.step("ordinary frame " + std::to_string(f + 1) + " after the " + kind + " blocks and init");
        if (auto problem = render(plugin, samples, kBlockSamples, frame, kResetWidth, kResetHeight)) throw std::runtime_error(*problem);
        hashes += hash_text(frame.data(), frame.size());
    }
    plugin.shutdown();
    return hashes;
}

CheckResult check_init_reset(const CheckContext& ctx) {
    auto one_copy = [&](bool hostile) {
        return hashes_of_fresh_load(ctx, [hostile](const PluginLibrary& plugin, ChildChannel& channel) {
            return frames_after_reinit(plugin, channel, hostile);
        });
    };
    // Either copy's own failure, such as a crash on the hostile blocks, is returned as it stands;
    // the comparison needs both sets of hashes.
    const CheckResult hostile = one_copy(true);
    if (hostile.status != Status::pass) return hostile;
    const CheckResult silent = one_copy(false);
    if (silent.status != Status::pass) return silent;
    if (auto frame = first_difference(hostile.payload, silent.payload))
        return fail("after init, ordinary frame " + std::to_string(*frame + 1) +
                    " differs between a copy given NaN, infinities and FLT_MAX before that init and a copy given as many "
                    "silent blocks: init left some of the earlier state in place");
    return pass("after NaN, infinities and FLT_MAX, then init, " + std::to_string(kFramesAfterReset) +
                " ordinary frames matched those of a copy given silent blocks instead");
}

// Drives one sequence on a fresh load; the payload is one hash a call (of the
// frame for a render, of the record for get_info).
CheckResult drive_sequence(const PluginLibrary& plugin, const std::vector<SequenceCall>& calls, ChildChannel& channel) {
    using K = host::PluginCall::Kind;
    std::string hashes;
    std::optional<std::vector<uint8_t>> first_record;
    // Set by shutdown and cleared only by init. It starts out false, so a render before the first
    // init is held to a whole frame like the others.
    bool shut_down = false;
    // Advances only for blocks of music; the other patterns use up no part of the tune.
    int32_t music_frame = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const SequenceCall& call = calls[i];
        const std::string where = "call " + std::to_string(i + 1) + " of " + std::to_string(calls.size()) + ", " + call_text(call);
        channel.step(where);
        // Stays 0 for init, resize and shutdown, which have no bytes to hash. They still add an
        // entry, so hash i belongs to call i and check_random_sequences can index the calls with a
        // differing position.
        uint64_t hash = 0;
        switch (call.kind) {
            case K::init:
                plugin.init(call.width, call.height);
                shut_down = false;
                break;
            // Does not touch shut_down: a resize after a shutdown does not oblige the next render
            // to draw.
            case K::resize: plugin.resize(call.width, call.height); break;
            case K::shutdown:
                plugin.shutdown();
                shut_down = true;
                break;
            case K::get_info: {
                GuardedBuffer record(kInfoBytes);
                const WatchedRegion watch(record.data(), record.size(), "info record", 1);
                plugin.get_info(record.as<kivo_viz_info>());
                const std::vector<uint8_t> bytes(record.data(), record.data() + kInfoBytes);
                // The first record of the sequence becomes the standard for the later ones,
                // whatever calls lie between them.
                if (!first_record) first_record = bytes;
                else if (bytes != *first_record)
                    return broke(kInfoAnyTime, where + ": the record differs from the one filled earlier in the sequence");
                hash = host::frame_checksum(bytes.data(), bytes.size());
                break;
            }
            case K::render: {
                const host::StereoBlock signal = call.pattern == host::SamplePattern::music
                                                     ? music(music_frame++, call.sample_count)
                                                     : host::make_samples(call.pattern, call.sample_count);
                const GuardedSamples samples(signal, call.sample_count);
                GuardedFrame frame(call.width, call.height);
                if (auto problem = render(plugin, samples, call.sample_count, frame, call.width, call.height))
                    return broke(kFrameBounds, where + ": " + *problem);
                // With a side below 1 the frame is empty: all_of is then true and not_opaque()
                // finds nothing, so the render passes in either state.
                const bool untouched = std::all_of(frame.data(), frame.data() + frame.size(), [](uint8_t b) { return b == kFramePattern; });
                // Only between shutdown and the next init may a render leave the buffer as it was.
                if (!(shut_down && untouched))
                    if (auto problem = not_opaque(frame)) return broke(kWholeFrame, where + ": " + *problem);
                // A frame left untouched hashes its prefill. If one load draws after a shutdown
                // and the other does not, the two runs therefore differ at this call.
                hash = host::frame_checksum(frame.data(), frame.size());
                break;
            }
        }
        hashes += hash_text(hash);
    }
    CheckResult result = pass("");
    result.payload = std::move(hashes);
    return result;
}

// Words made only of the listed characters stay bare and others are put in single quotes. Within
// those a quote has to close, be escaped and open again: it's becomes 'it'\''s'. An empty text
// becomes a pair of quotes, so it still counts as a word.
std::string shell_word(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+=:,") == std::string::npos)
        return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The one command that drives exactly this sequence again: sequence i of a
// seed is the first of seed + i.
std::string replay_command(const CheckContext& ctx, uint64_t sequence_seed) {
    char limit[48] = "";
    // The limit is added only when it is not the default, and is turned from milliseconds into
    // seconds: 2500 gives " --time-limit 2.5".
    if (ctx.time_limit != CheckContext{}.time_limit)
        std::snprintf(limit, sizeof limit, " --time-limit %g", double(ctx.time_limit.count()) / 1000.0);
    // The path is made absolute so that the command does not depend on the directory it is run
    // from. The check name must match its entry in contract_checks().
    return "kviz check " + shell_word(std::filesystem::absolute(ctx.library).string()) + " --only random_sequences --seed " +
           std::to_string(sequence_seed) + " --sequences 1" + limit;
}

CheckResult check_random_sequences(const CheckContext& ctx) {
    size_t calls_made = 0;
    for (int32_t i = 0; i < ctx.sequences; ++i) {
        // With seed 10 the third sequence (i = 2) uses seed 12, so its replay command says --seed
        // 12 --sequences 1.
        const uint64_t seed = ctx.seed + uint64_t(i);
        const std::vector<SequenceCall> calls = random_sequence(seed);
        calls_made += calls.size();
        auto fresh_load = [&] {
            // The loaded library is a temporary that lives until drive_sequence() has returned, so
            // it stays loaded for the whole sequence.
            return run_in_child(ctx.time_limit, [&](ChildChannel& channel) { return drive_sequence(load(ctx, channel), calls, channel); });
        };
        auto failed = [&](const std::string& rule, const std::string& what) {
            CheckResult result = fail("sequence " + std::to_string(i + 1) + " of " + std::to_string(ctx.sequences) + ", " + what +
                                      "; replay: " + replay_command(ctx, seed));
            // Replaces the rule on the new result, so that the one drive_sequence() reported as
            // broken survives the rewording.
            result.rule = rule;
            return result;
        };
        const CheckResult first = fresh_load();
        if (first.status != Status::pass) return failed(first.rule, first.detail);
        const CheckResult second = fresh_load();
        if (second.status != Status::pass) return failed(second.rule, "on a second fresh load: " + second.detail);
        // Reached only when both runs passed. Each payload then holds one hash per call, so the
        // position found is a valid index into `calls`.
        if (auto call = first_difference(first.payload, second.payload))
            return failed(kSameBytes, "call " + std::to_string(*call + 1) + ", " + call_text(calls[*call]) +
                                          ": two fresh loads given the same calls drew different bytes");
    }
    return pass(std::to_string(ctx.sequences) + " random sequences, " + std::to_string(calls_made) +
                " calls of all five entry points, each run on two fresh loads: no crash, no hang, no stray access, whole "
                "opaque frames, the same bytes");
}

// ---------------------------------------------------------------------------
// Heap use, hostile input, timing.

CheckResult check_allocation(const CheckContext& ctx) {
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        if (!allocation_counting_ready()) return skip("this build of the checker cannot count heap calls");
        const PluginLibrary plugin = load(ctx, channel);
        // Four cases of five renders make the 20 that the pass message states.
        constexpr FrameCase kCases[] = {{640, 480, kBlockSamples}, {1, 1, kBlockSamples}, {37, 23, 0}, {1920, 1080, 2048}};
        constexpr int kRenders = 5;
        for (const FrameCase& c : kCases) {
            const host::StereoBlock signal = music(2, c.samples);
            const GuardedSamples samples(signal, c.samples);
            GuardedFrame frame(c.width, c.height);
            // Init at the very size about to be rendered is the plug-in's chance to allocate. No
            // warm-up frame follows, so an allocation put off until the first render is counted.
            plugin.init(c.width, c.height);
            channel.step(std::to_string(kRenders) + " renders at " + case_text(c));
            // The signal, the guarded buffers and the step text are made before this line, as they
            // use the heap themselves. Until counting stops only the plug-in is called, directly
            // and not through render(), so the count is its own.
            start_counting_allocations();
            for (int k = 0; k < kRenders; ++k)
                plugin.render(samples.left(), samples.right(), c.samples, frame.data(), c.width, c.height);
            const long calls = stop_counting_allocations();
            if (calls != 0)
                return fail(std::to_string(calls) + " heap calls in " + std::to_string(kRenders) + " renders at " + case_text(c) +
                            ", after init at that size");
        }
        plugin.shutdown();
        return pass("no heap call in 20 renders at unchanged sizes from 1 x 1 to 1920 x 1080");
    });
}

CheckResult check_hostile_samples(const CheckContext& ctx) {
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        const PluginLibrary plugin = load(ctx, channel);
        // Counted here because the loop skips cases, so the length of the list would overstate
        // what was run.
        int cases = 0;
        for (const host::HostileRender& c : host::hostile_renders()) {
            if (!c.light()) continue;  // the heavy ones belong to the test suite, not a time-limited check
            ++cases;
            const host::StereoBlock signal = host::make_samples(c.pattern, c.sample_count);
            const GuardedSamples samples(signal, c.sample_count);
            plugin.init(c.width, c.height);
            // The later frames show whether hostile samples from the first have spoiled the state
            // the plug-in keeps.
            for (int k = 0; k < kFramesPerCase; ++k) {
                GuardedFrame frame(c.width, c.height);
                channel.step(std::string(c.name) + ", frame " + std::to_string(k + 1));
                if (auto problem = render(plugin, samples, c.sample_count, frame, c.width, c.height)) return fail(*problem);
                if (auto problem = not_opaque(frame)) return fail(std::string(c.name) + ": " + *problem);
            }
        }
        plugin.shutdown();
        return pass(std::to_string(cases) +
                    " hostile blocks (NaN, infinities, FLT_MAX, denormals, counts below 2): no crash, no hang, whole frames");
    });
}

// Drives a plug-in off the usual path; every frame buffer fits its render's size.
class OffPath {
public:
    // Keeps references to the plug-in and the channel, so both must outlive this object. The block
    // of music is made once and used for each render.
    OffPath(const PluginLibrary& plugin, ChildChannel& channel) : plugin_(plugin), channel_(channel), signal_(music(4, kBlockSamples)) {}

    void init(int32_t w, int32_t h) const {
        channel_.step("kivo_viz_init(" + std::to_string(w) + ", " + std::to_string(h) + ")");
        plugin_.init(w, h);
    }
    void resize(int32_t w, int32_t h) const {
        channel_.step("kivo_viz_resize(" + std::to_string(w) + ", " + std::to_string(h) + ")");
        plugin_.resize(w, h);
    }
    void shutdown() const {
        channel_.step("kivo_viz_shutdown()");
        plugin_.shutdown();
    }
    // Only where the plug-in writes is tested here, by the guard behind the record; the content is
    // not looked at.
    void info() const {
        channel_.step("kivo_viz_get_info");
        GuardedBuffer record(kInfoBytes);
        const WatchedRegion watch(record.data(), record.size(), "info record", 1);
        plugin_.get_info(record.as<kivo_viz_info>());
    }
    // A side below 1 gets a buffer of no bytes, so that even one pixel written for such a size
    // lands on the no-access page.
    void render(int32_t w, int32_t h) const {
        const GuardedSamples samples(signal_, kBlockSamples);
        GuardedFrame frame(w, h);
        channel_.step("a render at " + size_text(w, h));
        // Qualified because this member function hides the free function of the same name. The
        // member returns nothing, so a bad write is thrown.
        if (auto problem = check::render(plugin_, samples, kBlockSamples, frame, w, h)) throw std::runtime_error(*problem);
    }

    // Takes only the kind and the size from the call; the samples are the object's own music,
    // whatever the order being run.
    void run(const host::PluginCall& call) const {
        using K = host::PluginCall::Kind;
        switch (call.kind) {
            case K::init: init(call.width, call.height); break;
            case K::resize: resize(call.width, call.height); break;
            case K::render: render(call.width, call.height); break;
            case K::shutdown: shutdown(); break;
            case K::get_info: info(); break;
        }
    }

private:
    const PluginLibrary& plugin_;
    ChildChannel& channel_;
    host::StereoBlock signal_;
};

CheckResult check_call_orders(const CheckContext& ctx) {
    return run_in_child(ctx.time_limit, [&](ChildChannel& channel) {
        const PluginLibrary plugin = load(ctx, channel);
        // One load and one driver run the orders one after another, so each order after the first
        // meets the state its predecessor left. The frames are not examined for unwritten pixels,
        // only for crashes, hangs and stray writes.
        const OffPath driver(plugin, channel);
        const std::vector<host::CallOrder>& orders = host::hostile_call_orders();
        for (const host::CallOrder& order : orders) {
            channel.step(order.name);
            for (const host::PluginCall& call : order.calls) driver.run(call);
        }
        return pass(std::to_string(orders.size()) +
                    " call orders off the usual path (render before init and after shutdown, odd sizes): no crash, no hang");
    });
}

constexpr int kTimingRepetitions = 5;

// Read in the parent, after the timing child has ended, and handed to judge_timing() along with
// the figures.
MachineLoad machine_load() { return {host::platform::load_average(), host::platform::processor_count()}; }

CheckResult check_timing(const CheckContext& ctx) {
    // Milliseconds available for one frame: at 60 frames a second, about 16.67.
    const double budget_ms = 1000.0 / ctx.fps;
    // Long enough for a plug-in that misses the budget to be reported as slow, not as hung.
    const auto limit = std::max(ctx.time_limit, std::chrono::milliseconds(60000));
    const CheckResult measured = run_in_child(limit, [&](ChildChannel& channel) {
        const PluginLibrary plugin = load(ctx, channel);
        const std::vector<host::StereoBlock> blocks = host::tune_blocks(8, kBlockSamples);
        // The larger size has four times the pixels of the smaller one, 8294400 against 2073600,
        // and gets half the frames and half the warm-up to keep the run short.
        constexpr struct { host::FrameSize size; int32_t frames; int32_t warmup; } kSizes[] = {{{1920, 1080}, 12, 4}, {{3840, 2160}, 6, 2}};
        // One line a size: width, height, then ms per frame of each repetition.
        std::string figures;
        for (const auto& s : kSizes) {
            // Allocated and filled once per size, which writes to the whole buffer before the
            // first measurement starts.
            std::vector<uint8_t> frame(frame_bytes(s.size.width, s.size.height), kFramePattern);
            // A size with two repetitions would read "1920 1080 4.100000 4.200000;". The loop at
            // the end of this function reads back exactly this form, so the two must change
            // together.
            figures += std::to_string(s.size.width) + " " + std::to_string(s.size.height);
            for (int r = 0; r < kTimingRepetitions; ++r) {
                channel.step("timing at " + size_text(s.size.width, s.size.height) + ", repetition " + std::to_string(r + 1));
                char ms[32];
                std::snprintf(ms, sizeof ms, " %.6f", host::render_ms(plugin, s.size, frame, blocks, s.frames, s.warmup));
                figures += ms;
            }
            figures += ';';
        }
        plugin.shutdown();
        CheckResult result = pass("");
        result.payload = figures;
        return result;
    });
    // Without a pass there are no figures to read, so a crash, a fault or a run beyond the limit
    // is returned as it is.
    if (measured.status != Status::pass) return measured;
    std::vector<SizeTimes> sizes;
    size_t start = 0;
    // Each size ends in a semicolon, the last one included, so searching for the next semicolon
    // visits them all and stops after the last. Text after a final semicolon would be ignored.
    for (size_t end; (end = measured.payload.find(';', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(measured.payload.substr(start, end - start));
        SizeTimes times;
        line >> times.width >> times.height;
        // Reads figures until the line runs out, so the number of repetitions is stated only in
        // kTimingRepetitions.
        for (double ms; line >> ms;) times.ms.push_back(ms);
        sizes.push_back(std::move(times));
    }
    // The measured times are judged here in the parent, against the budget and the state of the
    // machine; the child only measures.
    return judge_timing(sizes, budget_ms, ctx.fps, machine_load());
}

}  // namespace

const std::vector<CheckDefinition>& contract_checks() {
    // An entry holds the check's name, a flag, the contract rules it stands for and its function.
    // The flag is false for exports and imports, which read the library file without loading it,
    // and true for the checks that load and call the plug-in. replay_command() writes the name
    // random_sequences into its command, so renaming that entry means changing it there as well.
    static const std::vector<CheckDefinition> checks = {
        {"exports", false, {"Five exports"}, check_exports},
        {"imports", false, {"Nothing but memory and maths"}, check_imports},
        {"info", true, {"Whole info record", kInfoAnyTime}, check_info},
        {"init", true, {"Init returns 1"}, check_init},
        {"refused_render", true, {"Refused frame"}, check_refused_render},
        {"whole_frame", true, {kWholeFrame}, check_whole_frame},
        {"bounds", true, {kFrameBounds, kSamplesInBounds}, check_bounds},
        {"inputs_read_only", true, {"Read-only samples"}, check_inputs},
        {"block_lengths", true, {kSamplesInBounds, kWholeFrame}, check_block_lengths},
        {"determinism", true, {kSameBytes}, check_determinism},
        {"reload", true, {"One library, one instance"}, check_reload},
        {"init_reset", true, {"Init restores the start state"}, check_init_reset},
        {"allocation", true, {"No allocation in render"}, check_allocation},
        {"hostile_samples", true, {"Any sample values"}, check_hostile_samples},
        {"call_orders", true, {kOffOrder}, check_call_orders},
        {"random_sequences", true, {kOffOrder, kSameBytes, kWholeFrame, kFrameBounds, kInfoAnyTime}, check_random_sequences},
        {"timing", true, {"Frame-time render"}, check_timing},
    };
    return checks;
}

}  // namespace kivo::check

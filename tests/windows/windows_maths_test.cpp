// mingw's single-precision maths against glibc's: web/reference's maths check,
// built for Windows and run under Wine, and built here against glibc, over the
// same inputs. Where the plug-ins ask (phases in [-16, 16], the angles of a
// frame's pixel offsets) the two differ by one unit in the last place at most,
// and where they differ mingw gives glibc's double-precision result rounded
// to float: glibc's single-precision functions are the ones a bit off there.
// The counts are docs/windows.md's table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "wine_run.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// The check's inputs, in its order: sinf and cosf of every float bit pattern
// at a stride of 1021, then of every float in [-16, 16] at 2^-16, each sinf
// beside its cosf; then atan2f of a 4K frame's pixel offsets (dy by 3, dx by
// 2), then of 2 million random pairs.
constexpr size_t kStrideInputs = ((size_t(1) << 32) + 1020) / 1021;
constexpr size_t kPhaseInputs = 2097153;
constexpr int kRows = 721, kColumns = 1921;
constexpr size_t kOffsetInputs = size_t(kRows) * kColumns;
constexpr size_t kRandomInputs = 2000000;
constexpr size_t kResults = 2 * (kStrideInputs + kPhaseInputs) + kOffsetInputs + kRandomInputs;

std::vector<uint32_t> results(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint32_t> words(kResults);
    in.read(reinterpret_cast<char*>(words.data()), std::streamsize(words.size() * 4));
    if (!in || in.peek() != EOF) throw std::runtime_error(file.string() + " does not hold the check's results");
    return words;
}

float float_of(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
uint32_t bits_of(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Units in the last place between two results (the sign-magnitude bits laid on one line).
int64_t ulps(uint32_t a, uint32_t b) {
    auto line = [](uint32_t bits) { return (bits & 0x80000000u) ? -int64_t(bits & 0x7FFFFFFFu) : int64_t(bits); };
    return std::llabs(line(a) - line(b));
}

struct Tally {
    size_t inputs = 0;
    size_t differ = 0;
    int64_t most_ulps = 0;
    size_t not_double_rounded = 0;  // differing results where mingw's is not the double result rounded
};

class MingwMaths : public ::testing::Test {};

TEST_F(MingwMaths, AgreesWithGlibcToOneUnitWhereThePlugInsAsk) {
    const fs::path work = scratch_folder("maths");
    const fs::path glibc_file = work / "glibc", mingw_file = work / "mingw";
    const std::string glibc_command = std::string(KIVO_MATHS_AGREEMENT_GLIBC) + " " + glibc_file.string() + " >/dev/null";
    ASSERT_EQ(std::system(glibc_command.c_str()), 0);
    const WineRun run = run_under_wine(fs::path(KIVO_WINDOWS_DIR) / "programs" / "maths_agreement.exe",
                                       {windows_path(mingw_file)}, work / "digests");
    ASSERT_EQ(run.status, 0) << "mingw's maths check failed under Wine: " << run.errors;
    const std::vector<uint32_t> glibc = results(glibc_file), mingw = results(mingw_file);
    fs::remove_all(work);

    // x87's fsin and fcos, under mingw's sinf and cosf, reduce by a 66-bit pi,
    // which drifts as |x| grows, and leave |x| >= 2^63 unreduced.
    const double kNear = 4096.0, kReduced = std::ldexp(1.0, 63);
    enum Magnitude { near, far, huge };
    Tally sine_all[3], cosine_all[3], sine_phases, cosine_phases, angle_offsets, angle_random;
    auto count = [](Tally& t, uint32_t g, uint32_t m, double exact) {
        ++t.inputs;
        if (g == m) return;
        ++t.differ;
        t.most_ulps = std::max(t.most_ulps, ulps(g, m));
        if (m != bits_of(float(exact))) ++t.not_double_rounded;
    };
    size_t at = 0;
    for (size_t i = 0; i < kStrideInputs; ++i, at += 2) {
        const double x = float_of(uint32_t(i * 1021));
        const Magnitude m = std::fabs(x) <= kNear ? near : std::fabs(x) < kReduced ? far : huge;
        count(sine_all[m], glibc[at], mingw[at], std::sin(x));
        count(cosine_all[m], glibc[at + 1], mingw[at + 1], std::cos(x));
    }
    for (size_t k = 0; k < kPhaseInputs; ++k, at += 2) {
        const double x = -16.0 + double(k) / 65536.0;
        count(sine_phases, glibc[at], mingw[at], std::sin(x));
        count(cosine_phases, glibc[at + 1], mingw[at + 1], std::cos(x));
    }
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column, ++at)
            count(angle_offsets, glibc[at], mingw[at], std::atan2(-1080.0 + 3 * row, -1920.0 + 2 * column));
    for (size_t i = 0; i < kRandomInputs; ++i, ++at) {
        ++angle_random.inputs;
        if (glibc[at] == mingw[at]) continue;
        ++angle_random.differ;
        angle_random.most_ulps = std::max(angle_random.most_ulps, ulps(glibc[at], mingw[at]));
    }

    const std::pair<const char*, const Tally*> rows[] = {
        {"sinf, every 1021st bit pattern, |x| <= 4096", &sine_all[near]},
        {"cosf, every 1021st bit pattern, |x| <= 4096", &cosine_all[near]},
        {"sinf, every 1021st bit pattern, 4096 < |x| < 2^63", &sine_all[far]},
        {"cosf, every 1021st bit pattern, 4096 < |x| < 2^63", &cosine_all[far]},
        {"sinf, every 1021st bit pattern, |x| >= 2^63, infinities and NaN", &sine_all[huge]},
        {"cosf, every 1021st bit pattern, |x| >= 2^63, infinities and NaN", &cosine_all[huge]},
        {"sinf, [-16, 16] by 2^-16", &sine_phases},       {"cosf, [-16, 16] by 2^-16", &cosine_phases},
        {"atan2f, a 4K frame's pixel offsets", &angle_offsets}, {"atan2f, random bit patterns", &angle_random}};
    for (const auto& [what, t] : rows)
        std::printf("maths %s: %zu inputs, %zu differ, most %lld ulp, %zu of them not glibc's double result rounded\n", what,
                    t->inputs, t->differ, static_cast<long long>(t->most_ulps), t->not_double_rounded);

    for (const Tally* t : {&sine_all[near], &cosine_all[near], &sine_phases, &cosine_phases, &angle_offsets}) {
        EXPECT_LE(t->most_ulps, 1);
        EXPECT_EQ(t->not_double_rounded, 0u);
    }
}

}  // namespace
}  // namespace kivo::test

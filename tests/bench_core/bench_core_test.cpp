// What `kviz bench` and the benchmark suite rely on from the benchmark core:
// the rows it measures, its refusals and the printed table.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "harness.h"
#include "kivo/bench_core.h"

namespace kivo::bench {
namespace {

// The measuring tests start from these options, and each refusal case spoils a fresh copy, so
// measure_pack must accept them as they stand. Tiny sizes and few frames keep a run short.
BenchOptions small_run() {
    BenchOptions options;
    options.sizes = {{64, 48}, {17, 5}};
    options.frames = 3;
    options.warmup_frames = 1;
    options.repetitions = 3;
    options.plugins = test::built_plugins();
    return options;
}

// Per size: the two baselines, then every plug-in in the order asked for.
TEST(BenchPack, MeasuresBaselinesThenEveryPluginAtEverySize) {
    const BenchOptions options = small_run();
    const std::vector<BenchRow> rows = measure_pack(options);
    // This has to be an ASSERT: the loop below indexes rows without a bounds check. The 2 stands
    // for the memset and memcpy rows that each size adds.
    ASSERT_EQ(rows.size(), options.sizes.size() * (options.plugins.size() + 2));
    size_t i = 0;
    for (const host::FrameSize size : options.sizes) {
        std::vector<std::string> names = {"memset", "memcpy"};
        names.insert(names.end(), options.plugins.begin(), options.plugins.end());
        for (const std::string& name : names) {
            const BenchRow& row = rows[i++];
            EXPECT_EQ(row.name, name);
            EXPECT_EQ(row.size.width, size.width);
            EXPECT_EQ(row.size.height, size.height);
            // Timings differ from run to run, so only their sign and finiteness are checked. The
            // spread alone may be zero, when the repetitions agree exactly.
            EXPECT_TRUE(std::isfinite(row.ms_per_frame) && row.ms_per_frame > 0.0) << name;
            EXPECT_TRUE(std::isfinite(row.ratio_to_memset) && row.ratio_to_memset > 0.0) << name;
            EXPECT_TRUE(std::isfinite(row.ratio_to_memcpy) && row.ratio_to_memcpy > 0.0) << name;
            EXPECT_TRUE(std::isfinite(row.spread) && row.spread >= 0.0) << name;
        }
        // By now i is one past this size's rows, so stepping back by names.size() lands on its
        // memset row and the next is memcpy. With three plug-ins, i is 5 after the first size and
        // these are rows 0 and 1. Each baseline measured against itself must give exactly 1.
        EXPECT_DOUBLE_EQ(rows[i - names.size()].ratio_to_memset, 1.0);
        EXPECT_DOUBLE_EQ(rows[i - names.size() + 1].ratio_to_memcpy, 1.0);
    }
}

TEST(BenchPack, PlaysAGivenClip) {
    BenchOptions options = small_run();
    options.samples = 100;
    // 250 samples at 100 per render are two and a half blocks, so the clip's length is no multiple
    // of the block.
    options.clip_left.assign(250, 0.5f);
    options.clip_right.assign(250, -0.25f);
    EXPECT_EQ(measure_pack(options).size(), options.sizes.size() * (options.plugins.size() + 2));
}

TEST(BenchPack, RefusesOptionsThatMeasureNothing) {
    // Options are rebuilt on each call, so a refusal can come only from the one change passed in.
    auto refused = [](auto change) {
        BenchOptions options = small_run();
        change(options);
        EXPECT_THROW(measure_pack(options), std::invalid_argument);
    };
    refused([](BenchOptions& o) { o.frames = 0; });
    refused([](BenchOptions& o) { o.samples = 0; });
    refused([](BenchOptions& o) { o.repetitions = 0; });
    refused([](BenchOptions& o) { o.warmup_frames = -1; });
    refused([](BenchOptions& o) { o.sizes.clear(); });
    refused([](BenchOptions& o) { o.sizes = {{640, 0}}; });
    // Only the left channel is filled, so the two differ in length.
    refused([](BenchOptions& o) { o.clip_left.assign(2000, 0.0f); });
    // Here the channels match, which leaves the clip's shortness as the reason to refuse.
    refused([](BenchOptions& o) {
        o.clip_left.assign(10, 0.0f);
        o.clip_right.assign(10, 0.0f);
    });

    // The options are well formed, so the failure surfaces as a load error, not as an invalid
    // argument.
    BenchOptions unknown = small_run();
    unknown.plugins = {"no_such_plugin"};
    EXPECT_THROW(measure_pack(unknown), host::LoadError);
}

TEST(BenchTable, PrintsAHeaderAndOneLinePerRow) {
    // The spread is a fraction printed as a whole percentage: 0.216 becomes 22 %.
    const std::vector<BenchRow> rows = {
        {"memset", {3840, 2160}, 1.5, 666.7, 1.0, 0.5, 0.04},
        {"column_meter", {3840, 2160}, 1.8, 555.6, 1.2, 0.6, 0.216},
    };
    std::ostringstream out;
    print_table(out, rows);
    EXPECT_EQ(out.str(),
              "| plug-in | size | ms per frame | fps | x memset | x memcpy | spread |\n"
              "|---|---|---:|---:|---:|---:|---:|\n"
              "| memset | 3840 x 2160 | 1.500 | 667 | 1.00 | 0.50 | 4 % |\n"
              "| column_meter | 3840 x 2160 | 1.800 | 556 | 1.20 | 0.60 | 22 % |\n");
}

// A busy machine is named by its load average before or after the run and by
// every row whose repetitions spread too far; an unknown load says nothing.
TEST(BenchFigures, WarnsWhenTheMachineIsBusy) {
    const std::vector<BenchRow> rows = {
        {"memset", {1920, 1080}, 0.1, 10000.0, 1.0, 0.5, 0.05},
        {"silk_flow", {1920, 1080}, 0.2, 5000.0, 2.0, 1.0, 0.15},  // at the limit: not above it
        {"glow_line", {3840, 2160}, 2.0, 500.0, 3.0, 1.5, 0.31},
    };
    // Both loads are below 1, so the one warning comes from the row at 0.31.
    EXPECT_EQ(busy_warnings(rows, 0.2, 0.4),
              std::vector<std::string>{"glow_line at 3840 x 2160: the repetitions spread by 31 % (above 15 %)"});
    // With no rows, only the load can warn; the text quotes the 2.5 taken after the run.
    const std::vector<std::string> loaded = busy_warnings({}, 0.3, 2.5);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], "the machine is busy (load average 2.50, above 1): the figures are not to be trusted");
    // A negative load means unknown.
    EXPECT_TRUE(busy_warnings({}, -1.0, -1.0).empty());
    EXPECT_EQ(busy_warnings({}, 1.7, 0.2).size(), 1u);
}

}  // namespace
}  // namespace kivo::bench

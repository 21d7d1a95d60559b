// Checks a trace of the Kodi add-on against kviz: for every run of a plug-in
// in the trace (from one "start RATE FPS SAMPLE" line to the next), kviz
// renders the same plug-in on the samples the add-on received from SAMPLE on,
// at the run's size and frame rate, and each traced frame must be kviz's frame
// of the same index: every block once, in order, cut by the frame-block rule,
// and the same checksum. Prints a line per run; exits 1 at the first run that
// differs, saying where.
//
//   kodi_trace_check KVIZ TRACE SAMPLES WORK_FOLDER
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kivo/frame_timing.h"
#include "kivo/trace_log.h"
#include "kviz/png_io.h"

namespace {

namespace fs = std::filesystem;

// One "frame" line. The block covers count samples per channel beginning at first, which is
// counted from the start of the run, not of the samples file.
struct TracedFrame {
    long long index = 0, first = 0;
    int count = 0;
    bool shown = false;
    std::string plugin;
    int width = 0, height = 0;
    unsigned long long checksum = 0;
};

struct Run {
    int rate = 0;
    double fps = 0;
    // Position in the samples file, in left-right pairs, where block position 0 of this run lies.
    long long sample = 0;
    std::vector<TracedFrame> frames;
};

// Lines that fit neither pattern are skipped, so other trace output may stand between them.
std::vector<Run> read_runs(const fs::path& trace) {
    std::ifstream in(trace);
    if (!in) throw std::runtime_error("cannot read " + trace.string());
    std::vector<Run> runs;
    std::string line;
    while (std::getline(in, line)) {
        Run run;
        TracedFrame f;
        // The scan widths 15 and 127 leave room for the terminating zero; change them together
        // with these sizes.
        char shown[16] = {}, plugin[128] = {};
        if (std::sscanf(line.c_str(), "start %d %lf %lld", &run.rate, &run.fps, &run.sample) == 3) {
            // All eight fields must convert. "block 1470+735" gives first 1470 and count 735, as
            // the plus sign is matched literally before the count is read.
            runs.push_back(run);
        } else if (std::sscanf(line.c_str(), "frame %lld block %lld+%d %15s %127s %dx%d checksum %llx", &f.index, &f.first,
                               &f.count, shown, plugin, &f.width, &f.height, &f.checksum) == 8) {
            if (runs.empty()) throw std::runtime_error("a frame before any start line: " + line);
            f.shown = std::string(shown) == "shown";
            f.plugin = plugin;
            runs.back().frames.push_back(f);
        }
    }
    return runs;
}

// Reads count stereo pairs of raw interleaved floats. With four-byte floats a pair takes 8 bytes,
// so first 1000 seeks to byte 8000.
std::vector<float> read_samples(const fs::path& file, long long first, long long count) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<float> samples(size_t(count) * 2);
    in.seekg(std::streamoff(first) * 2 * std::streamoff(sizeof(float)));
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    // A short read would leave zeros at the end of the vector, and the run would then seem to
    // differ in its picture rather than lack sound.
    if (in.gcount() != std::streamsize(samples.size() * sizeof(float)))
        throw std::runtime_error("the samples file holds fewer samples than the trace's blocks need");
    return samples;
}

void write_wav(const fs::path& file, int rate, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    // Float samples are stored without rounding to integers, which matters because the frames are
    // later compared by exact checksum.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (out == nullptr) throw std::runtime_error("cannot write " + file.string());
    // libsndfile counts in frames here, one value per channel, hence half the vector's size.
    sf_writef_float(out, interleaved.data(), sf_count_t(interleaved.size() / 2));
    sf_close(out);
}

void run_kviz(const std::string& kviz, const std::vector<std::string>& args) {
    // The array only points into kviz and args, which outlive the call. The casts satisfy execv's
    // signature, and execv does not change the strings.
    std::vector<char*> argv{const_cast<char*>(kviz.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(kviz.c_str(), argv.data());
        // Reached only if execv fails. _exit keeps the child from flushing stdio buffers copied
        // from the parent, and the status 127 makes the parent throw.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("kviz render failed");
}

// Empty when the run is kviz's; else what differs first.
std::string check_run(const std::string& kviz, const Run& run, const fs::path& samples, const fs::path& folder) {
    // The run must have at least one frame, which main makes sure of. The last frame supplies the
    // plug-in and size for the single kviz render, and the end of its block tells how much sound
    // to read: 1470+735 needs 2205 pairs.
    const TracedFrame& last = run.frames.back();
    const std::vector<float> sound = read_samples(samples, run.sample, last.first + last.count);
    fs::create_directories(folder);
    const fs::path wav = folder / "received.wav";
    write_wav(wav, run.rate, sound);
    std::ostringstream fps, size;
    // 17 significant digits bring a double back exactly. The default of 6 would pass 59.94005994
    // as 59.9401, and kviz could then cut the blocks differently.
    fps.precision(17);
    fps << run.fps;
    size << last.width << "x" << last.height;
    run_kviz(kviz, {"render", last.plugin, "-i", wav.string(), "-o", (folder / "kviz").string(), "--size", size.str(),
                    "--fps", fps.str(), "--force"});
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const TracedFrame& f = run.frames[i];
        std::ostringstream where;
        where << "frame " << i << " of the run";
        // Checked first, since a skipped or repeated index would shift the later blocks and hide
        // the real cause.
        if (f.index != (long long)i) return where.str() + ": traced as frame " + std::to_string(f.index) + " (a block missed or drawn twice)";
        const int64_t start = kivo::host::frame_block_start(int64_t(i), run.rate, run.fps);
        // A block holds at least one sample. If two neighbouring starts are both 5, next becomes 6
        // and the expected count is 1.
        const int64_t next = std::max(kivo::host::frame_block_start(int64_t(i) + 1, run.rate, run.fps), start + 1);
        if (f.first != start || f.count != next - start)
            return where.str() + ": block " + std::to_string(f.first) + "+" + std::to_string(f.count) + ", the rule gives " +
                   std::to_string(start) + "+" + std::to_string(next - start);
        // One render with the last frame's plug-in and size stands for the whole run, so a frame
        // that differs in either has nothing to be compared with.
        if (f.plugin != last.plugin || f.width != last.width || f.height != last.height)
            return where.str() + ": the plug-in or size changed within a run";
        char name[32];
        // The name must match the files in the render's output folder: index 12 gives
        // frame_000012.png.
        std::snprintf(name, sizeof name, "frame_%06zu.png", i);
        const kivo::kviz::RgbaImage image = kivo::kviz::read_png(folder / "kviz" / name);
        // The checksum is taken over the decoded pixels, so the way the PNG was compressed has no
        // influence.
        const unsigned long long expected = kivo::host::frame_checksum(image.pixels.data(), image.pixels.size());
        if (expected != f.checksum) {
            char text[96];
            std::snprintf(text, sizeof text, ": checksum %016llx, kviz's is %016llx", f.checksum, expected);
            return where.str() + text;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kodi_trace_check KVIZ TRACE SAMPLES WORK_FOLDER\n");
        return 2;
    }
    try {
        const std::vector<Run> runs = read_runs(argv[2]);
        // Counts differing runs without stopping, so the runs after one that differs are still
        // checked and printed. An exception, by contrast, ends the whole check with status 2.
        int differing = 0;
        for (size_t r = 0; r < runs.size(); ++r) {
            const Run& run = runs[r];
            // check_run takes the last frame, so a run without frames must not reach it. Such a
            // run is reported but does not count as differing.
            if (run.frames.empty()) {
                std::printf("run %zu: no frames drawn, from sample %lld\n", r, run.sample);
                continue;
            }
            // Each run gets its own folder, such as run0 or run1, so its frames cannot be mistaken
            // for those of another run.
            const std::string wrong =
                check_run(argv[1], run, argv[3], fs::path(argv[4]) / ("run" + std::to_string(r)));
            std::printf("run %zu: %s %dx%d, %d Hz, %g fps, from sample %lld: %zu frames, %s\n", r,
                        run.frames.back().plugin.c_str(), run.frames.back().width, run.frames.back().height, run.rate,
                        run.fps, run.sample, run.frames.size(), wrong.empty() ? "all kviz's" : ("NOT kviz's: " + wrong).c_str());
            differing += wrong.empty() ? 0 : 1;
        }
        return differing == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kodi_trace_check: %s\n", e.what());
        return 2;
    }
}

// The README and the manual in docs/ as a reader tries them: every kviz
// command line in their code blocks parses with kviz's own option table, the
// cheap ones run as written, so do the GStreamer pipelines, the scripts they
// name are there, and every relative link leads to a file (and a heading)
// that exists.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "kviz_support.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::RunResult;

const fs::path kSourceDir = KIVO_SOURCE_DIR;

// The documents a reader is sent through: the front page and the manual.
std::vector<fs::path> documents() {
    std::vector<fs::path> files{"README.md"};
    std::vector<fs::path> manual;
    for (const auto& entry : fs::directory_iterator(kSourceDir / "docs"))
        if (entry.path().extension() == ".md") manual.push_back(fs::relative(entry.path(), kSourceDir));
    std::sort(manual.begin(), manual.end());
    files.insert(files.end(), manual.begin(), manual.end());
    return files;
}

std::vector<std::string> lines_of(const fs::path& document) {
    std::ifstream in(kSourceDir / document);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------
// Code blocks and the command lines in them.

struct CodeBlock {
    std::string language;
    std::vector<std::pair<int, std::string>> lines;  // 1-based line number, text
};

std::vector<CodeBlock> code_blocks(const std::vector<std::string>& lines) {
    std::vector<CodeBlock> blocks;
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) == 0) {
            if (!inside) blocks.push_back({lines[i].substr(3), {}});
            inside = !inside;
        } else if (inside) {
            blocks.back().lines.emplace_back(int(i) + 1, lines[i]);
        }
    }
    return blocks;
}

// A command line's words, split as the shell splits them: quotes, backslashes,
// and the operators that end a command (|, &&, ;) as words of their own; a
// comment ends the line.
std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    const auto end_word = [&] {
        if (in_word) words.push_back(word);
        word.clear();
        in_word = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'' || c == '"') {
            const size_t close = line.find(c, i + 1);
            word += line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            in_word = true;
            if (close == std::string::npos) break;
            i = close;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            end_word();
        } else if (c == '#' && !in_word) {
            break;
        } else if (c == '|' || c == ';' || (c == '&' && i + 1 < line.size() && line[i + 1] == '&')) {
            end_word();
            words.push_back(c == '&' ? "&&" : std::string(1, c));
            if (c == '&') ++i;
        } else {
            word += c;
            in_word = true;
        }
    }
    end_word();
    return words;
}

// The commands of a block: where some lines start with a "$ " prompt, only
// those (the rest is what they print); otherwise every line, with backslash
// continuations joined.
std::vector<std::pair<int, std::string>> command_lines(const CodeBlock& block) {
    const bool prompted = std::any_of(block.lines.begin(), block.lines.end(),
                                      [](const auto& l) { return l.second.rfind("$ ", 0) == 0; });
    std::vector<std::pair<int, std::string>> commands;
    bool continued = false;
    for (const auto& [number, text] : block.lines) {
        if (prompted && text.rfind("$ ", 0) != 0) continue;
        std::string line = prompted ? text.substr(2) : text;
        const bool continues = !line.empty() && line.back() == '\\';
        if (continues) line.pop_back();
        if (continued) commands.back().second += " " + line;
        else if (line.find_first_not_of(' ') != std::string::npos) commands.emplace_back(number, line);
        continued = continues && !commands.empty();
    }
    return commands;
}

bool is_shell(const std::string& language) {
    return language.empty() || language == "sh" || language == "bash" || language == "console";
}

bool is_assignment(const std::string& word) {
    const size_t equals = word.find('=');
    return equals != std::string::npos && equals > 0 &&
           std::all_of(word.begin(), word.begin() + long(equals),
                       [](char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '_'; });
}

// The simple commands of a line, each without the variable settings before it.
std::vector<std::vector<std::string>> simple_commands(const std::string& line) {
    std::vector<std::vector<std::string>> commands(1);
    for (const std::string& word : shell_words(line)) {
        if (word == "|" || word == ";" || word == "&&") {
            commands.emplace_back();
        } else if (!commands.back().empty() || !is_assignment(word)) {
            commands.back().push_back(word);
        }
    }
    std::erase_if(commands, [](const auto& c) { return c.empty(); });
    return commands;
}

struct Example {
    std::string document;
    int line = 0;
    std::string text;               // the whole command line, as the shell would get it
    std::vector<std::string> args;  // what kviz is given
    bool as_kviz = false;           // called as `kviz` (not by a build path under taskset or valgrind)
};

// Where it stands and what kviz is given, without the line's comment.
void PrintTo(const Example& example, std::ostream* out) {
    *out << example.document << ":" << example.line << ": kviz";
    for (const std::string& arg : example.args) *out << " " << (arg.find(' ') == std::string::npos ? arg : "'" + arg + "'");
}

std::vector<Example> kviz_examples() {
    std::vector<Example> examples;
    for (const fs::path& document : documents()) {
        for (const CodeBlock& block : code_blocks(lines_of(document))) {
            if (!is_shell(block.language)) continue;
            for (const auto& [number, text] : command_lines(block)) {
                for (const std::vector<std::string>& command : simple_commands(text)) {
                    const auto kviz = std::find_if(command.begin(), command.end(), [](const std::string& w) {
                        return w == "kviz" || (w.size() > 5 && w.ends_with("/kviz"));
                    });
                    if (kviz == command.end()) continue;
                    examples.push_back({document.string(), number, text, {kviz + 1, command.end()},
                                        kviz == command.begin() && *kviz == "kviz"});
                }
            }
        }
    }
    return examples;
}

std::string example_name(const ::testing::TestParamInfo<Example>& info) {
    std::string name = info.param.document + "_line_" + std::to_string(info.param.line);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// ---------------------------------------------------------------------------
// Parsing with kviz's own option table.

// kviz's command line that stops once parsing is done, before any command does its work.
struct Parsed {};
class ParseOnly : public CLI::App {
    void pre_callback() override { throw Parsed{}; }
};

class DocExample : public ::testing::TestWithParam<Example> {};

TEST_P(DocExample, ParsesWithKvizsOptions) {
    kivo::kviz::GlobalOptions global;
    ParseOnly app;
    kivo::kviz::build_app(app, global);
    std::vector<std::string> reversed(GetParam().args.rbegin(), GetParam().args.rend());
    try {
        app.parse(reversed);
        ADD_FAILURE() << "kviz parsed the line without stopping";
    } catch (const Parsed&) {
    } catch (const CLI::ParseError& e) {
        // --help and --version end the parse with success.
        if (e.get_exit_code() != 0) ADD_FAILURE() << "kviz does not take this command line: " << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "kviz refuses this command line: " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExample, ::testing::ValuesIn(kviz_examples()), example_name);

TEST(DocExamples, AreFoundInTheDocuments) {
    // A change in how code blocks are written must not leave this test with nothing to look at.
    const std::vector<Example> examples = kviz_examples();
    std::set<std::string> commands;
    for (const Example& example : examples)
        if (!example.args.empty()) commands.insert(example.args.front());
    for (const char* command : {"list", "info", "render", "play", "devices", "sheet", "bench", "check"})
        EXPECT_TRUE(commands.count(command)) << "no example of kviz " << command;
}

// ---------------------------------------------------------------------------
// Running the cheap ones as written, in a folder holding the songs they name.

// The files named by -i or as a library, other than standard input.
std::vector<std::string> named_files(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-i" || args[i] == "--input") && i + 1 < args.size() && args[i + 1] != "-") files.push_back(args[i + 1]);
        if (args[i].ends_with(".so")) files.push_back(args[i]);
    }
    return files;
}

const std::set<std::string> kSongs = {"song.flac", "song.ogg", "song.wav"};

// Run: the commands a reader types as `kviz ...` with the songs at hand. Not
// run: `play`, which opens a window until it is closed, the measurements
// (called by their build path under taskset or valgrind), and lines about a
// library of the reader's own.
bool cheap(const Example& example) {
    if (!example.as_kviz || example.args.empty() || example.args.front() == "play") return false;
    const std::vector<std::string> files = named_files(example.args);
    return std::all_of(files.begin(), files.end(), [](const std::string& f) { return kSongs.count(f) > 0; });
}

// Each once: the README repeats some of the manual's.
[[maybe_unused]] std::vector<Example> cheap_examples() {
    std::vector<Example> examples;
    std::set<std::string> seen;
    for (const Example& example : kviz_examples())
        if (cheap(example) && seen.insert(example.text).second) examples.push_back(example);
    return examples;
}

std::vector<float> stereo_signal(int64_t frames) { return kivo::test::pcm16_signal(frames * 2, 7); }

// song.flac and song.ogg of two seconds; song.wav of 31, for the example that begins 30 s in.
void write_songs(const fs::path& folder) {
    kivo::test::write_audio(folder / "song.flac", 48000, 2, stereo_signal(2 * 48000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    kivo::test::write_audio(folder / "song.ogg", 48000, 2, stereo_signal(2 * 48000), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    kivo::test::write_audio(folder / "song.wav", 8000, 2, stereo_signal(31 * 8000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

class CheapDocExample : public ::testing::TestWithParam<Example> {};

TEST_P(CheapDocExample, RunsAsWritten) {
    const fs::path folder = kivo::test::scratch_folder("docs_example");
    write_songs(folder);
    const std::string path = fs::path(KVIZ_BINARY).parent_path().string() + ":" + std::getenv("PATH");
    const RunResult run = kivo::test::run_program(
        "/bin/sh", {"-c", "cd '" + folder.string() + "' && " + GetParam().text},
        {{"PATH", path}, {"KIVO_VIZ_PLUGIN_PATH", ""}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

#if !KIVO_SANITIZED
INSTANTIATE_TEST_SUITE_P(Docs, CheapDocExample, ::testing::ValuesIn(cheap_examples()), example_name);
#else
// The runs check the documents, which the release build does; instrumented,
// the plug-ins are too slow for the timing check that `kviz check all` runs.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CheapDocExample);
#endif

// The recipe for spreading a library over machines, run as written with this
// machine (`:`) for the machines it names: each song's video comes back
// beside it and the songs stay.
TEST(DocRecipe, ParallelOverMachinesRunsOnThisOne) {
    if (!kivo::test::on_path("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
    std::string recipe;
    for (const CodeBlock& block : code_blocks(lines_of("docs/kviz.md")))
        for (const auto& [number, text] : command_lines(block))
            if (text.find("| parallel ") != std::string::npos && text.find("--sshlogin ") != std::string::npos) recipe = text;
    ASSERT_FALSE(recipe.empty()) << "docs/kviz.md has no parallel recipe";
    const std::regex machines("--sshlogin [^ ]+");
    recipe = std::regex_replace(recipe, machines, "--sshlogin :");
    const fs::path folder = kivo::test::scratch_folder("docs_parallel");
    fs::create_directories(folder / "album");
    for (const char* song : {"a.flac", "b.flac"})
        kivo::test::write_audio(folder / "album" / song, 48000, 2, stereo_signal(24000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string path = fs::path(KVIZ_BINARY).parent_path().string() + ":" + std::getenv("PATH");
    const RunResult run = kivo::test::run_program("/bin/sh", {"-c", "cd '" + folder.string() + "' && " + recipe},
                                                  {{"PATH", path}, {"HOME", folder.string()}, {"KIVO_VIZ_PLUGIN_PATH", ""}});
    ASSERT_EQ(run.exit_code, 0) << recipe << "\n" << run.out << run.err;
    EXPECT_EQ(kivo::test::files_in(folder / "album"), (std::vector<std::string>{"a.flac", "a.mp4", "b.flac", "b.mp4"}));
}

// The GStreamer pipelines, with this build's elements, on the same songs.
// Not run: playbin, which opens a window and a sound device.
struct Pipeline {
    std::string document;
    int line = 0;
    std::string text;
};

void PrintTo(const Pipeline& pipeline, std::ostream* out) {
    *out << pipeline.document << ":" << pipeline.line << ": " << pipeline.text.substr(0, pipeline.text.find(" ! "));
}

[[maybe_unused]] std::vector<Pipeline> pipelines() {
    std::vector<Pipeline> found;
    for (const fs::path& document : documents())
        for (const CodeBlock& block : code_blocks(lines_of(document)))
            if (is_shell(block.language))
                for (const auto& [number, text] : command_lines(block))
                    if (text.rfind("gst-launch-1.0 ", 0) == 0 && text.find("playbin") == std::string::npos)
                        found.push_back({document.string(), number, text});
    return found;
}

class DocPipeline : public ::testing::TestWithParam<Pipeline> {};

TEST_P(DocPipeline, RunsAsWritten) {
#ifdef KIVO_GST_PLUGIN_DIR
    const fs::path folder = kivo::test::scratch_folder("docs_pipeline");
    write_songs(folder);
    const RunResult run = kivo::test::run_program(
        "/bin/sh", {"-c", "cd '" + folder.string() + "' && " + GetParam().text},
        {{"GST_PLUGIN_PATH", KIVO_GST_PLUGIN_DIR}, {"GST_REGISTRY_1_0", (folder / "registry.bin").string()},
         {"KIVO_VIZ_PLUGIN_PATH", ""}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
#endif
}

#if defined(KIVO_GST_PLUGIN_DIR) && !KIVO_SANITIZED
INSTANTIATE_TEST_SUITE_P(Docs, DocPipeline, ::testing::ValuesIn(pipelines()),
                         [](const ::testing::TestParamInfo<Pipeline>& info) {
                             return example_name({{info.param.document, info.param.line, {}, {}, false}, info.index});
                         });
#else
// Without the elements there is nothing to run them with; instrumented, the
// element would be loaded into a program that is not.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocPipeline);
#endif

// ---------------------------------------------------------------------------
// Scripts and links.

TEST(DocCommands, EveryScriptTheyNameIsThere) {
    for (const fs::path& document : documents()) {
        for (const CodeBlock& block : code_blocks(lines_of(document))) {
            if (!is_shell(block.language)) continue;
            for (const auto& [number, text] : command_lines(block)) {
                for (const std::vector<std::string>& command : simple_commands(text)) {
                    for (const std::string& word : command) {
                        if (!word.starts_with("scripts/") && !word.starts_with("docs/") && !word.starts_with("fuzz/")) continue;
                        EXPECT_TRUE(fs::exists(kSourceDir / word)) << document.string() << ":" << number << ": " << word;
                    }
                }
            }
        }
    }
}

// A heading's anchor as the project's web host makes it: lower case, spaces to
// dashes, punctuation other than dashes and underscores dropped.
std::string anchor_of(const std::string& heading) {
    std::string anchor;
    for (char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_') anchor += char(std::tolower(u));
        else if (c == ' ') anchor += '-';
    }
    return anchor;
}

std::set<std::string> anchors_in(const fs::path& document) {
    std::set<std::string> anchors;
    bool in_code = false;
    for (const std::string& line : lines_of(document)) {
        if (line.rfind("```", 0) == 0) in_code = !in_code;
        if (in_code || line.empty() || line[0] != '#') continue;
        anchors.insert(anchor_of(line.substr(line.find_first_not_of('#'))).substr(1));
    }
    return anchors;
}

TEST(DocLinks, EveryRelativeLinkLeadsToAFileAndHeadingThatExist) {
    const std::regex link(R"(\]\(([^)\s]+)\))");
    const std::regex code_span("`[^`]*`");
    for (const fs::path& document : documents()) {
        bool in_code = false;
        int number = 0;
        for (const std::string& raw : lines_of(document)) {
            ++number;
            if (raw.rfind("```", 0) == 0) in_code = !in_code;
            if (in_code) continue;
            const std::string line = std::regex_replace(raw, code_span, "``");
            for (auto it = std::sregex_iterator(line.begin(), line.end(), link); it != std::sregex_iterator(); ++it) {
                const std::string target = (*it)[1];
                if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
                const std::string where = document.string() + ":" + std::to_string(number) + ": " + target;
                const size_t hash = target.find('#');
                const std::string file = target.substr(0, hash);
                const fs::path resolved = file.empty() ? document : (document.parent_path() / file).lexically_normal();
                if (!fs::exists(kSourceDir / resolved)) {
                    ADD_FAILURE() << where << " leads to no file";
                    continue;
                }
                if (hash == std::string::npos || resolved.extension() != ".md") continue;
                EXPECT_TRUE(anchors_in(resolved).count(target.substr(hash + 1))) << where << " leads to no heading";
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The packages, named alike wherever they are listed.

namespace {

struct Package {
    std::string component;
    std::string name;  // the Debian package's
};

// The build's components and their packages, as cpack makes them: from the
// CPackConfig.cmake the build wrote, so a new component needs only its rows here.
std::vector<Package> built_packages() {
    std::ifstream in(KIVO_CPACK_CONFIG);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch all;
    std::vector<Package> packages;
    if (!std::regex_search(text, all, std::regex(R"re(set\(CPACK_COMPONENTS_ALL "([^"]*)"\))re"))) return packages;
    std::stringstream components(all[1].str());
    for (std::string component; std::getline(components, component, ';');) {
        std::string upper = component;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        std::smatch name;
        const std::regex field("set\\(CPACK_DEBIAN_" + upper + R"re(_PACKAGE_NAME "([^"]+)"\))re");
        packages.push_back({component, std::regex_search(text, name, field) ? name[1].str() : ""});
    }
    return packages;
}

// The lines under a "## " heading, up to the next one.
std::vector<std::string> section(const fs::path& document, const std::string& heading) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : lines_of(document)) {
        if (line.rfind("## ", 0) == 0) inside = line == "## " + heading;
        else if (inside) lines.push_back(line);
    }
    return lines;
}

bool any_line(const std::vector<std::string>& lines, const std::function<bool(const std::string&)>& fits) {
    return std::any_of(lines.begin(), lines.end(), fits);
}

}  // namespace

TEST(DocPackages, EveryPackageAndComponentIsListedWherePackagesAre) {
    const std::vector<Package> packages = built_packages();
    if (packages.empty()) GTEST_SKIP() << "this build makes no packages (no " << KIVO_CPACK_CONFIG << ")";
    const std::vector<std::string> readme = section("README.md", "Installing");
    const std::vector<std::string> table = section("docs/installing.md", "Debian packages");
    const std::vector<std::string> places = section("docs/installing.md", "What goes where");
    ASSERT_FALSE(readme.empty() || table.empty() || places.empty()) << "a section these checks read was renamed";
    for (const Package& package : packages) {
        ASSERT_FALSE(package.name.empty()) << "component " << package.component << " has no Debian package name";
        const std::string quoted = "`" + package.name + "`";
        EXPECT_TRUE(any_line(readme, [&](const std::string& l) { return l.find(quoted) != std::string::npos; }))
            << "README.md's Installing names no " << quoted;
        EXPECT_TRUE(any_line(table, [&](const std::string& l) { return l.rfind("| " + quoted + " |", 0) == 0; }))
            << "docs/installing.md's package table has no row for " << quoted;
        const std::string component = "| `" + package.component + "` |";
        EXPECT_TRUE(any_line(places, [&](const std::string& l) { return l.ends_with(component); }))
            << "docs/installing.md's What goes where has no row for component " << package.component;
    }
}

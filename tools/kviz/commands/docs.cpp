// The manual page, the bash completion and the option reference of
// docs/kviz.md, all written from the options the parser itself holds, so
// --help, the page, the completion and the manual cannot disagree.
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "kivo/check.h"
#include "kviz/error.h"
#include "kviz/video_sink.h"

namespace kivo::kviz {

namespace {

const char* const kManSection = "1";

// An empty group is how CLI11 hides a command from --help; register_generate uses it, which keeps
// generate out of the page, the completion and the reference.
bool visible(const CLI::App* sub) { return !sub->get_group().empty(); }

std::vector<const CLI::App*> visible_commands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* s) { return visible(s); });
}

// The same rule for options: one with an empty group is left out of all three outputs.
std::vector<const CLI::Option*> visible_options(const CLI::App& command) {
    return command.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

// roff treats a leading '.' or '\'' as a request and '\' and '-' specially.
std::string roff(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        // "\&" prints nothing, but it keeps the dot or quote from being the first character of the
        // line.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        // Only the input is scanned, so the backslashes added here are not escaped again: "-i"
        // becomes "\-i", and a single backslash becomes "\e".
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        // A description may hold several lines, and each of them can start a request, so the guard
        // is armed again after every newline.
        line_start = c == '\n';
    }
    return out;
}

// "-i, --input FILE" or "plugin" as the page shows it.
std::string option_heading(const CLI::Option& option) {
    // A positional has no dashes and is shown by its bare name.
    if (option.get_positional()) return option.get_name();
    std::string names;
    for (const std::string& s : option.get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : option.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    // A type size of 0 marks a flag, which takes no value and so gets no value name after it.
    if (option.get_type_size() != 0 && !option.get_type_name().empty()) names += " " + option.get_type_name();
    return names;
}

std::string option_text(const CLI::Option& option) {
    std::string text = option.get_description();
    // The default string is there only for options registered with capture_default_str or
    // default_val. Options that tell their default in the description, such as --size of bench,
    // leave it unset, so it isn't printed twice.
    if (!option.get_default_str().empty()) text += " (default: " + option.get_default_str() + ")";
    if (option.get_required()) text += " (required)";
    return text;
}

void write_options(const CLI::App& command, std::ostream& out) {
    for (const CLI::Option* option : visible_options(command)) {
        // get_name gives the first long name, so this also matches "-h,--help". write_man_page
        // writes that entry once by hand.
        if (option->get_name() == "--help") continue;
        out << ".TP\n.B " << roff(option_heading(*option)) << "\n" << roff(option_text(*option)) << "\n";
    }
}

// Every word that may follow the command, for the completion's word list.
std::string completion_words(const CLI::App& command) {
    std::string words;
    for (const CLI::Option* option : visible_options(command)) {
        for (const std::string& s : option->get_snames()) words += " -" + s;
        for (const std::string& l : option->get_lnames()) words += " --" + l;
    }
    // Every word was added with a space before it, so the first character is dropped; an empty
    // list has none to drop. Positionals have neither short nor long names and add nothing.
    return words.empty() ? words : words.substr(1);
}

std::string joined(const std::vector<std::string>& words, const char* between) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
    return text;
}

// The values an option's type stands for, from the tables --help lists them from.
std::vector<std::string> value_words(const std::string& type) {
    // The key is the type_name given at registration: --only and --skip of check complete to check
    // names because they are registered as "CHECK". A type without a table gives an empty list,
    // which value_completion takes as "no words known".
    if (type == "CODEC") return codec_choices();
    if (type == "PRESET") return preset_choices();
    if (type == "FORMAT") return pixel_format_choices();
    if (type == "CHECK") return check::check_names();
    return {};
}

// What the completion offers as the value of `option`: files, folders,
// plug-in names or the words of its type; nothing for one that takes a value
// of another kind (a size, a number); empty for a flag.
std::string value_completion(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    if (type == "FILE") return "_kviz_paths -f";
    if (type == "DIR") return "_kviz_paths -d";
    if (type == "PLUGIN") return "COMPREPLY=($(compgen -W \"$(_kviz_plugins)\" -- \"$cur\"))";
    const std::vector<std::string> words = value_words(type);
    if (!words.empty()) return "COMPREPLY=($(compgen -W \"" + joined(words, " ") + "\" -- \"$cur\"))";
    // A required value of an unknown kind gets an empty reply, which stops the script from
    // offering option names in its place. With a minimum of 0 the next word may be anything, so
    // the empty string lets completion go on to the command's word list.
    if (option.get_expected_min() > 0) return "COMPREPLY=()";
    return "";
}

// The cases of the options' values: "render:-i|render:--input|..." and what
// to offer there; a command of "*" stands for the options of kviz itself,
// taken before any command. Options offered the same share one case.
using ValueCases = std::vector<std::pair<std::string, std::string>>;  // action, pattern

// Adds the options of one command to cases that may already hold those of others. For check,
// --only and --skip have the same action, so they end up in one pattern,
// "check:--only|check:--skip".
void add_value_cases(const CLI::App& options_of, const std::string& command, ValueCases& cases) {
    for (const CLI::Option* option : visible_options(options_of)) {
        // The script matches on the word before the cursor, and a positional has no such word to
        // match.
        if (option->get_positional()) continue;
        const std::string action = value_completion(*option);
        if (action.empty()) continue;
        auto same = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == action; });
        // Inserting may move the vector's elements, so the iterator is taken anew from insert.
        // Appending keeps the cases in the order they were first met, which the script depends on.
        if (same == cases.end()) same = cases.insert(cases.end(), {action, ""});
        for (const std::string& s : option->get_snames()) same->second += (same->second.empty() ? "" : "|") + command + ":-" + s;
        for (const std::string& l : option->get_lnames()) same->second += (same->second.empty() ? "" : "|") + command + ":--" + l;
    }
}

// A table cell: a '|' would end the cell.
std::string markdown_cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        // "a|b" becomes "a\|b". A newline would end the table row, so it becomes a space.
        if (c == '|') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

void write_markdown_options(const CLI::App& command, std::ostream& out) {
    std::vector<const CLI::Option*> options = visible_options(command);
    // Dropped before the test for emptiness, so a command whose only option is --help gets the
    // sentence and not a table without rows.
    std::erase_if(options, [](const CLI::Option* o) { return o->get_name() == "--help"; });
    if (options.empty()) {
        out << "No options of its own.\n";
        return;
    }
    out << "| option | what it sets |\n|---|---|\n";
    for (const CLI::Option* option : options) {
        out << "| `" << markdown_cell(option_heading(*option)) << "` | " << markdown_cell(option_text(*option)) << " |\n";
    }
}

}  // namespace

void write_markdown_reference(const CLI::App& app, std::ostream& out) {
    out << "### kviz\n\nOptions of kviz itself, which every command takes:\n\n";
    write_markdown_options(app, out);
    // This row continues the table just written, so the app must have a visible option of its own
    // besides --help; build_app gives it several.
    out << "| `-h, --help` | Print the help of kviz or of a command, and exit |\n";
    // Every command takes --help as well; it is said once, above.
    for (const CLI::App* command : visible_commands(app)) {
        // The full stop is added here, so descriptions are registered without one.
        out << "\n### kviz " << command->get_name() << "\n\n" << command->get_description() << ".\n\n";
        write_markdown_options(*command, out);
    }
}

void write_man_page(const CLI::App& app, std::ostream& out) {
    out << ".TH KVIZ " << kManSection << " \"\" \"kviz " KVIZ_VERSION "\" \"User Commands\"\n";
    // Takes what follows the colon and one space: "kviz: see, hear and export" gives "see, hear
    // and export". The app's description must therefore keep its "kviz: " prefix.
    out << ".SH NAME\nkviz \\- " << roff(app.get_description().substr(app.get_description().find(':') + 2)) << "\n";
    out << ".SH SYNOPSIS\n.B kviz\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n";
    out << ".SH OPTIONS\n";
    write_options(app, out);
    out << ".TP\n.B \\-h, \\-\\-help\nPrint the help of kviz or of a command, and exit\n";
    out << ".SH COMMANDS\n";
    for (const CLI::App* command : visible_commands(app)) {
        out << ".SS \"kviz " << roff(command->get_name()) << "\"\n" << roff(command->get_description()) << "\n";
        write_options(*command, out);
        // The footer every command shares comes once, at the end of the page.
        std::string own = command->get_footer();
        // A CLI11 subcommand inherits its parent's footer when it is created. Everything from the
        // shared text on is erased, so a command's own text has to stand before it.
        if (const size_t shared = own.find(app.get_footer()); shared != std::string::npos) own.erase(shared);
        while (!own.empty() && own.back() == '\n') own.pop_back();
        // ".PP" starts a paragraph at the normal margin, ending the indentation of the last ".TP"
        // entry.
        if (!own.empty()) out << ".PP\n" << roff(own) << "\n";
    }
    out << ".SH \"EXIT STATUS AND ENVIRONMENT\"\n";
    std::istringstream footer(app.get_footer());
    // roff would join the footer's lines into one filled paragraph; ".br" keeps each on its own
    // line.
    for (std::string line; std::getline(footer, line);) out << roff(line) << "\n.br\n";
}

// The script first looks for a command among the words before the cursor. It then matches
// "command:previous word" against the option values and returns on a hit; otherwise it offers the
// command's options, with plug-in names where they fit. The lists of commands, options and fixed
// values are written in here, while plug-in names are asked of kviz list at completion time.
void write_bash_completion(const CLI::App& app, std::ostream& out) {
    std::vector<std::string> names;
    for (const CLI::App* command : visible_commands(app)) names.push_back(command->get_name());
    out << "# bash completion for kviz, written by kviz generate bash-completion\n"
           "\n"
           "# Files (-f) or folders (-d) one to a line, so that a name with spaces stays\n"
           "# one word, and bash quotes each as it puts it in.\n"
           "_kviz_paths() {\n"
           "    local IFS=$'\\n'\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    COMPREPLY=($(compgen \"$1\" -- \"$cur\"))\n"
           "}\n"
           "\n"
           "_kviz_plugins() {\n"
           "    echo all\n"
           "    kviz list 2>/dev/null | awk 'NR > 1 { print $1 }'\n"
           "}\n"
           "\n"
           "_kviz() {\n"
           "    local cur prev command i\n"
           "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
           "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
           "    # The word as the shell reads it: without its opening quote and backslashes.\n"
           "    [[ \"$cur\" == [\\\"\\']* ]] && cur=\"${cur:1}\"\n"
           "    cur=\"${cur//\\\\/}\"\n"
           "    command=\"\"\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case \"${COMP_WORDS[i]}\" in\n"
           "            " << joined(names, "|") << ") command=\"${COMP_WORDS[i]}\"; break ;;\n"
           "        esac\n"
           "    done\n"
           "    case \"$command:$prev\" in\n";
    ValueCases cases;
    // In a bash pattern "*" matches any command, or none, so kviz's own options complete their
    // values anywhere on the line. They are added first because bash takes the first case that
    // matches.
    add_value_cases(app, "*", cases);
    for (const CLI::App* command : visible_commands(app)) add_value_cases(*command, command->get_name(), cases);
    for (const auto& [action, pattern] : cases) out << "        " << pattern << ")\n            " << action << "; return ;;\n";
    // The empty case applies while no command has been typed: it offers the commands together with
    // kviz's own options.
    out << "    esac\n"
           "    case \"$command\" in\n"
           "        \"\") COMPREPLY=($(compgen -W \"" << joined(names, " ") << " " << completion_words(app) << "\" -- \"$cur\")) ;;\n";
    for (const CLI::App* command : visible_commands(app)) {
        // Any positional is taken to mean plug-in names, as it does for bench and check. A visible
        // command with another kind of positional would be offered plug-ins as well.
        const bool takes_plugin = !command->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty();
        out << "        " << command->get_name() << ")\n"
            << "            local words=\"" << completion_words(*command) << "\"\n";
        // The test on "$cur" spares a run of kviz list when the user is typing an option.
        if (takes_plugin) out << "            [[ \"$cur\" != -* ]] && words=\"$words $(_kviz_plugins)\"\n";
        out << "            COMPREPLY=($(compgen -W \"$words\" -- \"$cur\")) ;;\n";
    }
    out << "    esac\n"
           "}\n"
           "complete -F _kviz kviz\n";
}

void register_generate(CLI::App& app) {
    CLI::App* command = app.add_subcommand("generate", "Write the manual page or the bash completion to standard output");
    command->group("");  // for the build, not for people
    auto what = std::make_shared<std::string>();
    command->add_option("what", *what, "man, bash-completion or markdown")
        ->required()
        ->check(CLI::IsMember({"man", "bash-completion", "markdown"}));
    // The app is read when the command runs, not when it is registered, so commands registered
    // after generate would appear too. The captured pointer keeps the string that the option
    // writes to alive.
    command->callback([&app, what] {
        // IsMember has already refused other words, so the last branch can only be
        // bash-completion.
        if (*what == "man") write_man_page(app, std::cout);
        else if (*what == "markdown") write_markdown_reference(app, std::cout);
        else write_bash_completion(app, std::cout);
    });
}

}  // namespace kivo::kviz

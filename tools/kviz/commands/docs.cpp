// The manual page, the bash completion and the option reference of
// docs/kviz.md, all written from the options the parser itself holds, so
// --help, the page, the completion and the manual cannot disagree.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "kviz/error.h"

namespace kivo::kviz {

namespace {

const char* const kManSection = "1";

bool visible(const CLI::App* sub) { return !sub->get_group().empty(); }

std::vector<const CLI::App*> visible_commands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* s) { return visible(s); });
}

std::vector<const CLI::Option*> visible_options(const CLI::App& command) {
    return command.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

// roff treats a leading '.' or '\'' as a request and '\' and '-' specially.
std::string roff(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        line_start = c == '\n';
    }
    return out;
}

// "-i, --input FILE" or "plugin" as the page shows it.
std::string option_heading(const CLI::Option& option) {
    if (option.get_positional()) return option.get_name();
    std::string names;
    for (const std::string& s : option.get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : option.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    if (option.get_type_size() != 0 && !option.get_type_name().empty()) names += " " + option.get_type_name();
    return names;
}

std::string option_text(const CLI::Option& option) {
    std::string text = option.get_description();
    if (!option.get_default_str().empty()) text += " (default: " + option.get_default_str() + ")";
    if (option.get_required()) text += " (required)";
    return text;
}

void write_options(const CLI::App& command, std::ostream& out) {
    for (const CLI::Option* option : visible_options(command)) {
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
    return words.empty() ? words : words.substr(1);
}

// Options that take a file or folder, and those that take a plug-in name.
std::string options_taking(const CLI::App& app, const std::string& type) {
    std::string names;
    auto add = [&](const CLI::App& command) {
        for (const CLI::Option* option : visible_options(command)) {
            if (option->get_positional() || option->get_type_name() != type) continue;
            for (const std::string& s : option->get_snames()) names += "|-" + s;
            for (const std::string& l : option->get_lnames()) names += "|--" + l;
        }
    };
    add(app);
    for (const CLI::App* command : visible_commands(app)) add(*command);
    return names.empty() ? names : names.substr(1);
}

// A table cell: a '|' would end the cell.
std::string markdown_cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

void write_markdown_options(const CLI::App& command, std::ostream& out) {
    std::vector<const CLI::Option*> options = visible_options(command);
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
    out << "| `-h, --help` | Print the help of kviz or of a command, and exit |\n";
    // Every command takes --help as well; it is said once, above.
    for (const CLI::App* command : visible_commands(app)) {
        out << "\n### kviz " << command->get_name() << "\n\n" << command->get_description() << ".\n\n";
        write_markdown_options(*command, out);
    }
}

void write_man_page(const CLI::App& app, std::ostream& out) {
    out << ".TH KVIZ " << kManSection << " \"\" \"kviz " KVIZ_VERSION "\" \"User Commands\"\n";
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
        if (const size_t shared = own.find(app.get_footer()); shared != std::string::npos) own.erase(shared);
        while (!own.empty() && own.back() == '\n') own.pop_back();
        if (!own.empty()) out << ".PP\n" << roff(own) << "\n";
    }
    out << ".SH \"EXIT STATUS AND ENVIRONMENT\"\n";
    std::istringstream footer(app.get_footer());
    for (std::string line; std::getline(footer, line);) out << roff(line) << "\n.br\n";
}

void write_bash_completion(const CLI::App& app, std::ostream& out) {
    std::string commands, pattern;
    for (const CLI::App* command : visible_commands(app)) {
        commands += (commands.empty() ? "" : " ") + command->get_name();
        pattern += (pattern.empty() ? "" : "|") + command->get_name();
    }
    out << "# bash completion for kviz, written by kviz generate bash-completion\n"
           "_kviz() {\n"
           "    local cur prev command i\n"
           "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
           "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
           "    command=\"\"\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case \"${COMP_WORDS[i]}\" in\n"
           "            " << pattern << ") command=\"${COMP_WORDS[i]}\"; break ;;\n"
           "        esac\n"
           "    done\n"
           "    case \"$prev\" in\n";
    const std::string files = options_taking(app, "FILE");
    const std::string folders = options_taking(app, "DIR");
    if (!files.empty()) out << "        " << files << ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    if (!folders.empty()) out << "        " << folders << ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    out << "    esac\n"
           "    case \"$command\" in\n"
           "        \"\") COMPREPLY=($(compgen -W \"" << commands << " " << completion_words(app) << "\" -- \"$cur\")) ;;\n";
    for (const CLI::App* command : visible_commands(app)) {
        const bool takes_plugin = !command->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty();
        out << "        " << command->get_name() << ")\n"
            << "            local words=\"" << completion_words(*command) << "\"\n";
        if (takes_plugin) {
            out << "            [[ \"$cur\" != -* ]] && words=\"$words all $(kviz list 2>/dev/null | awk 'NR > 1 { print $1 }')\"\n";
        }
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
    command->callback([&app, what] {
        if (*what == "man") write_man_page(app, std::cout);
        else if (*what == "markdown") write_markdown_reference(app, std::cout);
        else write_bash_completion(app, std::cout);
    });
}

}  // namespace kivo::kviz

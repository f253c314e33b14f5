// Writes the bash completion of quendry from its options and the column table, so that
// neither can change without the completion following:
//
//   quendry_bash_completion OUT

#include "accounts/table/AccountColumns.h"
#include "app/cli/CommandLine.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A word list for compgen, one word a line (captions hold blanks).
std::string Lines(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words)
        out += (out.empty() ? "" : "\n") + word;
    return out;
}

// A text as one single-quoted shell word.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Completion() {
    std::vector<std::string> options;
    std::string fileOptions;
    for (const quendry::TCommandLineOption& option : quendry::CommandLineOptions()) {
        for (const std::string& name : option.Names) {
            const std::string word = (name.size() == 1 ? "-" : "--") + name;
            options.push_back(word);
            if (option.ValueName == "<file>")
                fileOptions += (fileOptions.empty() ? "" : "|") + word;
        }
    }
    std::vector<std::string> captions;
    for (int i = 1; i < quendry::AccountColumnCount; ++i)
        captions.emplace_back(quendry::AccountColumns[static_cast<std::size_t>(i)].Caption);

    return "# bash completion for quendry(1): options, the formats, and the column captions\n"
           "# for --sort and --columns. Written from the program's option and column tables.\n"
           "\n"
           "_quendry()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
           "    # bash splits --option=value at the \"=\".\n"
           "    if [[ $cur == = ]]; then\n"
           "        cur=\n"
           "    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then\n"
           "        prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
           "    fi\n"
           "    local IFS=$'\\n'\n"
           "    local options=" +
           Quoted(Lines(options)) +
           "\n"
           "    local formats=" +
           Quoted("semicolon\ncsv\njson\nndjson\nhtml") +
           "\n"
           "    local columns=" +
           Quoted(Lines(captions)) +
           "\n"
           "    COMPREPLY=()\n"
           "    case $prev in\n"
           "    --format)\n"
           "        COMPREPLY=($(compgen -W \"$formats\" -- \"$cur\"))\n"
           "        return\n"
           "        ;;\n"
           "    --sort | --columns)\n"
           "        # A caption typed with an escaped blank; for --columns only the item after\n"
           "        # the last comma is completed, the ones before it kept.\n"
           "        local word=${cur//\\\\ / } before=\n"
           "        if [[ $prev == --columns && $word == *,* ]]; then\n"
           "            before=${word%,*},\n"
           "            word=${word##*,}\n"
           "        fi\n"
           "        local caption\n"
           "        for caption in $(compgen -W \"$columns\" -- \"$word\"); do\n"
           "            caption=$before$caption\n"
           "            COMPREPLY+=(\"${caption// /\\\\ }\")\n"
           "        done\n"
           "        return\n"
           "        ;;\n"
           "    " +
           fileOptions +
           ")\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "        compopt -o filenames 2>/dev/null\n"
           "        return\n"
           "        ;;\n"
           "    --domain | --server)\n"
           "        return\n"
           "        ;;\n"
           "    esac\n"
           "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "}\n"
           "complete -F _quendry quendry\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quendry_bash_completion OUT\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << Completion();
    out.close();
    if (!out) {
        std::fprintf(stderr, "quendry_bash_completion: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

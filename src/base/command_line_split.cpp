/*
 * Breaks one UTF-16 command line into separate UTF-8 arguments. The program name is read first by
 * its own simpler rule. A loop then skips blanks and reads each further argument through the
 * backslash-and-quote rules, with a quoted flag that lets blanks belong to the argument. Each
 * finished argument is converted by append_wtf8 into a fresh string at the back of the result.
 */
#include "base/command_line_split.h"

#include "base/wtf8.h"

namespace sitepack {
namespace {

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

}  // namespace

std::vector<std::string> split_command_line(std::u16string_view line) {
    // A 0 unit ends the line wherever it stands.
    if (const auto nul = line.find(u'\0'); nul != std::u16string_view::npos) line = line.substr(0, nul);

    std::vector<std::string> arguments;
    // An empty line gives no arguments at all, not even a program name; a line starting with a
    // blank gives an empty program name.
    if (line.empty()) return arguments;

    std::size_t i = 0;
    std::u16string current;

    // The program name: quotes toggle, backslashes mean nothing.
    bool quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
        if (line[i] == u'"') {
            quoted = !quoted;
        } else {
            current.push_back(line[i]);
        }
        ++i;
    }
    arguments.emplace_back();
    append_wtf8(current, arguments.back());

    for (;;) {
        while (i < line.size() && is_blank(line[i])) ++i;
        // Trailing blanks end the loop without adding an empty argument, while a quoted "" yields
        // one empty argument.
        if (i >= line.size()) break;

        current.clear();
        quoted = false;
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            if (line[i] == u'\\') {
                std::size_t run = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++run;
                    ++i;
                }
                // Example: three backslashes and a quote give one backslash and a literal quote;
                // two backslashes and a quote give one backslash and leave the quote to toggle
                // quoting.
                if (i < line.size() && line[i] == u'"') {
                    current.append(run / 2, u'\\');
                    if (run % 2 == 1) {
                        current.push_back(u'"');
                        ++i;
                    }
                    // An even run leaves the quote for the branch below.
                } else {
                    current.append(run, u'\\');
                }
                continue;
            }
            if (line[i] == u'"') {
                // Inside quotes a doubled quote is a literal quote and quoting stays on, so "a""b"
                // gives a"b.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    current.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            current.push_back(line[i]);
            ++i;
        }
        arguments.emplace_back();
        append_wtf8(current, arguments.back());
    }
    return arguments;
}

}  // namespace sitepack

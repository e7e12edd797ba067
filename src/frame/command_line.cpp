/*
 * Turns a UTF-16 command line into UTF-8 argument strings. split_command_line cuts the line at
 * blanks under quoting rules, and it treats the program name differently from the later arguments.
 * append_wtf8 encodes each argument: it joins a valid surrogate pair into one code point and
 * encodes a lone surrogate as a sequence of its own. obtain_argument_sequence takes the platform's
 * already split arguments when it has them and otherwise splits the raw line.
 */
#include "frame/command_line.h"

#include "platform/process.h"

namespace sitepack {
namespace {

// Only space and tab separate arguments; any other whitespace stays inside an argument.
bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// The standard UTF-8 byte layout, chosen by range; append_wtf8 never passes more than 0x10FFFF, so
// four bytes always suffice.
void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

void append_wtf8(std::string& out, std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
        // bytes, and the low unit is consumed.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            const std::uint32_t cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                     (static_cast<std::uint32_t>(units[i + 1]) - 0xDC00);
            append_code_point(out, cp);
            ++i;
        } else {
            // A lone high or low surrogate lands here and becomes a three-byte sequence of its
            // own, so an unpaired unit is kept rather than rejected.
            append_code_point(out, unit);
        }
    }
}

std::vector<std::string> split_command_line(std::u16string_view line) {
    // A 0 unit ends the line wherever it stands.
    if (const auto nul = line.find(u'\0'); nul != std::u16string_view::npos) line = line.substr(0, nul);

    std::vector<std::string> arguments;
    if (line.empty()) return arguments;

    std::size_t i = 0;
    std::u16string current;

    // The program name: quotes toggle, backslashes mean nothing.
    bool quoted = false;
    // Example: "C:\Program Files\x.exe" -a yields C:\Program Files\x.exe, with the quotes dropped
    // and the backslashes kept as they are.
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
        if (line[i] == u'"') {
            quoted = !quoted;
        } else {
            current.push_back(line[i]);
        }
        ++i;
    }
    // The name is pushed even when it is empty because the line starts with a blank, so a
    // non-empty line always yields an argument at index 0.
    arguments.emplace_back();
    append_wtf8(arguments.back(), current);

    for (;;) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size()) break;

        current.clear();
        quoted = false;
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            // Backslashes are literal unless their run ends at a quote: a run of three before a
            // quote gives one backslash and a literal quote, while a run of two gives one
            // backslash and the quote then toggles quoting.
            if (line[i] == u'\\') {
                std::size_t run = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++run;
                    ++i;
                }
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
                // Inside quotes, a doubled quote yields one literal quote and quoting continues.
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
        append_wtf8(arguments.back(), current);
    }
    return arguments;
}

std::vector<std::string> obtain_argument_sequence() {
    platform::CommandLine line = platform::process_command_line();
    if (line.already_split) return std::move(line.arguments);
    return split_command_line(line.unsplit);
}

}  // namespace sitepack

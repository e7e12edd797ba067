#pragma once
// Splitting a command line handed over as one text (the Windows way) into
// its arguments: a pure text function.

#include <string>
#include <string_view>
#include <vector>

namespace sitepack {

// Splits a UTF-16 command line the way Windows programs conventionally do:
// the program name ends at the first blank outside double quotes (quotes
// toggle, backslashes are plain); every later argument follows the backslash
// and quote rules (2n backslashes + quote: n backslashes and a quote toggle;
// 2n+1 backslashes + quote: n backslashes and a literal quote; inside quotes a
// doubled quote is one literal quote). A 0 unit ends the line. Each argument
// comes back as UTF-8; an unpaired surrogate is encoded on its own (WTF-8).
std::vector<std::string> split_command_line(std::u16string_view line);

}  // namespace sitepack

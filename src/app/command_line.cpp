/*
 * Returns this process's arguments, taking the platform's list as it stands when already split and
 * otherwise splitting its single command-line text.
 */
#include "app/command_line.h"

#include <utility>

#include "base/command_line_split.h"
#include "platform/process.h"

namespace sitepack {

std::vector<std::string> obtain_argument_sequence() {
    platform::CommandLine line = platform::process_command_line();
    if (line.already_split) return std::move(line.arguments);
    return split_command_line(line.unsplit);
}

}  // namespace sitepack

/*
 * Picks the mode from the populated flag in the embedded section. With the flag clear, it packs a
 * site path into a new serving executable; with it set, it serves the embedded site. Packing
 * collects the bundle, builds path maps for its files and aliases, builds a section image and
 * writes the executable. Serving relocates the section, applies the command-line options over the
 * stored default listen address, then listens and serves. Each run ends the process with code 0 on
 * success, or with code 1 after the error is reported.
 */
#include "frame/program.h"

#include <span>
#include <string>
#include <vector>

#include "bundle/path_map.h"
#include "bundle/section_image.h"
#include "bundle/source_collection.h"
#include "frame/command_line.h"
#include "frame/embedded_record.h"
#include "frame/option_parser.h"
#include "frame/standard_error.h"
#include "pe/serving_executable_writer.h"
#include "platform/process.h"
#include "server/event_engine.h"
#include "server/listener.h"

namespace sitepack {
namespace {

// Applies the options; a usage fault ends the process here.
Result<bool> apply_options(std::span<const std::string> options, ListenAddress& target, std::string_view usage) {
    const OptionResult parsed = parse_options(options, target);
    switch (parsed.outcome) {
        case OptionResult::Outcome::Success:
            return parsed.update_default_args;
        case OptionResult::Outcome::UsageFailure:
            // No break follows, so if usage_failure returned, control would reach the Error case.
            usage_failure(usage);
        case OptionResult::Outcome::Error:
            return parsed.error;
    }
    // Reached only for an outcome value outside the three listed enumerators.
    return ErrorCode::Unexpected;
}

Status run_packing_mode() {
    const std::vector<std::string> arguments = obtain_argument_sequence();
    // arguments[0] is the program name; the path must come first.
    if (arguments.size() < 2) usage_failure(kPackingUsageText);
    const std::string& path = arguments[1];
    ListenAddress default_address = compiled_default_listen_address();
    // The packer accepts --update-default-args and ignores it.
    auto options = apply_options(std::span(arguments).subspan(2), default_address, kPackingUsageText);
    if (!options) return options.error();

    auto bundle = collect_bundle(path);
    if (!bundle) return bundle.error();
    auto files = build_path_map(bundle->files());
    if (!files) return files.error();
    auto aliases = build_path_map(bundle->aliases());
    if (!aliases) return aliases.error();
    auto image = build_section_image(*files, *aliases, default_address);
    if (!image) return image.error();
    return write_serving_executable(image->bytes());
}

Status run_serving_mode(std::uint8_t* section) {
    // The maps are relocated before anything reads the record.
    relocate_section_image(section);
    const EmbeddedBundle embedded = embedded_bundle(section);
    // A reference into the section, so the options applied below change the stored address in
    // place.
    ListenAddress& address = *embedded.default_listen_address;

    {
        const std::vector<std::string> arguments = obtain_argument_sequence();
        // The usage always shows the defaults stored in the executable.
        const std::string usage = serving_usage_text(address);
        const std::span<const std::string> options =
            arguments.empty() ? std::span<const std::string>() : std::span(arguments).subspan(1);
        auto update_default_args = apply_options(options, address, usage);
        if (!update_default_args) return update_default_args.error();
        // A request to update the stored defaults ends serving mode with this error before
        // anything listens.
        if (*update_default_args) return ErrorCode::UpdateDefaultArgsUnimplemented;
    }

    auto listener = start_listening(address);
    if (!listener) return listener.error();
    return serve(*listener, embedded.files, embedded.aliases);
}

}  // namespace

void program_entry() {
    std::uint8_t* section = embedded_section();
    // A pod's section has the populated flag set; the packer's empty record leaves it zero.
    const bool serving = section[kPopulatedFlagOffset] != 0;
    const Status status = serving ? run_serving_mode(section) : run_packing_mode();
    if (status) platform::end_process(0);
    report_error(status.error());
    platform::end_process(1);
}

}  // namespace sitepack

#include "app/program.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/compressed_variants.h"
#include "app/embedded_record.h"
#include "app/option_parser.h"
#include "app/packing_report.h"
#include "app/pod_listing.h"
#include "base/little_endian.h"
#include "bundle/path_index.h"
#include "bundle/path_map.h"
#include "bundle/section_image.h"
#include "bundle/section_writer.h"
#include "bundle/source_collection.h"
#include "container/image_archive.h"
#include "executable/executable_format.h"
#include "executable/runtime_image.h"
#include "executable/serving_executable_writer.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/image_file.h"
#include "platform/process.h"
#include "platform/standard_error.h"
#include "platform/standard_output.h"
#include "server/entity_tags.h"
#include "server/event_engine.h"
#include "server/listener.h"

namespace sitepack {
namespace {

// A usage fault ends the process with the usage text; a value fault is
// returned.
Status check_options(const OptionResult& parsed, std::string_view usage) {
    switch (parsed.outcome) {
        case OptionResult::Outcome::Success: return Status::success();
        case OptionResult::Outcome::UsageFailure: usage_failure(usage);
        case OptionResult::Outcome::Error: return parsed.error;
    }
    return ErrorCode::Unexpected;
}

// Help (or the listing) goes to standard output and ends the process with
// status 0.
[[noreturn]] void print_and_exit(std::string_view help) {
    platform::end_process(write_all_to_standard_output(help) ? 0 : 1);
}

// The directory the output is written to, so that the walk can leave the
// output out should it lie in the packed tree; nothing when it cannot be told.
std::optional<platform::DirectoryIdentity> output_directory_identity() {
    Result<platform::DirectoryHandle> current = platform::open_argument_directory(".");
    if (!current) return std::nullopt;
    Result<platform::DirectoryIdentity> identity = platform::directory_identity(**current);
    if (!identity) return std::nullopt;
    return *identity;
}

// The name the output was written under: the stem and the suffix of this
// program's own format.
std::string output_file_name() {
    std::string name(kServingExecutableStem);
    if (Result<platform::FileHandle> own = platform::open_own_executable()) {
        std::uint8_t magic[4] = {};
        if (Result<std::size_t> read = platform::read_some(*own, magic); read && *read == sizeof magic) {
            name += executable_name_suffix(executable_format(magic));
        }
    }
    return name;
}

PackingSummary summarise(const Bundle& bundle, std::uint64_t variants) {
    PackingSummary summary;
    // The variants are files of the bundle too, but counted on their own.
    summary.files = bundle.files().size() - variants;
    summary.variants = variants;
    summary.aliases = bundle.aliases().size();
    for (std::size_t i = 0; i < summary.files; ++i) summary.bytes += bundle.files()[i].value.size;
    summary.left_out = bundle.left_out();
    summary.output_name = output_file_name();
    if (Result<platform::FileHandle> output = platform::open_file_for_reading(summary.output_name)) {
        if (Result<std::uint64_t> size = platform::file_size(*output)) summary.output_size = *size;
    }
    return summary;
}

// Before the "error: " line: one line naming what a packing failure concerns.
Status name_failure_place(const FailurePlace& failure, Status status) {
    if (status) return status;
    switch (failure.kind) {
        case FailurePlace::Kind::None: break;
        case FailurePlace::Kind::Entry: write_standard_error_line({"cannot pack: ", failure.path, "\n"}); break;
        case FailurePlace::Kind::SharedKey:
            write_standard_error_line({"two entries have the key: ", failure.path, "\n"});
            break;
    }
    return status;
}

Status run_packing_mode() {
    const std::vector<std::string> arguments = obtain_argument_sequence();
    // arguments[0] is the program name; the path must come first.
    PackingOptions options;
    const std::span<const std::string> after_name =
        arguments.empty() ? std::span<const std::string>() : std::span(arguments).subspan(1);
    TRY(check_options(parse_packing_arguments(after_name, options), kPackingUsageText));
    if (options.help) print_and_exit(packing_help_text());
    const std::string& path = options.input_path;
    const ListenAddress& default_address = options.listen_address;

    // A runtime is checked whole before the walk, so that a refused one
    // leaves nothing written.
    std::optional<RuntimeImage> runtime;
    if (!options.runtime_path.empty()) runtime = TRY(open_runtime_image(options.runtime_path));
    // A container image holds the Linux pod; a Windows one has no place there.
    const bool write_image = !options.image_path.empty();
    if (write_image) {
        const ExecutableFormat pod_format = runtime ? runtime->format : TRY(own_executable_format());
        if (pod_format != ExecutableFormat::Elf) return ErrorCode::ImageNeedsLinuxRuntime;
    }

    // The walk records sizes only; the section image is laid out from them and
    // streamed into the output, each file copied once, straight to its place.
    const bool watched = platform::standard_error_is_terminal();
    ProgressLine progress(watched);
    const WalkOptions walk_options{
        .include_dotfiles = options.include_dotfiles,
        .output_directory = output_directory_identity(),
        .on_file_found = [&](std::uint64_t found, std::uint64_t bytes) { progress.files_found(found, bytes); }};
    FailurePlace failure;
    Result<Bundle> collected = collect_bundle(path, walk_options, failure);
    progress.clear();
    if (!collected) return name_failure_place(failure, collected.error());
    Bundle bundle = collected.release_value();
    std::uint64_t variants = 0;
    if (options.compress) {
        Result<std::uint64_t> added = add_compressed_variants(bundle, path, failure);
        if (!added) return name_failure_place(failure, added.error());
        variants = *added;
    }
    const PathMap files = TRY(build_path_map(bundle.files()));
    const PathMap aliases = TRY(build_path_map(bundle.aliases()));
    const SectionLayout layout = TRY(lay_out_section_image(files, aliases, default_address,
                                                           options.app_fallback ? kAppFallbackFlag : std::uint8_t{0}));
    const SectionImageFiller fill = [&](const platform::FileHandle& output, std::uint64_t at) {
        return name_failure_place(failure, write_section_image(layout, files, bundle, output, at, &failure));
    };
    if (runtime) {
        TRY(write_edited_executable(std::move(runtime->file), layout.size, fill, kServingExecutableStem));
    } else {
        TRY(write_serving_executable(layout.size, fill));
    }
    // The image holds the pod just written, with the address it was packed
    // with: every interface unless --host said otherwise.
    if (write_image) TRY(write_image_archive(kServingExecutableStem, default_address.port(), options.image_path));
    if (watched) write_standard_error_line({summary_line(summarise(bundle, variants))});
    return Status::success();
}

Status run_serving_mode(std::uint8_t* section) {
    // The maps are relocated before anything reads the record.
    relocate_section_image(section);
    const EmbeddedBundle embedded = embedded_bundle(section);
    ListenAddress& address = *embedded.default_listen_address;

    {
        const std::vector<std::string> arguments = obtain_argument_sequence();
        // The usage always shows the defaults stored in the executable.
        const std::string usage = serving_usage_text(address);
        const std::span<const std::string> after_name =
            arguments.empty() ? std::span<const std::string>() : std::span(arguments).subspan(1);
        ServingOptions options{.listen_address = address};
        TRY(check_options(parse_serving_arguments(after_name, options), usage));
        if (options.help) print_and_exit(serving_help_text(address));
        if (options.list) print_and_exit(pod_listing(embedded.files, embedded.aliases));
        // Only the copy in memory changes; the file keeps its defaults.
        address = options.listen_address;
        if (options.update_default_args) return ErrorCode::UpdateDefaultArgsUnimplemented;
    }

    // Proportional to the number of entries, not to the bytes they hold.
    const PathIndex file_index = TRY(build_path_index(embedded.files));
    const PathIndex alias_index = TRY(build_path_index(embedded.aliases));

    // No file is read here: each tag is computed on first use, and in the
    // background from now on.
    const EntityTags tags = TRY(EntityTags::for_files(embedded.files));
    const TagWarmer warmer(tags);

    platform::Socket listener = TRY(start_listening(address));
    // Large bodies are sent from the executable file itself, opened once
    // here; without it every body is sent from memory.
    BodyFile body_file;
    Result<platform::FileHandle> own_file = platform::open_own_executable();
    const Result<std::uint64_t> section_offset = platform::file_offset_of_loaded_byte(section);
    if (own_file && section_offset) {
        body_file.file = &*own_file;
        const std::uint64_t payload_size = load_u64_le(
            std::span<const std::uint8_t>(section, FileDataSection::kRecordSize), FileDataSection::kPayloadSizeOffset);
        body_file.loaded = {section, FileDataSection::kRecordSize + payload_size};
        body_file.file_offset = *section_offset;
    }
    return serve(
        std::move(listener),
        SiteMaps{file_index.view(), alias_index.view(), (embedded.serving_flags & kAppFallbackFlag) != 0, &tags},
        body_file);
}

}  // namespace

void program_entry() {
    std::uint8_t* section = embedded_section();
    const Status status = section_is_populated(section) ? run_serving_mode(section) : run_packing_mode();
    if (status) platform::end_process(0);
    report_error(status.error());
    platform::end_process(1);
}

}  // namespace sitepack

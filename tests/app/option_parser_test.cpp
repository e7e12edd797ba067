/*
 * Checks the command-line parsers of both modes against tables of argument lists. Each shared case
 * runs through parse_packing_arguments (after a path) and parse_serving_arguments (as the whole
 * line), and both must give the same outcome, error code and fields. Further tables cover what
 * only the packer takes (the leading path, --runtime, --image, --spa). Separate tests check that a
 * failed --host leaves the address untouched, and check the usage and help texts built around a
 * listen address.
 */
#include "app/option_parser.h"

#include <gtest/gtest.h>

#include "base/address_parser.h"
#include "platform/process.h"

namespace sitepack {
namespace {

using Outcome = OptionResult::Outcome;

ListenAddress address_of(const std::string& host, std::uint16_t port) {
    // Uses the same parser and interface lookup as the options, so expected values match what
    // --host produces; a host that does not parse fails the test and names it.
    auto parsed = parse_address(host, port, platform::interface_name_to_index);
    EXPECT_TRUE(parsed) << host;
    return *parsed;
}

std::string label_of(const std::vector<std::string>& arguments) {
    // Each argument is followed by a space and the label only tells cases apart in failure
    // messages; an empty list gives an empty label.
    std::string label;
    for (const auto& a : arguments) label += a + " ";
    return label;
}

// A row of the shared table: error is compared only for Outcome::Error, and expected, update and
// help only for Outcome::Success.
struct OptionCase {
    std::vector<std::string> arguments;  // after the program name and the path
    Outcome outcome;
    ListenAddress expected;  // when outcome is Success
    bool update = false;
    ErrorCode error = ErrorCode::Unexpected;
    bool help = false;
};

// The options both modes share, applied after the packer's path and as a
// generated executable's whole command line: both must agree.
TEST(OptionParser, AppliesOptionsInOrder) {
    const ListenAddress start = compiled_default_listen_address();
    const std::vector<OptionCase> cases = {
        {{}, Outcome::Success, start},
        {{"--port", "80", "--host", "127.0.0.1"}, Outcome::Success, address_of("127.0.0.1", 80)},
        {{"--host", "127.0.0.1", "--port", "80"}, Outcome::Success, address_of("127.0.0.1", 80)},
        {{"--port", "0x1F90"}, Outcome::Success, address_of("0.0.0.0", 8080)},
        {{"--port", "1", "--port", "2"}, Outcome::Success, address_of("0.0.0.0", 2)},
        {{"--host", "::1"}, Outcome::Success, address_of("::1", 8884)},
        {{"--port", "80", "--host", "localhost"}, Outcome::Success, address_of("127.0.0.1", 80)},
        {{"--update-default-args"}, Outcome::Success, start, true},
        {{"--port", "9000", "--update-default-args"}, Outcome::Success, address_of("0.0.0.0", 9000), true},
        // Help ends the parse: what follows it is not looked at.
        {{"--help"}, Outcome::Success, start, false, ErrorCode::Unexpected, true},
        {{"-h"}, Outcome::Success, start, false, ErrorCode::Unexpected, true},
        {{"--port", "80", "--help", "--bogus"},
         Outcome::Success,
         address_of("0.0.0.0", 80),
         false,
         ErrorCode::Unexpected,
         true},
        // Usage faults.
        {{"site"}, Outcome::UsageFailure, start},
        {{"-p", "80"}, Outcome::UsageFailure, start},
        {{"-"}, Outcome::UsageFailure, start},
        {{"--"}, Outcome::UsageFailure, start},
        {{"--Help"}, Outcome::UsageFailure, start},
        {{"-help"}, Outcome::UsageFailure, start},
        {{"--port=80"}, Outcome::UsageFailure, start},
        {{"--Port", "80"}, Outcome::UsageFailure, start},
        {{"--port"}, Outcome::UsageFailure, start},
        {{"--port", ""}, Outcome::UsageFailure, start},
        {{"--port", "65536"}, Outcome::UsageFailure, start},
        {{"--host"}, Outcome::UsageFailure, start},
        {{"--update-default-arg"}, Outcome::UsageFailure, start},
        {{"--bogus", "--help"}, Outcome::UsageFailure, start},
        // Value errors are reported by name, not by the usage text.
        {{"--host", "127.0.0.1.1"}, Outcome::Error, start, false, ErrorCode::InvalidIPAddressFormat},
        {{"--host", ""}, Outcome::Error, start, false, ErrorCode::InvalidIPAddressFormat},
        {{"--host", "fe80::1%nosuchif0"}, Outcome::Error, start, false, ErrorCode::InterfaceNotFound},
    };
    for (const OptionCase& c : cases) {
        const std::string label = label_of(c.arguments);

        // The packer needs its path first, so "site" is put before the shared options; with no
        // options, the path alone succeeds.
        std::vector<std::string> packing_arguments = {"site"};
        packing_arguments.insert(packing_arguments.end(), c.arguments.begin(), c.arguments.end());
        PackingOptions packing;
        const OptionResult packed = parse_packing_arguments(packing_arguments, packing);

        // Serving is given the compiled default to start from while PackingOptions is
        // default-constructed; the empty row expects start from both, so the packer's options must
        // begin at that same address.
        ServingOptions serving{.listen_address = start};
        const OptionResult served = parse_serving_arguments(c.arguments, serving);

        // A differing outcome from either parser ends the whole test through ASSERT_EQ, before any
        // field is compared.
        for (const OptionResult& result : {packed, served}) {
            ASSERT_EQ(result.outcome, c.outcome) << label;
            if (c.outcome == Outcome::Error) {
                EXPECT_EQ(result.error, c.error) << label;
            }
        }
        // Only successful parses have their fields compared here; what a failed --host leaves
        // behind is checked in its own test.
        if (c.outcome != Outcome::Success) continue;
        EXPECT_EQ(packing.input_path, "site") << label;
        EXPECT_EQ(packing.listen_address, c.expected) << label;
        EXPECT_EQ(serving.listen_address, c.expected) << label;
        EXPECT_EQ(packing.update_default_args, c.update) << label;
        EXPECT_EQ(serving.update_default_args, c.update) << label;
        EXPECT_EQ(packing.help, c.help) << label;
        EXPECT_EQ(serving.help, c.help) << label;
    }
}

TEST(OptionParser, ThePackerTakesThePathFirst) {
    struct PathCase {
        std::vector<std::string> arguments;
        Outcome outcome;
        std::string path;
        bool help;
    };
    const std::vector<PathCase> cases = {
        {{}, Outcome::UsageFailure, "", false},
        {{"site"}, Outcome::Success, "site", false},
        {{""}, Outcome::Success, "", false},
        // An option in place of the path is taken as the path, so what
        // follows it is a stray argument.
        {{"--port", "80"}, Outcome::UsageFailure, "", false},
        {{"--port", "80", "site"}, Outcome::UsageFailure, "", false},
        {{"site", "other"}, Outcome::UsageFailure, "", false},
        // Help may stand in place of the path.
        {{"--help"}, Outcome::Success, "", true},
        {{"-h", "site"}, Outcome::Success, "", true},
        {{"site", "-h"}, Outcome::Success, "site", true},
    };
    // Path and help are compared only on success; with help first, as in "-h", "site", the parse
    // stops before the path, which stays empty.
    for (const PathCase& c : cases) {
        PackingOptions options;
        const OptionResult result = parse_packing_arguments(c.arguments, options);
        const std::string label = label_of(c.arguments);
        ASSERT_EQ(result.outcome, c.outcome) << label;
        if (c.outcome != Outcome::Success) continue;
        EXPECT_EQ(options.input_path, c.path) << label;
        EXPECT_EQ(options.help, c.help) << label;
    }
}

// Options that name a file for the packer: the value is taken as it stands,
// the last occurrence wins, and a generated executable knows none of them.
TEST(OptionParser, PackerFileOptionsTakeTheNextArgumentAsItStands) {
    struct FileCase {
        std::vector<std::string> arguments;
        Outcome outcome;
        std::string runtime;
        std::string image;
    };
    // In the third row the second --runtime takes "--port" as its value: no option name is
    // recognised where a value is due, and the last --runtime wins.
    const std::vector<FileCase> cases = {
        {{"site"}, Outcome::Success, "", ""},
        {{"site", "--runtime", "build/windows/sitepack.exe"}, Outcome::Success, "build/windows/sitepack.exe", ""},
        {{"site", "--runtime", "a", "--port", "80", "--runtime", "--port"}, Outcome::Success, "--port", ""},
        {{"site", "--image", "site.tar", "--runtime", "sitepack"}, Outcome::Success, "sitepack", "site.tar"},
        {{"site", "--image", "a.tar", "--image", "b.tar"}, Outcome::Success, "", "b.tar"},
        {{"site", "--runtime"}, Outcome::UsageFailure, "", ""},
        {{"site", "--image"}, Outcome::UsageFailure, "", ""},
        {{"site", "--Runtime", "x"}, Outcome::UsageFailure, "", ""},
    };
    for (const FileCase& c : cases) {
        PackingOptions options;
        const OptionResult result = parse_packing_arguments(c.arguments, options);
        const std::string label = label_of(c.arguments);
        ASSERT_EQ(result.outcome, c.outcome) << label;
        if (c.outcome != Outcome::Success) continue;
        EXPECT_EQ(options.runtime_path, c.runtime) << label;
        EXPECT_EQ(options.image_path, c.image) << label;
    }
    // The serving parser must reject the packer's file options even when a value follows them.
    for (const char* packer_only : {"--runtime", "--image"}) {
        ServingOptions serving;
        const std::vector<std::string> arguments = {packer_only, "file"};
        EXPECT_EQ(parse_serving_arguments(arguments, serving).outcome, Outcome::UsageFailure) << packer_only;
    }
}

// --spa belongs to the packer alone: the choice travels inside the bundle.
TEST(OptionParser, AppFallbackIsAPackingFlag) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"site"}, false},
        {{"site", "--spa"}, true},
        {{"site", "--port", "80", "--spa", "--spa"}, true},
    };
    // --spa takes no value and may repeat; repeating it is the same as giving it once.
    for (const auto& [arguments, fallback] : cases) {
        PackingOptions options;
        ASSERT_EQ(parse_packing_arguments(arguments, options).outcome, Outcome::Success) << label_of(arguments);
        EXPECT_EQ(options.app_fallback, fallback) << label_of(arguments);
    }
    ServingOptions serving;
    EXPECT_EQ(parse_serving_arguments(std::vector<std::string>{"--spa"}, serving).outcome, Outcome::UsageFailure);
    // The help text must list --spa on a line of its own, two spaces in and followed by a space,
    // the layout the help test checks for the other options.
    EXPECT_NE(packing_help_text().find("\n  --spa "), std::string::npos);
}

TEST(OptionParser, FailedHostLeavesTheAddressAsItWas) {
    // Starts from an address other than the compiled default, so that a reset to the default would
    // fail the check as much as a partial change would.
    ServingOptions options{.listen_address = address_of("10.0.0.1", 1234)};
    const std::vector<std::string> arguments = {"--host", "1.2.3.4.5"};
    EXPECT_EQ(parse_serving_arguments(arguments, options).outcome, Outcome::Error);
    EXPECT_EQ(options.listen_address, address_of("10.0.0.1", 1234));
}

TEST(UsageText, ShowsTheEmbeddedDefaults) {
    // The packer's usage line is fixed text, while the serving one is built from whatever address
    // it is given.
    EXPECT_EQ(kPackingUsageText, " usage: sitepack [DIRECTORY OR FILE] [--port 8884] [--host 0.0.0.0]\n");
    EXPECT_EQ(serving_usage_text(compiled_default_listen_address()),
              " usage: sitepod [--port 8884] [--host 0.0.0.0]\n");
    EXPECT_EQ(serving_usage_text(address_of("127.0.0.1", 80)), " usage: sitepod [--port 80] [--host 127.0.0.1]\n");
    // A zone index such as "%7" is parsed but left out of the host the usage line shows; port 0 is
    // printed as it stands.
    EXPECT_EQ(serving_usage_text(address_of("fe80::1%7", 0)), " usage: sitepod [--port 0] [--host fe80::1]\n");
    // An IPv4-mapped IPv6 address keeps its dotted tail in the printed host.
    EXPECT_EQ(serving_usage_text(address_of("::ffff:1.2.3.4", 9)),
              " usage: sitepod [--port 9] [--host ::ffff:1.2.3.4]\n");
}

// The help text begins with the usage line and names every option the
// parser takes, each with its value.
TEST(HelpText, StartsWithTheUsageAndListsEveryOption) {
    const std::string packing = packing_help_text();
    // rfind from position 0 can only match at the front, so this checks that the help text begins
    // with the usage line.
    EXPECT_EQ(packing.rfind(kPackingUsageText, 0), 0u);
    // Each option must start a line indented by two spaces and be followed by a space;
    // --update-default-args is required of the packer's list but not of the serving one.
    for (std::string_view option : {"--port P ", "--host H ", "--update-default-args ", "--help ", "-h "}) {
        EXPECT_NE(packing.find(std::string("\n  ") + std::string(option)), std::string::npos) << option;
    }
    const ListenAddress embedded = address_of("127.0.0.1", 80);
    const std::string serving = serving_help_text(embedded);
    EXPECT_EQ(serving.rfind(serving_usage_text(embedded), 0), 0u);
    for (std::string_view option : {"--port P ", "--host H ", "--help ", "-h "}) {
        EXPECT_NE(serving.find(std::string("\n  ") + std::string(option)), std::string::npos) << option;
    }
    EXPECT_EQ(packing.back(), '\n');
    EXPECT_EQ(serving.back(), '\n');
}

}  // namespace
}  // namespace sitepack

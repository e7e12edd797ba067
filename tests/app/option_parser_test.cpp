#include "app/option_parser.h"

#include <gtest/gtest.h>

#include "base/address_parser.h"
#include "platform/process.h"

namespace sitepack {
namespace {

using Outcome = OptionResult::Outcome;

ListenAddress address_of(const std::string& host, std::uint16_t port) {
    auto parsed = parse_address(host, port, platform::interface_name_to_index);
    EXPECT_TRUE(parsed) << host;
    return *parsed;
}

struct OptionCase {
    std::vector<std::string> arguments;
    Outcome outcome;
    ListenAddress expected;  // when outcome is Success
    bool update = false;
    ErrorCode error = ErrorCode::Unexpected;
};

TEST(OptionParser, AppliesOptionsInOrder) {
    const ListenAddress start = compiled_default_listen_address();
    const std::vector<OptionCase> cases = {
        {{}, Outcome::Success, start},
        {{"--port", "80", "--host", "127.0.0.1"}, Outcome::Success, address_of("127.0.0.1", 80)},
        {{"--host", "127.0.0.1", "--port", "80"}, Outcome::Success, address_of("127.0.0.1", 80)},
        {{"--port", "0x1F90"}, Outcome::Success, address_of("0.0.0.0", 8080)},
        {{"--port", "1", "--port", "2"}, Outcome::Success, address_of("0.0.0.0", 2)},
        {{"--host", "::1"}, Outcome::Success, address_of("::1", 8884)},
        {{"--update-default-args"}, Outcome::Success, start, true},
        {{"--port", "9000", "--update-default-args"}, Outcome::Success, address_of("0.0.0.0", 9000), true},
        // Usage faults.
        {{"site"}, Outcome::UsageFailure, start},
        {{"-p", "80"}, Outcome::UsageFailure, start},
        {{"-"}, Outcome::UsageFailure, start},
        {{"--"}, Outcome::UsageFailure, start},
        {{"--help"}, Outcome::UsageFailure, start},
        {{"--port=80"}, Outcome::UsageFailure, start},
        {{"--Port", "80"}, Outcome::UsageFailure, start},
        {{"--port"}, Outcome::UsageFailure, start},
        {{"--port", ""}, Outcome::UsageFailure, start},
        {{"--port", "65536"}, Outcome::UsageFailure, start},
        {{"--host"}, Outcome::UsageFailure, start},
        {{"--update-default-arg"}, Outcome::UsageFailure, start},
        // Value errors are reported by name, not by the usage text.
        {{"--host", "localhost"}, Outcome::Error, start, false, ErrorCode::InvalidIPAddressFormat},
        {{"--host", ""}, Outcome::Error, start, false, ErrorCode::InvalidIPAddressFormat},
        {{"--host", "fe80::1%nosuchif0"}, Outcome::Error, start, false, ErrorCode::InterfaceNotFound},
    };
    for (const OptionCase& c : cases) {
        ListenAddress target = start;
        const OptionResult result = parse_options(c.arguments, target);
        std::string label;
        for (const auto& a : c.arguments) label += a + " ";
        ASSERT_EQ(result.outcome, c.outcome) << label;
        if (c.outcome == Outcome::Success) {
            EXPECT_EQ(target, c.expected) << label;
            EXPECT_EQ(result.update_default_args, c.update) << label;
        }
        if (c.outcome == Outcome::Error) {
            EXPECT_EQ(result.error, c.error) << label;
        }
    }
}

TEST(OptionParser, FailedHostLeavesTheTargetAsItWas) {
    ListenAddress target = address_of("10.0.0.1", 1234);
    const std::vector<std::string> arguments = {"--host", "1.2.3.4.5"};
    EXPECT_EQ(parse_options(arguments, target).outcome, Outcome::Error);
    EXPECT_EQ(target, address_of("10.0.0.1", 1234));
}

TEST(UsageText, ShowsTheEmbeddedDefaults) {
    EXPECT_EQ(kPackingUsageText, " usage: sitepack [DIRECTORY OR FILE] [--port 8884] [--host 0.0.0.0]\n");
    EXPECT_EQ(serving_usage_text(compiled_default_listen_address()), " usage: sitepod [--port 8884] [--host 0.0.0.0]\n");
    EXPECT_EQ(serving_usage_text(address_of("127.0.0.1", 80)), " usage: sitepod [--port 80] [--host 127.0.0.1]\n");
    EXPECT_EQ(serving_usage_text(address_of("fe80::1%7", 0)), " usage: sitepod [--port 0] [--host fe80::1]\n");
    EXPECT_EQ(serving_usage_text(address_of("::ffff:1.2.3.4", 9)), " usage: sitepod [--port 9] [--host ::ffff:1.2.3.4]\n");
}

}  // namespace
}  // namespace sitepack

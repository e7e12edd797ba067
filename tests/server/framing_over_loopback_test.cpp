// The shared framing table against the real engine on a loopback listener:
// the bytes pass through the system's sockets, sent whole and one byte per
// send, and the client reads until the server has ended the connection.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "framing_outcome.h"
#include "http/framing_cases.h"
#include "http_client.h"
#include "server/event_engine.h"
#include "server/listener.h"
#include "server_test_site.h"

namespace sitepack {
namespace {

class FramingOverLoopback : public ::testing::Test {
public:
    static server_test::TestSite& site() {
        static server_test::TestSite shared;
        return shared;
    }

protected:
    void SetUp() override {
        ListenAddress address;
        address.set_family(kFamilyIpv4);
        address.bytes[4] = 127;
        address.bytes[7] = 1;
        Result<platform::Socket> listener = start_listening(address);
        ASSERT_TRUE(listener.ok());
        listener_ = std::move(*listener);
        Result<ListenAddress> bound = platform::bound_address(listener_);
        ASSERT_TRUE(bound.ok());
        port_ = bound->port();
        EngineOptions options;
        options.loop_count = 2;
        options.log_survived = [](ErrorCode) {};
        engine_ = std::make_unique<EventEngine>(listener_, site().maps(), std::move(options));
        runner_ = std::thread([this] { run_status_ = engine_->run(); });
    }

    void TearDown() override {
        if (!engine_) return;
        engine_->stop();
        runner_.join();
        EXPECT_TRUE(run_status_.ok());
        platform::close_socket(listener_);
    }

    // Everything the server sent for `bytes`, sent in pieces of `piece` bytes.
    std::string exchange(const std::string& bytes, std::size_t piece) {
        server_test::Client client(port_);
        EXPECT_TRUE(client.connected());
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            // A server that closes early may refuse the rest; what it sent
            // before says whether it should have.
            if (!client.send(std::string_view(bytes).substr(at, piece))) break;
        }
        client.shut_down_sending();
        return test_support::receive_until_closed(client.socket());
    }

    std::uint16_t port_ = 0;
    platform::Socket listener_;
    std::unique_ptr<EventEngine> engine_;
    std::thread runner_;
    Status run_status_;
};

TEST_F(FramingOverLoopback, NoRequestHidesInAnotherOnesBody) {
    for (const http::framing::FramingCase& k : http::framing::framing_cases()) {
        const std::string bytes = k.request + http::framing::kNext;
        for (std::size_t piece : {bytes.size(), std::size_t{1}}) {
            SCOPED_TRACE(std::string(k.name) + ", sends of " + std::to_string(piece));
            server_test::expect_no_request_hidden(k, exchange(bytes, piece), site().file("/app.js"));
        }
    }
}

}  // namespace
}  // namespace sitepack

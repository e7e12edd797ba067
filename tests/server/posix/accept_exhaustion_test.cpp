// Running out of descriptors while accepting: the failure says so, accepting
// pauses, and serving goes on once descriptors are free again.
#include <fcntl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../http_client.h"
#include "../server_test_site.h"
#include "server/event_engine.h"
#include "server/listener.h"

namespace sitepack {
namespace {

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(AcceptExhaustion, OutOfDescriptorsIsNamedAndServingGoesOnAfterwards) {
    static server_test::TestSite site;
    ListenAddress address;
    address.set_family(kFamilyIpv4);
    address.bytes[4] = 127;
    address.bytes[7] = 1;
    Result<platform::Socket> listener = start_listening(address);
    ASSERT_TRUE(listener.ok());
    const std::uint16_t port = platform::bound_address(*listener)->port();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ErrorCode> log;
    EngineOptions options;
    options.loop_count = 1;
    options.connection_limit = 10'000;  // far above the descriptors left
    options.log_survived = [&](ErrorCode code) {
        std::lock_guard lock(mutex);
        log.push_back(code);
        changed.notify_all();
    };
    EventEngine engine(*listener, site.maps(), std::move(options));
    Status ran;
    std::thread runner([&] { ran = engine.run(); });
    // The engine stops and the limit comes back however the test ends.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct Cleanup {
        EventEngine& engine;
        std::thread& runner;
        const rlimit& saved;
        ~Cleanup() {
            setrlimit(RLIMIT_NOFILE, &saved);
            engine.stop();
            if (runner.joinable()) runner.join();
        }
    } cleanup{engine, runner, saved};

    // A few dozen descriptors above those open now, shared by the test's
    // clients and the server's connections: the server runs out first or
    // together with the clients.
    {
        std::vector<std::unique_ptr<server_test::Client>> clients;
        // Every loop and the engine are set up before the limit is lowered.
        clients.push_back(std::make_unique<server_test::Client>(port));
        ASSERT_TRUE(clients.back()->send(server_test::request_text("GET", "/index.html")));
        ASSERT_TRUE(clients.back()->read_answer().has_value());
        // New descriptors take the lowest free numbers: the limit lies just
        // above the 40th free one.
        int limit = 0;
        for (int free_seen = 0; free_seen < 40; ++limit) {
            if (!descriptor_open(limit)) ++free_seen;
        }
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        for (int i = 0; i < 100; ++i) {
            auto client = std::make_unique<server_test::Client>(port);
            if (!client->connected()) break;
            clients.push_back(std::move(client));
        }
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return !log.empty(); });
        ASSERT_FALSE(log.empty());
        for (ErrorCode code : log) EXPECT_EQ(error_name(code), "AcceptResourcesExhausted");
        lock.unlock();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    }
    // The clients are gone: accepting starts again after its pause.
    server_test::Client later(port);
    ASSERT_TRUE(later.send(server_test::request_text("GET", "/index.html")));
    const std::optional<server_test::Answer> answer = later.read_answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, site.file("/index.html"));

    engine.stop();
    runner.join();
    EXPECT_TRUE(ran.ok());
}

}  // namespace
}  // namespace sitepack

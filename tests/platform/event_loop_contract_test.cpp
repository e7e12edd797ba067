// The promises of the event loop, held by each platform's backend on real
// loopback sockets: accepts, receives, gathered and partial sends, cancelling
// on close, the release after everything else, and the order of delivery
// when many completions are ready at once.
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/completion_queue.h"
#include "platform/files.h"
#include "support/socket_pair.h"

namespace sitepack::platform {
namespace {

using namespace std::chrono_literals;
using test_support::connect_loopback;
using test_support::receive_exactly;
using test_support::send_all;

// What a test keeps of a delivered completion.
struct Delivered {
    std::size_t poll = 0;  // which poll delivered it
    IoKind kind = IoKind::Accepted;
    void* owner = nullptr;
    Result<std::size_t> transferred = std::size_t{0};
    Result<Socket> accepted = Socket{};
};

// A connection of the loop and the client at its other end.
struct Peer {
    IoChannel* channel = nullptr;
    Socket client;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(4096);
    int owner_tag = 0;  // its address is the channel's owner
};

class EventLoopContract : public ::testing::Test {
protected:
    void SetUp() override {
        Result<std::unique_ptr<EventLoop>> created = EventLoop::create();
        ASSERT_TRUE(created.ok());
        loop_ = std::move(*created);
        ListenAddress address;
        address.set_family(kFamilyIpv4);
        address.bytes[4] = 127;
        address.bytes[7] = 1;
        Result<Socket> socket = create_tcp_socket(address);
        ASSERT_TRUE(socket.ok());
        listener_ = std::move(*socket);
        ASSERT_TRUE(bind_socket(listener_, address).ok());
        ASSERT_TRUE(listen_on(listener_, 256).ok());
        Result<ListenAddress> bound = bound_address(listener_);
        ASSERT_TRUE(bound.ok());
        port_ = bound->port();
    }

    // Every channel a test left open is closed and polled until released, so
    // that the loop ends owning nothing.
    void TearDown() override {
        if (!loop_) return;
        const std::size_t released_before = count_of(IoKind::Released);
        const std::size_t closing = open_channels_.size();
        for (IoChannel* channel : open_channels_) loop_->close(channel);
        open_channels_.clear();
        EXPECT_TRUE(poll_until([&] { return count_of(IoKind::Released) >= released_before + closing; }));
    }

    void close_channel(IoChannel* channel) {
        loop_->close(channel);
        std::erase(open_channels_, channel);
    }

    // One poll; everything it delivers is recorded.
    void poll_once(std::int32_t timeout_ms) {
        ++polls_;
        loop_->poll(timeout_ms, [this](IoCompletion& completion) {
            Delivered entry;
            entry.poll = polls_;
            entry.kind = completion.kind;
            entry.owner = completion.owner;
            entry.transferred = completion.transferred;
            entry.accepted = std::move(completion.accepted);
            delivered_.push_back(std::move(entry));
        });
    }

    // Polls until `done` holds for what was delivered, for at most 10 s.
    bool poll_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            poll_once(50);
        }
        return true;
    }

    std::size_t count_of(IoKind kind, const void* owner = nullptr) const {
        std::size_t count = 0;
        for (const Delivered& entry : delivered_) {
            if (entry.kind == kind && (owner == nullptr || entry.owner == owner)) ++count;
        }
        return count;
    }

    const Delivered* last_of(IoKind kind, const void* owner) const {
        for (auto it = delivered_.rbegin(); it != delivered_.rend(); ++it) {
            if (it->kind == kind && it->owner == owner) return &*it;
        }
        return nullptr;
    }

    // A client connects and sends `first_bytes`, the loop accepts it and
    // attaches it with `peer` as its owner. (A client that sends nothing may
    // be accepted only a second or so later.)
    void connect_peer(Peer& peer, std::string_view first_bytes = {}) {
        peer.client = connect_loopback(port_);
        ASSERT_TRUE(peer.client.valid());
        if (!first_bytes.empty()) {
            ASSERT_TRUE(send_all(peer.client, first_bytes));
        }
        const std::size_t accepted_before = count_of(IoKind::Accepted);
        loop_->accept(listener_);
        ASSERT_TRUE(poll_until([&] { return count_of(IoKind::Accepted) > accepted_before; }));
        Delivered& accepted = delivered_.back();
        ASSERT_EQ(accepted.kind, IoKind::Accepted);
        ASSERT_TRUE(accepted.accepted.ok());
        Result<IoChannel*> channel = loop_->attach(std::move(*accepted.accepted), &peer);
        ASSERT_TRUE(channel.ok());
        peer.channel = *channel;
        open_channels_.push_back(peer.channel);
    }

    void receive(Peer& peer) { loop_->receive(peer.channel, peer.buffer); }

    // Receives on the peer until a completion comes; its outcome.
    Result<std::size_t> receive_one(Peer& peer) {
        const std::size_t before = count_of(IoKind::Received, &peer);
        receive(peer);
        if (!poll_until([&] { return count_of(IoKind::Received, &peer) > before; })) return ErrorCode::Unexpected;
        return last_of(IoKind::Received, &peer)->transferred;
    }

    std::unique_ptr<EventLoop> loop_;
    std::vector<IoChannel*> open_channels_;
    Socket listener_;
    std::uint16_t port_ = 0;
    std::size_t polls_ = 0;
    std::vector<Delivered> delivered_;
};

TEST_F(EventLoopContract, AnAcceptedConnectionReceivesTheClientsBytesAndItsEnd) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(connect_peer(peer, "hello"));
    Result<std::size_t> received = receive_one(peer);
    ASSERT_TRUE(received.ok());
    // A stream may split the bytes; here they went out in one segment.
    ASSERT_EQ(*received, 5u);
    EXPECT_EQ(std::string(peer.buffer.begin(), peer.buffer.begin() + 5), "hello");

    test_support::shut_down_sending(peer.client);
    received = receive_one(peer);
    ASSERT_TRUE(received.ok());
    EXPECT_EQ(*received, 0u);
}

TEST_F(EventLoopContract, AGatheredSendKeepsThePiecesInOrderAndSkipsEmptyOnes) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(connect_peer(peer, "x"));
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    const std::string body = "the body";
    const std::vector<ByteSlice> pieces = {ByteSlice::of(head), ByteSlice{}, ByteSlice::of(body), ByteSlice::of("!")};
    loop_->send(peer.channel, pieces);
    ASSERT_TRUE(poll_until([&] { return count_of(IoKind::Sent, &peer) == 1; }));
    const Delivered* sent = last_of(IoKind::Sent, &peer);
    ASSERT_TRUE(sent->transferred.ok());
    EXPECT_EQ(*sent->transferred, head.size() + body.size() + 1);
    EXPECT_EQ(receive_exactly(peer.client, head.size() + body.size() + 1), head + body + "!");
}

TEST_F(EventLoopContract, ALargeSendEndsPartlyAndTheRestFollowsInOrder) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(connect_peer(peer, "x"));
    // More than a loopback socket holds, so no send can take it whole while
    // the client does not read yet.
    std::string answer(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);

    std::size_t taken = 0;
    std::vector<std::size_t> counts;
    std::string arrived;
    std::thread reader;
    while (taken < answer.size()) {
        const ByteSlice rest{reinterpret_cast<const std::uint8_t*>(answer.data()) + taken, answer.size() - taken};
        loop_->send(peer.channel, std::span<const ByteSlice>(&rest, 1));
        const std::size_t before = count_of(IoKind::Sent, &peer);
        ASSERT_TRUE(poll_until([&] { return count_of(IoKind::Sent, &peer) > before; }));
        const Delivered* sent = last_of(IoKind::Sent, &peer);
        ASSERT_TRUE(sent->transferred.ok());
        ASSERT_GE(*sent->transferred, 1u);
        ASSERT_LE(*sent->transferred, answer.size() - taken);
        counts.push_back(*sent->transferred);
        taken += *sent->transferred;
        // The client starts reading only after the first send ended.
        if (!reader.joinable()) {
            reader = std::thread([&] { arrived = receive_exactly(peer.client, answer.size()); });
        }
    }
    reader.join();
    EXPECT_GT(counts.size(), 1u);
    EXPECT_LT(counts.front(), answer.size());
    EXPECT_TRUE(arrived == answer) << "the client received " << arrived.size() << " bytes, not the answer in order";
}

TEST_F(EventLoopContract, ASendFromAFileGivesTheHeadThenTheFilesBytesFromTheOffset) {
    // A file larger than the socket holds, sent from an offset within it.
    std::string contents(6 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('A' + (i * 13 + i / 1000) % 26);
    const std::string name = "event_loop_send_file_" + std::to_string(current_process_id()) + ".bin";
    {
        Result<FileHandle> created = create_new_file(name);
        ASSERT_TRUE(created.ok());
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(contents.data()),
                                                  contents.size());
        ASSERT_TRUE(write_at(*created, 0, bytes).ok());
        ASSERT_TRUE(close_file(*created).ok());
    }
    Result<FileHandle> file = open_file_for_reading(name);
    ASSERT_TRUE(file.ok());
    constexpr std::size_t kOffset = 4097;
    const std::string expected_body = contents.substr(kOffset, contents.size() - kOffset - 5);
    const std::string head = "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(expected_body.size()) + "\r\n\r\n";

    Peer peer;
    ASSERT_NO_FATAL_FAILURE(connect_peer(peer, "x"));
    std::string arrived;
    std::thread reader([&] { arrived = receive_exactly(peer.client, head.size() + expected_body.size()); });
    std::size_t taken = 0;
    const std::size_t total = head.size() + expected_body.size();
    while (taken < total) {
        const std::size_t head_taken = std::min(taken, head.size());
        const ByteSlice head_rest{reinterpret_cast<const std::uint8_t*>(head.data()) + head_taken,
                                  head.size() - head_taken};
        const std::size_t body_taken = taken - head_taken;
        loop_->send_file(peer.channel, head_rest, *file, kOffset + body_taken, expected_body.size() - body_taken);
        const std::size_t before = count_of(IoKind::Sent, &peer);
        ASSERT_TRUE(poll_until([&] { return count_of(IoKind::Sent, &peer) > before; }));
        const Delivered* sent = last_of(IoKind::Sent, &peer);
        ASSERT_TRUE(sent->transferred.ok());
        ASSERT_GE(*sent->transferred, 1u);
        ASSERT_LE(*sent->transferred, total - taken);
        taken += *sent->transferred;
    }
    reader.join();
    file->reset();
    remove_file(name);
    EXPECT_EQ(arrived.size(), total);
    EXPECT_TRUE(arrived == head + expected_body) << "the client did not receive the head and the file's bytes in order";
}

TEST_F(EventLoopContract, ClosingCancelsWhatIsPendingAndTheReleaseComesLast) {
    Peer waiting, queued, sending;
    ASSERT_NO_FATAL_FAILURE(connect_peer(waiting));
    ASSERT_NO_FATAL_FAILURE(connect_peer(queued, "early bytes"));
    ASSERT_NO_FATAL_FAILURE(connect_peer(sending, "x"));

    // A receive that nothing will end.
    receive(waiting);
    // A receive whose bytes are already there: it may end before the close,
    // but its completion must not be delivered after it.
    receive(queued);
    // A send that cannot end while the client does not read.
    const std::string large(16 * 1024 * 1024, 'x');
    const ByteSlice piece = ByteSlice::of(large);
    loop_->send(sending.channel, std::span<const ByteSlice>(&piece, 1));
    ASSERT_TRUE(poll_until([&] { return count_of(IoKind::Sent, &sending) == 1; }));
    loop_->send(sending.channel, std::span<const ByteSlice>(&piece, 1));

    const std::size_t seen_before_close = delivered_.size();
    for (Peer* peer : {&waiting, &queued, &sending}) close_channel(peer->channel);
    ASSERT_TRUE(poll_until([&] {
        return count_of(IoKind::Released, &waiting) + count_of(IoKind::Released, &queued) +
                   count_of(IoKind::Released, &sending) ==
               3;
    }));
    // A few more polls: nothing of a released channel may follow.
    for (int i = 0; i < 5; ++i) poll_once(20);
    for (std::size_t i = seen_before_close; i < delivered_.size(); ++i) {
        const Delivered& entry = delivered_[i];
        if (entry.owner == &waiting || entry.owner == &queued || entry.owner == &sending) {
            EXPECT_EQ(entry.kind, IoKind::Released) << "a completion of a closed channel was delivered";
        }
    }
    EXPECT_EQ(count_of(IoKind::Released, &waiting), 1u);
    EXPECT_EQ(count_of(IoKind::Released, &queued), 1u);
    EXPECT_EQ(count_of(IoKind::Released, &sending), 1u);
    // The clients see their connections end.
    for (Peer* peer : {&waiting, &queued}) EXPECT_EQ(test_support::receive_until_closed(peer->client), "");
}

TEST_F(EventLoopContract, NewConnectionsThenFirstReceivesThenOtherTrafficInBoundedBatches) {
    // Connections that have talked already, more than one batch of them.
    constexpr std::size_t kTalking = CompletionQueue::kMostReadyPerPoll * 2 + 8;
    std::vector<std::unique_ptr<Peer>> talking;
    for (std::size_t i = 0; i < kTalking; ++i) {
        talking.push_back(std::make_unique<Peer>());
        ASSERT_NO_FATAL_FAILURE(connect_peer(*talking.back(), "first"));
        Result<std::size_t> received = receive_one(*talking.back());
        ASSERT_TRUE(received.ok());
    }
    // A connection that has not asked yet.
    Peer fresh;
    ASSERT_NO_FATAL_FAILURE(connect_peer(fresh, "request"));

    // Everyone's bytes arrive; then every receive is started, the talking
    // connections' first, and one more client connects.
    for (const auto& peer : talking) ASSERT_TRUE(send_all(peer->client, "again"));
    Socket newcomer = connect_loopback(port_);
    ASSERT_TRUE(newcomer.valid());
    ASSERT_TRUE(send_all(newcomer, "hello"));
    std::this_thread::sleep_for(200ms);
    for (const auto& peer : talking) receive(*peer);
    receive(fresh);
    loop_->accept(listener_);
    // Everything has ended by now (accepting may take a thread's turn).
    std::this_thread::sleep_for(300ms);

    const std::size_t first = delivered_.size();
    poll_once(1000);
    ASSERT_GE(delivered_.size() - first, 2u);
    EXPECT_EQ(delivered_[first].kind, IoKind::Accepted) << "the new connection comes first";
    EXPECT_TRUE(delivered_[first].accepted.ok());
    EXPECT_EQ(delivered_[first + 1].kind, IoKind::Received);
    EXPECT_EQ(delivered_[first + 1].owner, &fresh) << "the first receive comes before the talking connections'";

    // Every talking connection is served, at most one batch per poll.
    ASSERT_TRUE(poll_until([&] {
        for (const auto& peer : talking) {
            if (count_of(IoKind::Received, peer.get()) < 2) return false;
        }
        return true;
    }));
    std::vector<std::size_t> per_poll(polls_ + 1, 0);
    for (std::size_t i = first; i < delivered_.size(); ++i) {
        if (delivered_[i].kind == IoKind::Received && delivered_[i].owner != &fresh) ++per_poll[delivered_[i].poll];
    }
    std::size_t polls_used = 0;
    for (std::size_t count : per_poll) {
        EXPECT_LE(count, CompletionQueue::kMostReadyPerPoll);
        if (count > 0) ++polls_used;
    }
    EXPECT_GE(polls_used, 3u) << "more than two batches of traffic took fewer polls";
}

}  // namespace
}  // namespace sitepack::platform

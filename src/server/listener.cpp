#include "server/listener.h"

#include <string>
#include <string_view>

#include "platform/standard_output.h"
#include "base/address_text.h"

namespace sitepack {
namespace {

Status announce(const ListenAddress& address) {
    const std::string text = address_text(address);
    for (std::string_view piece : {std::string_view("http://"), std::string_view(text), std::string_view("\n")}) {
        TRY(write_all_to_standard_output(piece));
    }
    return Status::success();
}

Status configure(const platform::Socket& socket, const ListenAddress& address) {
    TRY(platform::claim_address_for_listening(socket));
    TRY(platform::bind_socket(socket, address));
    TRY(platform::listen_on(socket, platform::maximum_listen_backlog()));
    // The address read back is not shown: the line above names the configured one.
    TRY(platform::bound_address(socket));
    return Status::success();
}

}  // namespace

Result<platform::Socket> start_listening(const ListenAddress& address) {
    TRY(announce(address));
    platform::Socket socket = TRY(platform::create_tcp_socket(address));
    // A failure from here on closes the socket as it leaves.
    TRY(configure(socket, address));
    return socket;
}

}  // namespace sitepack

#include "server/listener.h"

#include <string>
#include <string_view>

#include "platform/process.h"
#include "server/address_text.h"

namespace sitepack {
namespace {

// Standard output is unbuffered: every piece goes straight to the system, and
// a short write is continued until the piece is out.
Status write_all_to_standard_output(std::string_view bytes) {
    while (!bytes.empty()) {
        const Result<std::size_t> written = platform::write_standard_output(bytes);
        if (!written || *written == 0) return ErrorCode::WriteFailed;
        bytes.remove_prefix(*written);
    }
    return Status::success();
}

Status announce(const ListenAddress& address) {
    const std::string text = address_text(address);
    for (std::string_view piece : {std::string_view("http://"), std::string_view(text), std::string_view("\n")}) {
        if (Status written = write_all_to_standard_output(piece); !written) return written;
    }
    return Status::success();
}

Status configure(platform::Socket socket, const ListenAddress& address) {
    if (Status reuse = platform::claim_address_for_listening(socket); !reuse) return reuse;
    if (Status bound = platform::bind_socket(socket, address); !bound) return bound;
    if (Status listening = platform::listen_on(socket, platform::maximum_listen_backlog()); !listening) return listening;
    // The address read back is not shown: the line above names the configured one.
    if (Result<ListenAddress> read_back = platform::bound_address(socket); !read_back) return read_back.error();
    return Status::success();
}

}  // namespace

Result<platform::Socket> start_listening(const ListenAddress& address) {
    if (Status announced = announce(address); !announced) return announced.error();
    Result<platform::Socket> socket = platform::create_tcp_socket(address);
    if (!socket) return socket.error();
    if (Status configured = configure(*socket, address); !configured) {
        platform::close_socket(*socket);
        return configured.error();
    }
    return *socket;
}

}  // namespace sitepack

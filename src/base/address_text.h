#pragma once
// The text form of a listen address, as shown after "http://" and in the
// serving usage text: "127.0.0.1:8884", "[2001:db8::1]:80",
// "[::ffff:192.168.0.1]:80". The flow label and the scope id never appear.

#include <string>

#include "base/listen_address.h"

namespace sitepack {

std::string address_text(const ListenAddress& address);

}  // namespace sitepack

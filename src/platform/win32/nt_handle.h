#pragma once
// The owner of a handle from the native interface (NtCreateFile and its
// kin), which NtClose closes.

#include <windows.h>
#include <winternl.h>

#include "platform/unique_handle.h"

namespace sitepack::platform {

struct NtHandleTraits {
    using Native = HANDLE;
    static constexpr Native kNone = nullptr;
    static void close(Native handle) { NtClose(handle); }
};

using NtHandle = UniqueHandle<NtHandleTraits>;

}  // namespace sitepack::platform

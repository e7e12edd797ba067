#pragma once
// Native status values that the file operations tell apart, and the one
// mapping of a failed file open to the program's error names: the same for
// every file the program opens (input files, its own image, the output).

#include <windows.h>
#include <winternl.h>

#include "base/error_code.h"

namespace sitepack::platform {

inline constexpr NTSTATUS status_success = 0;
inline constexpr NTSTATUS status_no_more_files = static_cast<NTSTATUS>(0x80000006);
inline constexpr NTSTATUS status_no_such_file = static_cast<NTSTATUS>(0xC000000F);
inline constexpr NTSTATUS status_no_media_in_device = static_cast<NTSTATUS>(0xC0000013);
inline constexpr NTSTATUS status_access_denied = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS status_object_name_invalid = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS status_object_name_not_found = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS status_object_name_collision = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS status_object_path_not_found = static_cast<NTSTATUS>(0xC000003A);
inline constexpr NTSTATUS status_sharing_violation = static_cast<NTSTATUS>(0xC0000043);
inline constexpr NTSTATUS status_delete_pending = static_cast<NTSTATUS>(0xC0000056);
inline constexpr NTSTATUS status_pipe_not_available = static_cast<NTSTATUS>(0xC00000AC);
inline constexpr NTSTATUS status_pipe_busy = static_cast<NTSTATUS>(0xC00000AE);
inline constexpr NTSTATUS status_file_is_a_directory = static_cast<NTSTATUS>(0xC00000BA);
inline constexpr NTSTATUS status_bad_network_path = static_cast<NTSTATUS>(0xC00000BE);
inline constexpr NTSTATUS status_bad_network_name = static_cast<NTSTATUS>(0xC00000CC);
inline constexpr NTSTATUS status_not_a_directory = static_cast<NTSTATUS>(0xC0000103);
inline constexpr NTSTATUS status_no_media = static_cast<NTSTATUS>(0xC0000178);
inline constexpr NTSTATUS status_user_mapped_file = static_cast<NTSTATUS>(0xC0000243);
inline constexpr NTSTATUS status_reparse_point_not_resolved = static_cast<NTSTATUS>(0xC0000280);
inline constexpr NTSTATUS status_virus_infected = static_cast<NTSTATUS>(0xC0000906);
inline constexpr NTSTATUS status_virus_deleted = static_cast<NTSTATUS>(0xC0000907);

// A failed open of a file (not a directory, not a link). A pending delete is
// retried by the caller before it gets here.
inline ErrorCode file_open_error(NTSTATUS status) {
    switch (status) {
        case status_object_name_not_found:
        case status_object_path_not_found: return ErrorCode::FileNotFound;
        case status_access_denied:
        case status_sharing_violation:
        case status_user_mapped_file: return ErrorCode::AccessDenied;
        case status_file_is_a_directory: return ErrorCode::IsDir;
        case status_not_a_directory: return ErrorCode::NotDir;
        case status_no_media_in_device:
        case status_no_media:
        case status_pipe_not_available: return ErrorCode::NoDevice;
        case status_pipe_busy: return ErrorCode::PipeBusy;
        case status_bad_network_path:
        case status_bad_network_name: return ErrorCode::NetworkNotFound;
        case status_virus_infected:
        case status_virus_deleted: return ErrorCode::AntivirusInterference;
        case status_object_name_invalid: return ErrorCode::BadPathName;
        case status_object_name_collision: return ErrorCode::PathAlreadyExists;
        default: return ErrorCode::Unexpected;
    }
}

}  // namespace sitepack::platform

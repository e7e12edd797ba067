// Whole-file operations on Windows: files are opened through the native
// interface, whose status tells the conditions of the file-open table apart;
// reading, writing and renaming go through the kernel calls.
#include "platform/files.h"

#include <windows.h>
#include <winternl.h>

#include <string>

#include "platform/win32/nt_status.h"
#include "platform/win32/wide_name.h"

namespace sitepack::platform {
namespace {

// Not every SDK names these two kernel error codes.
constexpr DWORD kErrorVirusInfected = 225;
constexpr DWORD kErrorVirusDeleted = 226;

// The same table for the kernel calls, which report Windows error codes.
ErrorCode error_from_last_error(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_USER_MAPPED_FILE: return ErrorCode::AccessDenied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ErrorCode::FileNotFound;
        case ERROR_INVALID_NAME: return ErrorCode::BadPathName;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return ErrorCode::PathAlreadyExists;
        case ERROR_NOT_READY: return ErrorCode::NoDevice;
        case ERROR_PIPE_BUSY: return ErrorCode::PipeBusy;
        case ERROR_DIRECTORY: return ErrorCode::NotDir;
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ErrorCode::NetworkNotFound;
        case kErrorVirusInfected:
        case kErrorVirusDeleted: return ErrorCode::AntivirusInterference;
        default: return ErrorCode::Unexpected;
    }
}

enum class OpenPurpose { ReadExisting, CreateNew };

// Opens a Win32 path (relative ones against the current directory) through
// the native interface. Others may read, write and delete the file meanwhile.
Result<FileHandle> open_native(const std::wstring& path, OpenPurpose purpose) {
    UNICODE_STRING native_path{};
    if (!RtlDosPathNameToNtPathName_U(path.c_str(), &native_path, nullptr, nullptr)) return ErrorCode::BadPathName;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &native_path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);

    ACCESS_MASK access = GENERIC_READ | SYNCHRONIZE;
    ULONG disposition = FILE_OPEN;
    switch (purpose) {
        case OpenPurpose::ReadExisting: break;
        case OpenPurpose::CreateNew:
            access = GENERIC_WRITE | SYNCHRONIZE;
            disposition = FILE_CREATE;
            break;
    }
    for (;;) {
        HANDLE handle = nullptr;
        IO_STATUS_BLOCK io{};
        const NTSTATUS status = NtCreateFile(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                             FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        if (status == status_success) {
            RtlFreeUnicodeString(&native_path);
            return FileHandle(reinterpret_cast<std::intptr_t>(handle));
        }
        // A file of that name is on its way out; it will be gone shortly.
        if (status == status_delete_pending) {
            Sleep(1);
            continue;
        }
        RtlFreeUnicodeString(&native_path);
        return file_open_error(status);
    }
}

HANDLE handle_of(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.native()); }

DWORD clamp_to_dword(std::size_t size) { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size); }

}  // namespace

Result<FileHandle> open_file_for_reading(std::string_view name) {
    return open_native(TRY(wide_name(name)), OpenPurpose::ReadExisting);
}

Result<FileHandle> open_own_executable() {
    // The image path of the process; grown until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return error_from_last_error(GetLastError());
        if (length < path.size()) {
            path.resize(length);
            return open_native(path, OpenPurpose::ReadExisting);
        }
        if (path.size() >= 0x10000) return ErrorCode::BadPathName;
        path.resize(path.size() * 2);
    }
}

Result<FileHandle> create_new_file(std::string_view name) {
    return open_native(TRY(wide_name(name)), OpenPurpose::CreateNew);
}

Result<std::uint64_t> file_size(const FileHandle& file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_of(file), &size)) return ErrorCode::Unexpected;
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> read_some(const FileHandle& file, std::span<std::uint8_t> into) {
    DWORD count = 0;
    if (!ReadFile(handle_of(file), into.data(), clamp_to_dword(into.size()), &count, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return ErrorCode::ReadFailed;
    }
    return static_cast<std::size_t>(count);
}

Status write_at(const FileHandle& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // A synchronous handle writes at the offset the overlapped record names.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD count = 0;
        if (!WriteFile(handle_of(file), bytes.data(), clamp_to_dword(bytes.size()), &count, &at) || count == 0) {
            return ErrorCode::WriteFailed;
        }
        bytes = bytes.subspan(count);
        offset += count;
    }
    return Status::success();
}

Status flush_file(const FileHandle& file) {
    if (!FlushFileBuffers(handle_of(file))) return ErrorCode::WriteFailed;
    return Status::success();
}

Status close_file(FileHandle& file) {
    if (!file.valid()) return Status::success();
    if (!CloseHandle(reinterpret_cast<HANDLE>(file.release()))) return ErrorCode::WriteFailed;
    return Status::success();
}

void FileTraits::close(Native file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

Status replace_file(std::string_view from, std::string_view to) {
    const std::wstring source = TRY(wide_name(from));
    const std::wstring target = TRY(wide_name(to));
    // Windows refuses to replace a read-only target, but Wine does not: the
    // attribute is checked here so that both keep the file. A running target
    // is refused by the rename itself.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return ErrorCode::AccessDenied;
    }
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error_from_last_error(GetLastError());
    }
    return Status::success();
}

void remove_file(std::string_view name) {
    Result<std::wstring> path = wide_name(name);
    if (path) DeleteFileW(path->c_str());
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace sitepack::platform

// Directory walking on Windows through the native file interface: every
// directory, file and link is opened by name relative to the handle of the
// directory that holds it, so no full path is ever formed below the argument.
#include "platform/directories.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "base/little_endian.h"
#include "base/wtf8.h"
#include "platform/win32/nt_handle.h"
#include "platform/win32/nt_status.h"
#include "platform/win32/reparse_data.h"

// Not declared by the toolchain's headers.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK io_status, PVOID information,
                                               ULONG length, FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN return_single_entry, PUNICODE_STRING file_name,
                                               BOOLEAN restart_scan);

namespace sitepack::platform {

namespace {

// The top two bits of an NTSTATUS hold its severity, and 3 means error; success, informational and
// warning statuses all give false.
bool is_error_status(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 3; }

// Access for enumeration: list directory, read attributes, read extended
// attributes, traverse, read control, synchronize.
constexpr ACCESS_MASK directory_access =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_READ_EA | FILE_TRAVERSE | READ_CONTROL | SYNCHRONIZE;
// Others may read, write, delete or rename the entry while this program holds it open.
constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The longest name a counted native string holds, in UTF-16 units.
constexpr std::size_t longest_native_name = 0x7FFF;

// The directory records returned by the enumeration.
constexpr std::size_t record_buffer_size = 1024;
// The name follows the fixed fields; a record shorter than this offset cannot even hold its
// header.
constexpr std::size_t record_name_offset = offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
// These offsets pin the layout the little-endian loads below read, so a different structure layout
// fails the build instead of reading the wrong fields.
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, NextEntryOffset) == 0);
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, EndOfFile) == 40);
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, FileAttributes) == 56);
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, FileNameLength) == 60);
static_assert(record_name_offset == 94);

// The buffer for a link's reparse data (platform/win32/reparse_data.h).
constexpr std::size_t reparse_buffer_size = 16384;
// Checked against the system's value below; the tag checks tie the constants in reparse_data.h to
// the system's.
constexpr ULONG fsctl_get_reparse_point = 0x000900A8;
static_assert(FSCTL_GET_REPARSE_POINT == fsctl_get_reparse_point);
static_assert(IO_REPARSE_TAG_SYMLINK == kReparseTagSymlink);
static_assert(IO_REPARSE_TAG_MOUNT_POINT == kReparseTagMountPoint);

// An entry name in UTF-16, as long as a counted native string allows.
Result<std::u16string> native_name(std::string_view name) {
    // Names are WTF-8, so unpaired surrogates survive the round trip to UTF-16.
    std::u16string units = TRY(utf16_from_wtf8(name));
    // A counted string's length is 16 bits of bytes: 0x7FFF units make 0xFFFE bytes, while 0x8000
    // units would make 0x10000 and wrap to 0.
    if (units.size() > longest_native_name) return ErrorCode::NameTooLong;
    return units;
}

// A counted native string over `units`, which must outlive it.
UNICODE_STRING counted_string(std::u16string& units) {
    UNICODE_STRING counted;
    // Length is in bytes, not units, and the buffer is not zero-terminated; callers have already
    // limited the size through native_name.
    counted.Length = static_cast<USHORT>(units.size() * 2);
    counted.MaximumLength = counted.Length;
    counted.Buffer = reinterpret_cast<PWSTR>(units.data());
    return counted;
}

// With a root handle the name is looked up inside that directory; with a null root, as for the
// argument, it must be a full native path.
OBJECT_ATTRIBUTES object_attributes(HANDLE root, UNICODE_STRING* name) {
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = root;
    attributes.ObjectName = name;
    return attributes;
}

// Maps the statuses of opening a directory; any status not listed becomes Unexpected.
ErrorCode open_directory_error(NTSTATUS status) {
    switch (status) {
        case status_object_name_not_found:
        case status_object_path_not_found: return ErrorCode::FileNotFound;
        case status_not_a_directory: return ErrorCode::NotDir;
        case status_access_denied: return ErrorCode::AccessDenied;
        case status_object_name_invalid: return ErrorCode::BadPathName;
        case status_object_name_collision: return ErrorCode::PathAlreadyExists;
        default: return ErrorCode::Unexpected;
    }
}

// A sharing violation or a busy pipe counts as denied access, and missing media as a missing file.
ErrorCode open_link_error(NTSTATUS status) {
    switch (status) {
        case status_object_name_not_found:
        case status_object_path_not_found:
        case status_no_media_in_device:
        case status_no_media: return ErrorCode::FileNotFound;
        case status_access_denied:
        case status_sharing_violation:
        case status_pipe_busy: return ErrorCode::AccessDenied;
        case status_bad_network_path:
        case status_bad_network_name: return ErrorCode::NetworkNotFound;
        default: return ErrorCode::Unexpected;
    }
}

// Maps ReadFile's last error; end-of-file and broken-pipe errors are handled by the caller before
// they reach here.
ErrorCode read_error(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED: return ErrorCode::AccessDenied;
        case ERROR_INVALID_HANDLE: return ErrorCode::NotOpenForReading;
        case ERROR_LOCK_VIOLATION: return ErrorCode::LockViolation;
        case ERROR_NETNAME_DELETED: return ErrorCode::ConnectionResetByPeer;
        default: return ErrorCode::Unexpected;
    }
}

}  // namespace

// The state of one open directory's listing: its handle, the buffer of records from the last query
// and the read position inside it.
class Directory {
public:
    Directory(NtHandle handle, bool restart_on_first_query)
        : handle(std::move(handle)), restart_on_first_query(restart_on_first_query) {}

    NtHandle handle;
    // True only for the argument directory, whose first query restarts the scan from the
    // beginning.
    bool restart_on_first_query;
    bool first_query = true;
    alignas(8) std::uint8_t records[record_buffer_size];
    // Both offsets start at 0, so the first call to next_directory_entry always queries the
    // system.
    std::size_t next_record = 0;  // offset of the next unread record
    std::size_t valid_bytes = 0;
    // The name of the entry last returned, replaced on the next call.
    std::string entry_name;  // the current entry's name, UTF-8
};

// DirectoryHandle's deleter frees the Directory together with the NtHandle it owns.
void CloseDirectory::operator()(Directory* directory) const noexcept { delete directory; }

namespace {

// FILE_OPEN opens only what exists, FILE_DIRECTORY_FILE turns a non-directory into NotDir, and
// synchronous I/O makes each query wait for its records.
Result<DirectoryHandle> open_directory(HANDLE root, UNICODE_STRING* name, bool is_argument) {
    OBJECT_ATTRIBUTES attributes = object_attributes(root, name);
    IO_STATUS_BLOCK io_status{};
    HANDLE opened = nullptr;
    const NTSTATUS status =
        NtCreateFile(&opened, directory_access, &attributes, &io_status, nullptr, 0, share_all, FILE_OPEN,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
    if (status != status_success) return open_directory_error(status);
    NtHandle handle(opened);
    return DirectoryHandle(new Directory(std::move(handle), is_argument));
}

}  // namespace

// Embedded zero units are rejected because the path converter below reads a zero-terminated string
// and would silently cut the path at the first one.
Result<DirectoryHandle> open_argument_directory(std::string_view path) {
    const std::u16string units = TRY(utf16_from_wtf8(path));
    if (units.find(u'\0') != std::u16string::npos) return ErrorCode::BadPathName;
    // No name names nothing, as it does on other platforms.
    if (units.empty()) return ErrorCode::FileNotFound;
    // Relative, rooted and drive paths alike become one native path; the
    // current directory resolves the relative ones.
    UNICODE_STRING native{};
    // The converter allocates the native buffer, which is released below whether or not the open
    // succeeds.
    if (!RtlDosPathNameToNtPathName_U(reinterpret_cast<PCWSTR>(units.c_str()), &native, nullptr, nullptr)) {
        return ErrorCode::BadPathName;
    }
    Result<DirectoryHandle> opened = open_directory(nullptr, &native, true);
    RtlFreeUnicodeString(&native);
    return opened;
}

// The native string must outlive the open call, since the counted string only points into it.
Result<DirectoryHandle> open_subdirectory(Directory& parent, std::string_view name) {
    std::u16string native = TRY(native_name(name));
    UNICODE_STRING counted = counted_string(native);
    return open_directory(parent.handle.native(), &counted, false);
}

// Serves one entry per call from the record buffer, querying the system for another batch whenever
// the buffer is used up; the end of the listing returns an empty optional.
Result<std::optional<DirectoryEntry>> next_directory_entry(Directory& directory) {
    for (;;) {
        if (directory.next_record >= directory.valid_bytes) {
            IO_STATUS_BLOCK io_status{};
            // Only the first query of the argument directory restarts the scan; later queries
            // continue where the last batch ended.
            const bool restart = directory.first_query && directory.restart_on_first_query;
            const NTSTATUS status = NtQueryDirectoryFile(directory.handle.native(), nullptr, nullptr, nullptr,
                                                         &io_status, directory.records, record_buffer_size,
                                                         FileBothDirectoryInformation, FALSE, nullptr, restart);
            directory.first_query = false;
            // No bytes with a non-error status, or the no-such-file status that an empty listing
            // gives, mean the listing is over; errors that came with bytes are checked below.
            if (io_status.Information == 0 && (!is_error_status(status) || status == status_no_such_file)) {
                return std::optional<DirectoryEntry>();
            }
            if (status != status_success) {
                return status == status_access_denied ? ErrorCode::AccessDenied : ErrorCode::Unexpected;
            }
            // The system must not report more bytes than the buffer holds, or the records below
            // would be read past its end.
            if (io_status.Information > record_buffer_size) return ErrorCode::Unexpected;
            directory.next_record = 0;
            directory.valid_bytes = io_status.Information;
        }

        const std::span<const std::uint8_t> record =
            std::span<const std::uint8_t>(directory.records)
                .subspan(directory.next_record, directory.valid_bytes - directory.next_record);
        // Each record is read through a bounds-checked span, so a malformed record returns
        // Unexpected instead of reading outside the buffer.
        if (record.size() < record_name_offset) return ErrorCode::Unexpected;
        const std::uint32_t next_offset = load_u32_le(record, offsetof(FILE_BOTH_DIR_INFORMATION, NextEntryOffset));
        const std::uint32_t attributes = load_u32_le(record, offsetof(FILE_BOTH_DIR_INFORMATION, FileAttributes));
        const std::uint32_t name_bytes = load_u32_le(record, offsetof(FILE_BOTH_DIR_INFORMATION, FileNameLength));
        const std::uint64_t size = load_u64_le(record, offsetof(FILE_BOTH_DIR_INFORMATION, EndOfFile));
        // The name must fit in the bytes left after the fixed fields.
        if (name_bytes > record.size() - record_name_offset) return ErrorCode::Unexpected;
        const std::u16string name = utf16_from_little_endian(record.subspan(record_name_offset, name_bytes));
        // An offset of 0 marks the batch's last record, and jumping to valid_bytes forces a new
        // query next time; otherwise a record at 0 with offset 104 moves the position to 104.
        directory.next_record = next_offset == 0 ? directory.valid_bytes : directory.next_record + next_offset;

        // The entries for the directory itself and its parent are skipped, so the loop moves on to
        // the next record.
        if (name == u"." || name == u"..") continue;
        directory.entry_name = wtf8_from_utf16(name);

        // Every kind other than a plain file keeps the default size; only plain files report
        // EndOfFile.
        DirectoryEntry entry{directory.entry_name, EntryKind::File};
        // A directory with a reparse point stays a Directory but is flagged as reached through a
        // link.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            entry.kind = EntryKind::Directory;
            entry.through_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            entry.kind = EntryKind::SymbolicLink;
        } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
            entry.kind = EntryKind::Other;
        } else {
            entry.size = size;
        }
        return std::optional<DirectoryEntry>(entry);
    }
}

Result<DirectoryIdentity> directory_identity(Directory& directory) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(directory.handle.native(), &information)) return ErrorCode::Unexpected;
    // The volume serial and the 64-bit file index together name the directory; a high index of 1
    // and a low of 2 give 0x100000002.
    return DirectoryIdentity{
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// Opens the name inside the directory for sequential reading and copies exactly `size` bytes into
// the output at `offset`.
Status copy_file_at(Directory& directory, std::string_view name, const FileHandle& output, std::uint64_t offset,
                    std::uint64_t size) {
    std::u16string native = TRY(native_name(name));
    UNICODE_STRING counted = counted_string(native);
    OBJECT_ATTRIBUTES attributes = object_attributes(directory.handle.native(), &counted);
    HANDLE opened = nullptr;
    for (;;) {
        IO_STATUS_BLOCK io_status{};
        const NTSTATUS status =
            NtCreateFile(&opened, GENERIC_READ | SYNCHRONIZE, &attributes, &io_status, nullptr, 0, share_all, FILE_OPEN,
                         FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_SEQUENTIAL_ONLY, nullptr, 0);
        if (status == status_success) break;
        // The name goes away once its last handle closes.
        if (status == status_delete_pending) {
            Sleep(1);
            continue;
        }
        return file_open_error(status);
    }
    const NtHandle file(opened);

    // The system has no copy inside the kernel between two open files: the
    // bytes pass through one buffer, no larger than the file.
    const std::size_t buffer_size = size < kCopyBufferSize ? static_cast<std::size_t>(size) : kCopyBufferSize;
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[buffer_size]);
    if (!buffer) return ErrorCode::OutOfMemory;
    return copy_exactly(
        size, {buffer.get(), buffer_size},
        [&file](std::uint8_t* destination, std::size_t room) -> Result<std::size_t> {
            // ReadFile takes a 32-bit count, so larger room is capped at the largest DWORD.
            const DWORD asked = room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(room);
            for (;;) {
                DWORD count = 0;
                if (ReadFile(file.native(), destination, asked, &count, nullptr))
                    return static_cast<std::size_t>(count);
                const DWORD error = GetLastError();
                // An aborted read is tried again, and end-of-file or a broken pipe reads as zero
                // bytes.
                if (error == ERROR_OPERATION_ABORTED) continue;
                if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return std::size_t{0};
                return read_error(error);
            }
        },
        [&](std::span<const std::uint8_t> bytes, std::uint64_t position) {
            // The position counts from the start of the copy, so the output offset is added to it.
            return write_at(output, offset + position, bytes);
        });
}

// Follows every link to the final target and gives its size, or an empty optional when the name is
// missing or leads to a directory.
Result<std::optional<std::uint64_t>> linked_file_size(Directory& directory, std::string_view name) {
    std::u16string native = TRY(native_name(name));
    UNICODE_STRING counted = counted_string(native);
    OBJECT_ATTRIBUTES attributes = object_attributes(directory.handle.native(), &counted);
    HANDLE opened = nullptr;
    IO_STATUS_BLOCK io_status{};
    // Without FILE_OPEN_REPARSE_POINT the open follows every link on the way.
    const NTSTATUS status =
        NtCreateFile(&opened, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io_status, nullptr, 0, share_all,
                     FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    switch (status) {
        case status_success: break;
        case status_object_name_not_found:
        case status_object_path_not_found:
        case status_file_is_a_directory: return std::optional<std::uint64_t>();
        // This case is listed but leads to the same mapping as any status not listed.
        case status_reparse_point_not_resolved:
        default: return file_open_error(status);
    }
    const NtHandle file(opened);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.native(), &size)) return ErrorCode::Unexpected;
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart));
}

bool backslash_separates_names() { return true; }

// FILE_OPEN_REPARSE_POINT opens the link itself instead of its target, so its reparse data can be
// fetched and decoded.
Result<LinkReading> read_link_at(Directory& directory, std::string_view name) {
    std::u16string native = TRY(native_name(name));
    UNICODE_STRING counted = counted_string(native);
    OBJECT_ATTRIBUTES attributes = object_attributes(directory.handle.native(), &counted);
    HANDLE opened = nullptr;
    IO_STATUS_BLOCK io_status{};
    const NTSTATUS status =
        NtCreateFile(&opened, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io_status, nullptr, 0, share_all,
                     FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status != status_success) return open_link_error(status);
    const NtHandle link(opened);

    // 16 KiB is the largest reparse data the system hands back.
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[reparse_buffer_size]);
    if (!data) return ErrorCode::OutOfMemory;
    // Cleared so that Information counts only the bytes of this control call, not those of the
    // open.
    io_status = IO_STATUS_BLOCK{};
    const NTSTATUS fetched = NtFsControlFile(link.native(), nullptr, nullptr, nullptr, &io_status,
                                             fsctl_get_reparse_point, nullptr, 0, data.get(), reparse_buffer_size);
    if (fetched != status_success) return ErrorCode::Unexpected;
    // Only the bytes the system reports as written are passed on for decoding.
    if (io_status.Information > reparse_buffer_size) return ErrorCode::Unexpected;
    return decode_reparse_data({data.get(), static_cast<std::size_t>(io_status.Information)});
}

}  // namespace sitepack::platform

/*
 * Declares the failure enumeration and its name lookup, both made from a single X-macro list. Here
 * the list is expanded twice: first into a helper enumeration that numbers each name by its
 * position from 0, then into ErrorCode, whose members take that position plus 1. The name table in
 * error_code.cpp expands the same list behind an empty first entry, so a member's value indexes
 * its own name. Inserting a name anywhere but the end shifts the value of every member after it;
 * appending a name keeps all existing values.
 */
#pragma once
// The program-wide failure enumeration. 0 means success and is not a member;
// the members are numbered from 1 in the order of the list below, and their
// names are what "error: " and "err: " lines print. The list is the one place
// that names them: the enumeration and the name table are both made from it.

#include <cstdint>
#include <string_view>

// Every member, in numbering order.
#define SITEPACK_ERROR_CODES(X)           \
    X(OutOfMemory)                        \
    X(Overflow)                           \
    X(InvalidEnd)                         \
    X(InvalidCharacter)                   \
    X(Incomplete)                         \
    X(NonCanonical)                       \
    X(InvalidIpv4Mapping)                 \
    X(AccessDenied)                       \
    X(AddressFamilyNotSupported)          \
    X(ProtocolFamilyNotAvailable)         \
    X(ProcessFdQuotaExceeded)             \
    X(SystemFdQuotaExceeded)              \
    X(SystemResources)                    \
    X(ProtocolNotSupported)               \
    X(SocketTypeNotSupported)             \
    X(Unexpected)                         \
    X(FileSystem)                         \
    X(InterfaceNotFound)                  \
    X(NameTooLong)                        \
    X(InvalidIPAddressFormat)             \
    X(FileNotFound)                       \
    X(NotDir)                             \
    X(PermissionDenied)                   \
    X(SymLinkLoop)                        \
    X(NoDevice)                           \
    X(InvalidUtf8)                        \
    X(InvalidWtf8)                        \
    X(BadPathName)                        \
    X(DeviceBusy)                         \
    X(NetworkNotFound)                    \
    X(ProcessNotFound)                    \
    X(SharingViolation)                   \
    X(PathAlreadyExists)                  \
    X(PipeBusy)                           \
    X(AntivirusInterference)              \
    X(FileTooBig)                         \
    X(IsDir)                              \
    X(NoSpaceLeft)                        \
    X(FileLocksNotSupported)              \
    X(FileBusy)                           \
    X(WouldBlock)                         \
    X(InputOutput)                        \
    X(OperationAborted)                   \
    X(BrokenPipe)                         \
    X(ConnectionResetByPeer)              \
    X(ConnectionTimedOut)                 \
    X(NotOpenForReading)                  \
    X(SocketNotConnected)                 \
    X(Canceled)                           \
    X(LockViolation)                      \
    X(StreamTooLong)                      \
    X(NotLink)                            \
    X(UnsupportedReparsePointType)        \
    X(DataTooLargeForExecutable)          \
    X(DiskQuota)                          \
    X(InvalidArgument)                    \
    X(NotOpenForWriting)                  \
    X(MessageTooBig)                      \
    X(UnsupportedOperation)               \
    X(BadFileFlags)                       \
    X(Interrupted)                        \
    X(InvalidArguments)                   \
    X(CorruptedData)                      \
    X(OperationNotSupported)              \
    X(SwapFile)                           \
    X(NotSameFileSystem)                  \
    X(Unseekable)                         \
    X(WriteFailed)                        \
    X(ReadFailed)                         \
    X(EndOfStream)                        \
    X(Unimplemented)                      \
    X(Streaming)                          \
    X(SelfExecutableTooLarge)             \
    X(ExecutableSrcBufferTooSmall)        \
    X(NotSupported)                       \
    X(UnrecognizedVolume)                 \
    X(UnknownName)                        \
    X(MissingPEHeader)                    \
    X(InvalidCoffMagic)                   \
    X(NoFileDataSection)                  \
    X(NoRelocSection)                     \
    X(NewSizeTooSmall)                    \
    X(UpdateDefaultArgsUnimplemented)     \
    X(AddressInUse)                       \
    X(AddressNotAvailable)                \
    X(ReadOnlyFileSystem)                 \
    X(NetworkSubsystemFailed)             \
    X(FileDescriptorNotASocket)           \
    X(AlreadyBound)                       \
    X(AlreadyConnected)                   \
    X(SocketNotBound)                     \
    X(InvalidProtocolOption)              \
    X(TimeoutTooBig)                      \
    X(ConnectionAborted)                  \
    X(SocketNotListening)                 \
    X(ProtocolFailure)                    \
    X(BlockedByFirewall)                  \
    X(FastOpenAlreadyInProgress)          \
    X(NetworkUnreachable)                 \
    X(ConnectionRefused)                  \
    X(HttpChunkInvalid)                   \
    X(HttpChunkTruncated)                 \
    X(HttpHeadersOversize)                \
    X(HttpRequestTruncated)               \
    X(HttpConnectionClosing)              \
    X(HttpHeadersInvalid)                 \
    X(HttpExpectationFailed)              \
    X(InvalidStrtabSize)                  \
    X(UnknownHttpMethod)                  \
    X(HttpHeaderContinuationsUnsupported) \
    X(HttpTransferEncodingUnsupported)    \
    X(HttpConnectionHeaderUnsupported)    \
    X(InvalidContentLength)               \
    X(CompressionUnsupported)             \
    X(MissingFinalNewline)                \
    X(LinkQuotaExceeded)                  \
    X(SystemNotAvailable)                 \
    X(VersionNotSupported)                \
    X(BlockingOperationInProgress)        \
    X(TooManyParentDirs)                  \
    X(CodepointTooLarge)                  \
    X(NotNtPath)                          \
    X(Utf8ExpectedContinuation)           \
    X(Utf8OverlongEncoding)               \
    X(Utf8EncodesSurrogateHalf)           \
    X(Utf8CodepointTooLarge)              \
    X(Utf8InvalidStartByte)               \
    X(ExpectedSecondSurrogateHalf)        \
    X(Utf8CannotEncodeSurrogateHalf)      \
    X(InvalidHandle)                      \
    X(Unsupported)                        \
    X(InvalidElfMagic)                    \
    X(AcceptResourcesExhausted)           \
    X(CompressionFailed)                  \
    X(RuntimeNotExecutable)               \
    X(RuntimeHoldsSite)                   \
    X(RuntimeIncompatible)                \
    X(ImageNeedsLinuxRuntime)

namespace sitepack {

namespace error_code_detail {
// The position of each member in the list, from 0.
enum class Position : std::uint16_t {
// The helper enumeration exists because a macro cannot count: the compiler's implicit numbering
// gives each name its index, and end_of_list, after the last name, equals the number of names.
#define SITEPACK_ERROR_POSITION(name) name,
    // Expands to one enumerator per name, in list order, with implicit values 0, 1, 2 and so on.
    SITEPACK_ERROR_CODES(SITEPACK_ERROR_POSITION)
#undef SITEPACK_ERROR_POSITION
        end_of_list
};
}  // namespace error_code_detail

// Both enumerations are 16 bits wide. error_name casts a code back to std::uint16_t and answers
// "Unexpected" for 0 or anything above kErrorCodeCount, so even a value cast in from outside the
// range gets a name.
enum class ErrorCode : std::uint16_t {
// Each member is its position plus 1, so OutOfMemory is 1, Overflow is 2, and
// ImageNeedsLinuxRuntime, the last, equals kErrorCodeCount; 0 stays free for success.
#define SITEPACK_ERROR_MEMBER(name) name = static_cast<std::uint16_t>(error_code_detail::Position::name) + 1,
    // Expanding the same list again keeps ErrorCode and the helper enumeration in the same order
    // by construction.
    SITEPACK_ERROR_CODES(SITEPACK_ERROR_MEMBER)
#undef SITEPACK_ERROR_MEMBER
};

// The number of members; the largest value.
inline constexpr std::uint16_t kErrorCodeCount = static_cast<std::uint16_t>(error_code_detail::Position::end_of_list);

// The member's name, without terminator ("OutOfMemory"). Values outside the
// enumeration give "Unexpected".
std::string_view error_name(ErrorCode code);

}  // namespace sitepack

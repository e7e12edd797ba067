/*
 * Checks that error_name maps each ErrorCode value to its name. Values must run from 1 to
 * kErrorCodeCount with no gaps and no repeated name. Any value outside that range reads as
 * Unexpected.
 */
#include "base/error_code.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string_view>

namespace sitepack {
namespace {

TEST(ErrorCode, NamesFollowTheNumbering) {
    // Spot checks tie members to fixed numbers: Unimplemented is entry 71 and Unsupported entry
    // 131 of the list below.
    EXPECT_EQ(static_cast<int>(ErrorCode::OutOfMemory), 1);
    EXPECT_EQ(error_name(ErrorCode::OutOfMemory), "OutOfMemory");
    EXPECT_EQ(static_cast<int>(ErrorCode::Unsupported), 131);
    EXPECT_EQ(error_name(ErrorCode::Unsupported), "Unsupported");
    EXPECT_EQ(static_cast<int>(ErrorCode::Unimplemented), 71);
    EXPECT_EQ(error_name(ErrorCode::HttpHeaderContinuationsUnsupported), "HttpHeaderContinuationsUnsupported");
    // Pins this name's length at 34 characters.
    EXPECT_EQ(error_name(ErrorCode::HttpHeaderContinuationsUnsupported).size() + 8, 42u);
    // Zero falls back to Unexpected. That is also the real name of value 16, so the fallback
    // cannot be told apart from that member by name alone.
    EXPECT_EQ(error_name(static_cast<ErrorCode>(0)), "Unexpected");
    // kErrorCodeCount is itself a valid value, the last member, so the first value outside the
    // range is kErrorCodeCount + 1.
    EXPECT_EQ(error_name(static_cast<ErrorCode>(kErrorCodeCount + 1)), "Unexpected");
}

// Every member in numbering order, as the error report prints it: value i is
// entry i - 1. Pins the numbering, so the list cannot be reordered unseen.
constexpr std::array<std::string_view, 138> kNamesInOrder = {
    "OutOfMemory",
    "Overflow",
    "InvalidEnd",
    "InvalidCharacter",
    "Incomplete",
    "NonCanonical",
    "InvalidIpv4Mapping",
    "AccessDenied",
    "AddressFamilyNotSupported",
    "ProtocolFamilyNotAvailable",
    "ProcessFdQuotaExceeded",
    "SystemFdQuotaExceeded",
    "SystemResources",
    "ProtocolNotSupported",
    "SocketTypeNotSupported",
    "Unexpected",
    "FileSystem",
    "InterfaceNotFound",
    "NameTooLong",
    "InvalidIPAddressFormat",
    "FileNotFound",
    "NotDir",
    "PermissionDenied",
    "SymLinkLoop",
    "NoDevice",
    "InvalidUtf8",
    "InvalidWtf8",
    "BadPathName",
    "DeviceBusy",
    "NetworkNotFound",
    "ProcessNotFound",
    "SharingViolation",
    "PathAlreadyExists",
    "PipeBusy",
    "AntivirusInterference",
    "FileTooBig",
    "IsDir",
    "NoSpaceLeft",
    "FileLocksNotSupported",
    "FileBusy",
    "WouldBlock",
    "InputOutput",
    "OperationAborted",
    "BrokenPipe",
    "ConnectionResetByPeer",
    "ConnectionTimedOut",
    "NotOpenForReading",
    "SocketNotConnected",
    "Canceled",
    "LockViolation",
    "StreamTooLong",
    "NotLink",
    "UnsupportedReparsePointType",
    "DataTooLargeForExecutable",
    "DiskQuota",
    "InvalidArgument",
    "NotOpenForWriting",
    "MessageTooBig",
    "UnsupportedOperation",
    "BadFileFlags",
    "Interrupted",
    "InvalidArguments",
    "CorruptedData",
    "OperationNotSupported",
    "SwapFile",
    "NotSameFileSystem",
    "Unseekable",
    "WriteFailed",
    "ReadFailed",
    "EndOfStream",
    "Unimplemented",
    "Streaming",
    "SelfExecutableTooLarge",
    "ExecutableSrcBufferTooSmall",
    "NotSupported",
    "UnrecognizedVolume",
    "UnknownName",
    "MissingPEHeader",
    "InvalidCoffMagic",
    "NoFileDataSection",
    "NoRelocSection",
    "NewSizeTooSmall",
    "UpdateDefaultArgsUnimplemented",
    "AddressInUse",
    "AddressNotAvailable",
    "ReadOnlyFileSystem",
    "NetworkSubsystemFailed",
    "FileDescriptorNotASocket",
    "AlreadyBound",
    "AlreadyConnected",
    "SocketNotBound",
    "InvalidProtocolOption",
    "TimeoutTooBig",
    "ConnectionAborted",
    "SocketNotListening",
    "ProtocolFailure",
    "BlockedByFirewall",
    "FastOpenAlreadyInProgress",
    "NetworkUnreachable",
    "ConnectionRefused",
    "HttpChunkInvalid",
    "HttpChunkTruncated",
    "HttpHeadersOversize",
    "HttpRequestTruncated",
    "HttpConnectionClosing",
    "HttpHeadersInvalid",
    "HttpExpectationFailed",
    "InvalidStrtabSize",
    "UnknownHttpMethod",
    "HttpHeaderContinuationsUnsupported",
    "HttpTransferEncodingUnsupported",
    "HttpConnectionHeaderUnsupported",
    "InvalidContentLength",
    "CompressionUnsupported",
    "MissingFinalNewline",
    "LinkQuotaExceeded",
    "SystemNotAvailable",
    "VersionNotSupported",
    "BlockingOperationInProgress",
    "TooManyParentDirs",
    "CodepointTooLarge",
    "NotNtPath",
    "Utf8ExpectedContinuation",
    "Utf8OverlongEncoding",
    "Utf8EncodesSurrogateHalf",
    "Utf8CodepointTooLarge",
    "Utf8InvalidStartByte",
    "ExpectedSecondSurrogateHalf",
    "Utf8CannotEncodeSurrogateHalf",
    "InvalidHandle",
    "Unsupported",
    "InvalidElfMagic",
    "AcceptResourcesExhausted",
    "CompressionFailed",
    "RuntimeNotExecutable",
    "RuntimeHoldsSite",
    "RuntimeIncompatible",
    "ImageNeedsLinuxRuntime",
};

// Walks each value from 1 through kErrorCodeCount and compares its name with list entry value - 1.
TEST(ErrorCode, EveryValueHasItsNameInTheListedOrder) {
    // Asserted first so that the indexing below cannot run past the array when the counts differ.
    ASSERT_EQ(kErrorCodeCount, kNamesInOrder.size());
    std::set<std::string_view> seen;
    // A 16-bit counter covers all 138 values with room to spare.
    for (std::uint16_t value = 1; value <= kErrorCodeCount; ++value) {
        const std::string_view name = error_name(static_cast<ErrorCode>(value));
        EXPECT_EQ(name, kNamesInOrder[value - 1]) << "value " << value;
        // A name returned twice would make two values indistinguishable in an error report. Only
        // in-range values reach the set, so the fallback Unexpected is not counted again.
        EXPECT_TRUE(seen.insert(name).second) << "name given twice: " << name;
    }
}

}  // namespace
}  // namespace sitepack

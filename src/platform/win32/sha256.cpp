// SHA-256 on the system's CNG provider (bcrypt).
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <new>

namespace sitepack::platform {

namespace {

constexpr NTSTATUS status_no_memory = static_cast<NTSTATUS>(0xC0000017);

ErrorCode hash_error(NTSTATUS status) {
    return status == status_no_memory ? ErrorCode::OutOfMemory : ErrorCode::Unexpected;
}

// The SHA-256 provider, opened once for the process and shared by every hash:
// opening it is costly, and one open provider serves any number of threads.
Result<BCRYPT_ALG_HANDLE> sha256_provider() {
    static const auto provider = []() -> std::pair<BCRYPT_ALG_HANDLE, NTSTATUS> {
        BCRYPT_ALG_HANDLE handle = nullptr;
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        return {handle, status};
    }();
    if (!BCRYPT_SUCCESS(provider.second)) return hash_error(provider.second);
    return provider.first;
}

// The hash object's memory is left to the provider (no buffer passed).
Result<BCRYPT_HASH_HANDLE> create_hash() {
    const BCRYPT_ALG_HANDLE provider = TRY(sha256_provider());
    BCRYPT_HASH_HANDLE hash = nullptr;
    const NTSTATUS status = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return hash_error(status);
    return hash;
}

// One call takes at most a ULONG of bytes; larger inputs go in several.
Status hash_bytes(BCRYPT_HASH_HANDLE hash, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t largest_piece = 1u << 30;
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), largest_piece);
        const NTSTATUS status = BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(piece), 0);
        if (!BCRYPT_SUCCESS(status)) return hash_error(status);
        bytes = bytes.subspan(piece);
    }
    return Status::success();
}

Result<Sha256Digest> finish_hash(BCRYPT_HASH_HANDLE hash) {
    Sha256Digest digest{};
    const NTSTATUS status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return hash_error(status);
    return digest;
}

}  // namespace

struct Sha256Hasher::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
    }
};

Sha256Hasher::Sha256Hasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

Result<Sha256Hasher> Sha256Hasher::start() {
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (!state) return ErrorCode::OutOfMemory;
    state->hash = TRY(create_hash());
    return Sha256Hasher(std::move(state));
}

Status Sha256Hasher::add(std::span<const std::uint8_t> bytes) {
    if (!state_) result_access_fault();
    return hash_bytes(state_->hash, bytes);
}

Result<Sha256Digest> Sha256Hasher::finish() {
    if (!state_) result_access_fault();
    // The hasher is spent whatever the outcome.
    const std::unique_ptr<State> spent = std::move(state_);
    return finish_hash(spent->hash);
}

Result<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
    Sha256Hasher::State state;
    state.hash = TRY(create_hash());
    TRY(hash_bytes(state.hash, bytes));
    return finish_hash(state.hash);
}

}  // namespace sitepack::platform

// SHA-256 on nettle, linked statically into the native product.
#include "platform/sha256.h"

#include <nettle/sha2.h>

#include <new>

namespace sitepack::platform {

// The hasher owns the nettle context through a pointer to this struct, so moving a hasher moves
// only the pointer, and a null pointer marks a hasher that was moved from or has already finished.
struct Sha256Hasher::State {
    sha256_ctx context;
};

Sha256Hasher::Sha256Hasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

// The nothrow allocation turns a failed allocation into OutOfMemory rather than an exception, and
// the context is initialised before any hasher can reach it.
Result<Sha256Hasher> Sha256Hasher::start() {
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (!state) return ErrorCode::OutOfMemory;
    sha256_init(&state->context);
    return Sha256Hasher(std::move(state));
}

Status Sha256Hasher::add(std::span<const std::uint8_t> bytes) {
    // Calling add or finish on a hasher after it has finished, or after it was moved from, reaches
    // result_access_fault instead of touching a missing context.
    if (!state_) result_access_fault();
    sha256_update(&state_->context, bytes.size(), bytes.data());
    return Status::success();
}

Result<Sha256Digest> Sha256Hasher::finish() {
    if (!state_) result_access_fault();
    Sha256Digest digest{};
    sha256_digest(&state_->context, digest.size(), digest.data());
    // Releasing the state after the digest makes a second finish hit the null check above rather
    // than reuse a spent context.
    state_.reset();
    return digest;
}

Result<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
    // No allocation for the one-shot form: the context lives on the stack.
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    Sha256Digest digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

}  // namespace sitepack::platform

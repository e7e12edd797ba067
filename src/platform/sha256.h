#pragma once
// SHA-256 digests from the system's implementation (CNG on Windows) or a
// well-kept library linked into the program (nettle on Linux): image digests
// and entity tags are computed here, never by a hand-written hash.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace sitepack::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of the bytes in one call. Fails only where the system's
// implementation does (OutOfMemory, Unexpected).
Result<Sha256Digest> sha256(std::span<const std::uint8_t> bytes);

// A digest computed over bytes handed in pieces, for a file or an archive too
// large to hold at once: start(), add() each piece in order, finish() once.
// The digest equals sha256() of the pieces joined. Move-only; after finish()
// the hasher is spent.
class Sha256Hasher {
public:
    static Result<Sha256Hasher> start();

    Status add(std::span<const std::uint8_t> bytes);
    Result<Sha256Digest> finish();

    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
    ~Sha256Hasher();

    // Each platform's running hash state.
    struct State;

private:
    explicit Sha256Hasher(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace sitepack::platform

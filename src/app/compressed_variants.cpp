#include "app/compressed_variants.h"

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "compress/compressible_type.h"
#include "compress/variant_choice.h"
#include "compress/work_pool.h"
#include "platform/files.h"

namespace sitepack {
namespace {

// The files of one batch are read whole before they are compressed; a batch
// ends once it holds this many bytes, so memory stays bounded on large trees.
constexpr std::uint64_t kBatchBytes = 64 * 1024 * 1024;

// The whole file, opened through the input directory's path and the key; its
// size must still be the one the walk recorded.
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t size) {
    const platform::FileHandle file = TRY(platform::open_file_for_reading(path));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t read = 0;
    while (read < bytes.size()) {
        const std::size_t count = TRY(platform::read_some(file, std::span(bytes).subspan(read)));
        if (count == 0) return ErrorCode::EndOfStream;
        read += count;
    }
    std::uint8_t beyond[1];
    if (TRY(platform::read_some(file, beyond)) != 0) return ErrorCode::StreamTooLong;
    return bytes;
}

struct Candidate {
    std::size_t file = 0;  // position in bundle.files()
    std::vector<std::uint8_t> bytes;
    Result<std::vector<CompressedVariant>> variants = ErrorCode::Unexpected;
};

// Compresses one batch on every core and adds what is worth keeping.
Result<std::uint64_t> compress_batch(Bundle& bundle, std::vector<Candidate>& batch,
                                     const std::unordered_set<std::string>& taken) {
    run_on_every_core(batch.size(),
                      [&batch](std::size_t i) { batch[i].variants = worthwhile_variants(batch[i].bytes); });
    std::uint64_t added = 0;
    for (Candidate& candidate : batch) {
        if (!candidate.variants) {
            if (candidate.variants.error() == ErrorCode::CompressionFailed) continue;
            return candidate.variants.error();
        }
        const std::string key(bundle.files()[candidate.file].key.view());
        for (const CompressedVariant& variant : *candidate.variants) {
            const std::string variant_key = key + std::string(variant.suffix);
            if (taken.contains(variant_key)) continue;
            TRY(bundle.add_held_file(variant_key, variant.bytes));
            ++added;
        }
    }
    batch.clear();
    return added;
}

}  // namespace

Result<std::uint64_t> add_compressed_variants(Bundle& bundle, std::string_view input_path, FailurePlace& failure) {
    try {
        std::unordered_set<std::string> taken;
        for (const SlicePair& file : bundle.files()) taken.emplace(file.key.view());
        for (const SlicePair& alias : bundle.aliases()) taken.emplace(alias.key.view());

        // The walk's files alone: the list grows with the variants behind them.
        const std::size_t walked = bundle.files().size();
        std::uint64_t added = 0;
        std::vector<Candidate> batch;
        std::uint64_t batch_bytes = 0;
        for (std::size_t i = 0; i < walked; ++i) {
            const SlicePair file = bundle.files()[i];
            if (bundle.file_locations()[i].held || file.value.size < kSmallestCompressedFile ||
                !is_compressible_name(file.key.view())) {
                continue;
            }
            const std::string path = std::string(input_path) + std::string(file.key.view());
            Result<std::vector<std::uint8_t>> bytes = read_whole_file(path, file.value.size);
            if (!bytes) {
                failure = {FailurePlace::Kind::Entry, std::string(file.key.view().substr(1))};
                return bytes.error();
            }
            batch_bytes += file.value.size;
            batch.push_back(Candidate{i, bytes.release_value()});
            if (batch_bytes >= kBatchBytes) {
                added += TRY(compress_batch(bundle, batch, taken));
                batch_bytes = 0;
            }
        }
        added += TRY(compress_batch(bundle, batch, taken));
        return added;
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

}  // namespace sitepack

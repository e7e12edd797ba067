#include "bundle/section_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "bundle/file_contents.h"

namespace sitepack {
namespace {

// Staged bytes go out in one call once the stage is full or the next bytes
// lie far away; larger calls are no faster.
constexpr std::size_t kStageSize = 256u << 10;

// A gap of up to this size between staged bytes (the value of a small file)
// is staged as zeros, which the file's copy later writes over, so that a site
// of many small files takes few write calls for its keys.
constexpr std::uint64_t kLargestStagedGap = 16u << 10;

// Writes at section offsets in ascending order, gathering nearby bytes.
class StagedOutput {
public:
    StagedOutput(const platform::FileHandle& output, std::uint64_t at, std::span<std::uint8_t> stage)
        : output_(output), at_(at), stage_(stage) {}

    Status write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return Status::success();
        const std::uint64_t staged_end = start_ + length_;
        const bool joins = length_ != 0 && offset >= staged_end && offset - staged_end <= kLargestStagedGap &&
                           offset - staged_end + bytes.size() <= stage_.size() - length_;
        if (!joins) {
            TRY(flush());
            start_ = offset;
        }
        if (bytes.size() > stage_.size()) {
            // Too large to stage: straight out, in pieces of the stage's size.
            for (std::size_t done = 0; done < bytes.size(); done += stage_.size()) {
                const std::size_t piece = std::min(stage_.size(), bytes.size() - done);
                TRY(platform::write_at(output_, at_ + offset + done, bytes.subspan(done, piece)));
            }
            return Status::success();
        }
        const std::size_t gap = static_cast<std::size_t>(offset - (start_ + length_));
        std::memset(stage_.data() + length_, 0, gap);
        std::memcpy(stage_.data() + length_ + gap, bytes.data(), bytes.size());
        length_ += gap + bytes.size();
        return Status::success();
    }

    Status flush() {
        if (length_ == 0) return Status::success();
        TRY(platform::write_at(output_, at_ + start_, stage_.first(length_)));
        length_ = 0;
        return Status::success();
    }

private:
    const platform::FileHandle& output_;
    std::uint64_t at_;
    std::span<std::uint8_t> stage_;
    std::uint64_t start_ = 0;  // section offset of the first staged byte
    std::size_t length_ = 0;
};

}  // namespace

Status write_section_image(const SectionLayout& layout, const PathMap& files, Bundle& bundle,
                           const platform::FileHandle& output, std::uint64_t at, FailurePlace* failure) {
    const std::unique_ptr<std::uint8_t[]> stage(new (std::nothrow) std::uint8_t[kStageSize]);
    if (!stage) return ErrorCode::OutOfMemory;
    StagedOutput staged(output, at, {stage.get(), kStageSize});

    TRY(staged.write(0, layout.front));
    std::uint64_t cursor = layout.front.size();
    for (std::uint32_t i = 0; i < files.count(); ++i) {
        const ByteSlice key = files.keys()[i];
        TRY(staged.write(cursor, {key.data, static_cast<std::size_t>(key.size)}));
        cursor += key.size + files.values()[i].size;
    }
    assert(cursor == layout.size - layout.back.size());
    TRY(staged.write(cursor, layout.back));
    TRY(staged.flush());

    return copy_file_contents(bundle, layout.file_places, output, at, failure);
}

}  // namespace sitepack

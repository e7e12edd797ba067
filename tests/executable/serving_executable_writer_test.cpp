/*
 * Checks the writer that copies a source executable into an output named by a stem plus its
 * format's suffix, makes room for a section image, and has a filler callback write that image at
 * its offset. Each test writes a synthetic PE or ELF into a fresh TemporaryDirectory and calls the
 * writer. It then compares the output with edited_in_memory, the same edit done in a buffer
 * through make_room_for_executable_section_image. The failure cases require an earlier output to
 * stay as it was and require the directory to hold nothing but the expected names. This includes a
 * temporary name left behind by an earlier run. Further tests cover the size limit on the source,
 * format detection, editing this test program itself, and the error codes that opening files
 * reports.
 */
#include "executable/serving_executable_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "elf/synthetic_elf_image.h"
#include "executable/executable_format.h"
#include "pe/synthetic_pe_image.h"
#include "platform/files.h"
#include "support/image_edit.h"

namespace sitepack {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it (read-only files included) at the end of the test.
class TemporaryDirectory {
public:
    // The process id and a per-process counter keep the names of concurrent runs and of several
    // directories in one test apart; remove_all clears anything an earlier run left under the same
    // name.
    TemporaryDirectory() {
        static int counter = 0;
        std::string name = "sitepack-pe-";
        name += std::to_string(platform::current_process_id());
        name += '-';
        name += std::to_string(++counter);
        path_ = fs::temp_directory_path() / name;
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // Gives back owner write permission to each top-level entry, since one test makes its output
    // read-only. Errors are collected in `ignored`, so the destructor never throws.
    ~TemporaryDirectory() {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    std::string file(const char* name) const { return (path_ / name).string(); }

    // Lists only top-level entries, sorted; tests compare the list with an exact set to prove no
    // temporary file is left behind.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

private:
    fs::path path_;
};

// ASSERT_TRUE in a void helper returns only from this helper, not from the calling test; the
// failure is still recorded.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty vector.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Byte i is (i * 13 + 1) mod 256, giving 1, 14, 27, and so on. The pattern repeats only every 256
// bytes, so a shifted or cut copy does not compare equal.
Bytes section_image_of(std::size_t size) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return image;
}

// What the output must hold: the edit of the file's bytes put together in
// memory, head, section image and tail.
Bytes edited_in_memory(const Bytes& file, const Bytes& section_image) {
    // The extra 2 * size + 0x10000 bytes give the editor room to enlarge the image. A failed edit
    // yields an empty vector, which callers guard against before comparing.
    Bytes buffer(file);
    buffer.resize(2 * file.size() + 0x10000, 0xEE);
    const Result<Bytes> edited =
        test_support::make_room_then_fill(make_room_for_executable_section_image, buffer, file.size(), section_image);
    return edited ? *edited : Bytes();
}

// A filler that copies a section image built beforehand.
SectionImageFiller copy_of(const Bytes& section_image) {
    // Captures the image by reference, so the filler must not outlive `section_image`; it writes
    // the whole image at `at` in one call.
    return [&section_image](const platform::FileHandle& output, std::uint64_t at) {
        return platform::write_at(output, at, section_image);
    };
}

// Writes the edited source as `output_stem` plus the suffix of its format.
Status write_from_file(const std::string& source_path, const Bytes& section_image, const std::string& output_stem) {
    // TRY returns the open error; otherwise the handle is moved into the writer.
    return write_edited_executable(TRY(platform::open_file_for_reading(source_path)), section_image.size(),
                                   copy_of(section_image), output_stem);
}

// Content of a previous output, so a failed run can be shown to leave it untouched.
const Bytes kEarlierOutput = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

TEST(ServingExecutableWriter, WritesTheEditedImageWithOrWithoutAnEarlierOutput) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "replacing an earlier output" : "no earlier output");
        TemporaryDirectory directory;
        const Bytes own = test::build_image(test::example_image(true));
        write_file(directory.file("own.exe"), own);
        if (earlier) write_file(directory.file("sitepod.exe"), kEarlierOutput);
        const Bytes section_image = section_image_of(5000);

        const Status written = write_from_file(directory.file("own.exe"), section_image, directory.file("sitepod"));
        ASSERT_TRUE(written.ok()) << error_name(written.error());

        const Bytes output = read_file(directory.file("sitepod.exe"));
        // With a 5000-byte image the example PE grows to 0x11600 bytes, and the image starts at
        // 0x10000.
        EXPECT_EQ(output.size(), 0x11600u);
        EXPECT_TRUE(output == edited_in_memory(own, section_image));
        EXPECT_TRUE(std::equal(section_image.begin(), section_image.end(), output.begin() + 0x10000));
        // Only the source and the output remain, so no temporary file survives a success.
        EXPECT_EQ(directory.names(), (std::set<std::string>{"own.exe", "sitepod.exe"}));
    }
}

// The section image written where it lies in the output gives the file put
// together in memory, for both formats; a failure of the filler ends
// the run with its error and leaves an earlier output as it was, with no
// temporary file.
TEST(ServingExecutableWriter, FillsTheSectionImageInPlace) {
    struct Case {
        const char* format;
        Bytes own;
        const char* output;
        std::uint64_t section_image_at;
    };
    const Case cases[] = {
        {"PE", test::build_image(test::example_image(true)), "sitepod.exe", 0x10000},
        {"ELF", test::build_elf_image(test::example_elf_image()), "sitepod", 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TemporaryDirectory directory;
        write_file(directory.file("own"), c.own);
        // Several MiB: the output is written in more than one call.
        const Bytes section_image = section_image_of(3 * 1024 * 1024 + 5000);

        // The filler must be called exactly once however large the image is, with the record
        // offset of the format.
        std::size_t calls = 0;
        const SectionImageFiller fill = [&](const platform::FileHandle& output, std::uint64_t at) {
            ++calls;
            EXPECT_EQ(at, c.section_image_at);
            return platform::write_at(output, at, section_image);
        };
        Result<platform::FileHandle> source = platform::open_file_for_reading(directory.file("own"));
        ASSERT_TRUE(source.ok());
        const Status written =
            write_edited_executable(std::move(*source), section_image.size(), fill, directory.file("sitepod"));
        ASSERT_TRUE(written.ok()) << error_name(written.error());
        EXPECT_EQ(calls, 1u);
        const Bytes expected = edited_in_memory(c.own, section_image);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(read_file(directory.file(c.output)) == expected);

        // Writes a known earlier output before the failing run, to see that the run leaves it
        // alone.
        write_file(directory.file(c.output), kEarlierOutput);
        // Fills the whole image with 0x55 before failing. The output keeps kEarlierOutput, so
        // these writes land in a file that replaces the output only on success.
        const SectionImageFiller failing = [&](const platform::FileHandle& output, std::uint64_t at) -> Status {
            TRY(platform::write_at(output, at, Bytes(section_image.size(), 0x55)));
            return ErrorCode::StreamTooLong;
        };
        source = platform::open_file_for_reading(directory.file("own"));
        ASSERT_TRUE(source.ok());
        const Status failed =
            write_edited_executable(std::move(*source), section_image.size(), failing, directory.file("sitepod"));
        ASSERT_FALSE(failed.ok());
        // The filler's error comes back unchanged as the writer's error.
        EXPECT_EQ(error_name(failed.error()), "StreamTooLong");
        EXPECT_TRUE(read_file(directory.file(c.output)) == kEarlierOutput);
        EXPECT_EQ(directory.names(), (std::set<std::string>{"own", c.output}));
    }
}

// kOwnExecutableLimit is exclusive: one byte below is accepted, the limit itself and beyond give
// SelfExecutableTooLarge and write nothing.
TEST(ServingExecutableWriter, OwnFileSizeLimit) {
    struct Case {
        std::size_t own_size;
        bool accepted;
    };
    // The example image padded with zeros behind `.reloc`; the padding is not
    // part of the output.
    for (const Case c : {Case{kOwnExecutableLimit - 1, true}, Case{kOwnExecutableLimit, false},
                         Case{kOwnExecutableLimit + 5000, false}}) {
        SCOPED_TRACE(c.own_size);
        TemporaryDirectory directory;
        Bytes own = test::build_image(test::example_image(true));
        own.resize(c.own_size, 0);
        write_file(directory.file("own.exe"), own);

        const Status written =
            write_from_file(directory.file("own.exe"), section_image_of(5000), directory.file("out"));
        if (c.accepted) {
            ASSERT_TRUE(written.ok()) << error_name(written.error());
            // The padded source still yields 0x11600 bytes, the same as the unpadded image.
            EXPECT_EQ(fs::file_size(directory.file("out.exe")), 0x11600u);
        } else {
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(error_name(written.error()), "SelfExecutableTooLarge");
            EXPECT_EQ(directory.names(), (std::set<std::string>{"own.exe"}));
        }
    }
}

TEST(ServingExecutableWriter, FailureLeavesAnEarlierOutputAndNoTemporaryFile) {
    struct Case {
        const char* what;
        bool remove_relocations;
        bool read_only_output;
        bool output_is_directory;
        const char* expected;
    };
    const Case cases[] = {
        {"own image without .reloc", true, false, false, "NoRelocSection"},
        {"read-only earlier output", false, true, false, "AccessDenied"},
        {"earlier output that is a directory", false, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory directory;
        test::SyntheticImage image = test::example_image(true);
        // Renaming the fifth section leaves no `.reloc`, so the edit itself fails with
        // NoRelocSection before the output is touched.
        if (c.remove_relocations) image.sections[4].name = ".rel";
        write_file(directory.file("own.exe"), test::build_image(image));
        if (c.output_is_directory) {
            fs::create_directory(directory.file("sitepod.exe"));
        } else {
            write_file(directory.file("sitepod.exe"), kEarlierOutput);
        }
        if (c.read_only_output) {
            // Removes every write bit, so replacing the output fails with AccessDenied.
            fs::permissions(directory.file("sitepod.exe"),
                            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }

        const Status written =
            write_from_file(directory.file("own.exe"), section_image_of(276), directory.file("sitepod"));
        ASSERT_FALSE(written.ok());
        if (c.expected != nullptr) {
            EXPECT_EQ(error_name(written.error()), c.expected);
        }
        if (c.output_is_directory) {
            EXPECT_TRUE(fs::is_directory(directory.file("sitepod.exe")));
        } else {
            EXPECT_TRUE(read_file(directory.file("sitepod.exe")) == kEarlierOutput);
        }
        EXPECT_EQ(directory.names(), (std::set<std::string>{"own.exe", "sitepod.exe"}));
    }
}

// A file already sitting at temporary_output_name(output) must not stop the run; the writer takes
// the name over and leaves nothing under it afterwards.
TEST(ServingExecutableWriter, TakesOverATemporaryNameLeftBehind) {
    TemporaryDirectory directory;
    const Bytes own = test::build_image(test::example_image(false));
    write_file(directory.file("own.exe"), own);
    const std::string output = directory.file("sitepod.exe");
    write_file(temporary_output_name(output), kEarlierOutput);
    const Bytes section_image = section_image_of(104);

    const Status written = write_from_file(directory.file("own.exe"), section_image, directory.file("sitepod"));
    ASSERT_TRUE(written.ok()) << error_name(written.error());
    EXPECT_TRUE(read_file(output) == edited_in_memory(own, section_image));
    EXPECT_EQ(directory.names(), (std::set<std::string>{"own.exe", "sitepod.exe"}));
}

TEST(ServingExecutableWriter, AnElfImageIsWrittenWithoutSuffix) {
    TemporaryDirectory directory;
    const Bytes own = test::build_elf_image(test::example_elf_image());
    write_file(directory.file("own"), own);
    const Bytes section_image = section_image_of(5000);

    const Status written = write_from_file(directory.file("own"), section_image, directory.file("sitepod"));
    ASSERT_TRUE(written.ok()) << error_name(written.error());
    const Bytes output = read_file(directory.file("sitepod"));
    // For ELF the output has no suffix, and the image starts at 0x4000 with the tail behind it.
    EXPECT_EQ(output.size(), 0x4300u + 0x1320u);
    EXPECT_TRUE(output == edited_in_memory(own, section_image));
    EXPECT_TRUE(std::equal(section_image.begin(), section_image.end(), output.begin() + 0x4000));
    EXPECT_EQ(directory.names(), (std::set<std::string>{"own", "sitepod"}));
}

TEST(ExecutableFormat, TheMagicChoosesTheEditorAndTheSuffix) {
    const Bytes elf = test::build_elf_image(test::example_elf_image());
    const Bytes pe = test::build_image(test::example_image(true));
    EXPECT_EQ(executable_format(elf), ExecutableFormat::Elf);
    EXPECT_EQ(executable_format(pe), ExecutableFormat::Pe);
    // Three bytes of the ELF magic are not the magic, so anything other than a full ELF magic
    // counts as PE.
    EXPECT_EQ(executable_format(Bytes{0x7F, 'E', 'L'}), ExecutableFormat::Pe);
    EXPECT_EQ(executable_name_suffix(ExecutableFormat::Elf), "");
    EXPECT_EQ(executable_name_suffix(ExecutableFormat::Pe), ".exe");

    // Neither: the PE editor's verdict.
    Bytes neither(0x100, 0);
    neither.resize(neither.size() + 276);
    const Result<EnlargedImage> verdict = make_room_for_executable_section_image(neither, 0x100, 276);
    ASSERT_FALSE(verdict.ok());
    EXPECT_EQ(error_name(verdict.error()), "InvalidCoffMagic");
}

TEST(ServingExecutableWriter, OwnExecutableGivesTheEditorsVerdict) {
    // The test program is no packer (no `z_fdata`), so writing from it fails
    // exactly as editing its bytes does, and nothing lands in the current
    // directory.
    const Result<platform::FileHandle> own = platform::open_own_executable();
    ASSERT_TRUE(own.ok()) << error_name(own.error());
    Bytes own_bytes;
    std::uint8_t chunk[65536];
    // Reads this test program in 64 KiB pieces until read_some returns 0 at the end of the file.
    for (;;) {
        const Result<std::size_t> count = platform::read_some(*own, chunk);
        ASSERT_TRUE(count.ok());
        if (*count == 0) break;
        own_bytes.insert(own_bytes.end(), chunk, chunk + *count);
    }
    const Bytes section_image = section_image_of(276);
    Bytes buffer(own_bytes);
    buffer.resize(own_bytes.size() + section_image.size());
    const Result<EnlargedImage> verdict = make_room_for_executable_section_image(
        buffer, static_cast<std::uint32_t>(own_bytes.size()), section_image.size());
    // The test program has no `z_fdata`, so the editor must refuse it; that refusal is the error
    // the writer has to repeat.
    ASSERT_FALSE(verdict.ok()) << "the test program unexpectedly looks like a packer";

    TemporaryDirectory directory;
    const fs::path previous = fs::current_path();
    // The writer works in the current directory, so the test points it at the temporary directory
    // and checks that nothing was created there.
    fs::current_path(directory.path());
    const Status written = write_serving_executable(section_image.size(), copy_of(section_image));
    // Restored before the assertions, since a failing ASSERT would return early and leave the
    // process in a directory that is about to be removed.
    fs::current_path(previous);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(error_name(written.error()), error_name(verdict.error()));
    EXPECT_TRUE(directory.names().empty());
}

// Opening for reading reports FileNotFound for a missing file or directory on the path and IsDir
// for a directory. create_new_file reports PathAlreadyExists for an existing file and FileNotFound
// for a missing parent. The existing file must stay unchanged.
TEST(PlatformFiles, OpenFailuresFollowTheFileOpenTable) {
    TemporaryDirectory directory;
    write_file(directory.file("present"), kEarlierOutput);
    fs::create_directory(directory.file("folder"));
    struct Case {
        const char* what;
        Result<platform::FileHandle> (*open)(std::string_view);
        std::string name;
        const char* expected;
    };
    const Case cases[] = {
        {"reading a missing file", platform::open_file_for_reading, directory.file("missing"), "FileNotFound"},
        {"reading in a missing directory", platform::open_file_for_reading, directory.file("none/missing"),
         "FileNotFound"},
        {"reading a directory", platform::open_file_for_reading, directory.file("folder"), "IsDir"},
        {"creating an existing file", platform::create_new_file, directory.file("present"), "PathAlreadyExists"},
        {"creating in a missing directory", platform::create_new_file, directory.file("none/new"), "FileNotFound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<platform::FileHandle> opened = c.open(c.name);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(error_name(opened.error()), c.expected);
    }
    EXPECT_TRUE(read_file(directory.file("present")) == kEarlierOutput);
}

}  // namespace
}  // namespace sitepack

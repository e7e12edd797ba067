/*
 * Tests collecting a directory tree into a bundle. The walk turns files into keys starting with
 * "/", records their sizes without holding their contents, and turns index.html files and symbolic
 * links into aliases. It leaves out dot entries unless asked to, and pods when the output
 * directory is the tree. The contents are then copied into an output file at places the test works
 * out from the recorded sizes, and read back. The fixture makes a fresh temporary tree for each
 * test and restores the current directory afterwards. Other tests cover walk and copy failures,
 * keys two pairs share, and the copy loop that reads exactly a recorded size.
 */
#include "bundle/source_collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bundle/file_contents.h"
#include "platform/directories.h"
#include "platform/files.h"
#ifndef _WIN32
#include <unistd.h>
#endif
#include "support/named_pipe.h"

namespace sitepack {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gives the path's UTF-8 bytes as a std::string, so non-ASCII names reach collect_bundle in the
// same encoding as the expected keys.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The same conversion for u8 literals written in the tests.
std::string utf8_text(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// Copies each key and value into strings, so the result outlives the bundle the slices point into.
Pairs as_strings(const std::vector<SlicePair>& pairs) {
    Pairs out;
    for (const SlicePair& pair : pairs) out.emplace_back(pair.key.view(), pair.value.view());
    return out;
}

// The files' keys with the contents copied as packing copies them, into
// places of their own in an output file (back to back in walk order, behind a
// few bytes of something else, which stay), then read back.
Result<Pairs> copied_contents(Bundle& bundle, FailurePlace* failure = nullptr) {
    // These bytes are written at offset 0 and their size is passed as the base, so the places
    // below are relative to the end of them; they must read back unchanged.
    const std::string in_front = "before!";
    std::vector<std::uint64_t> places;
    std::uint64_t end = 0;
    // The places are running sums of the recorded sizes: sizes 4, 0 and 7 give places 0, 4 and 4,
    // and an end of 11.
    for (const SlicePair& pair : bundle.files()) {
        places.push_back(end);
        end += pair.value.size;
    }
    // The counter and the process id give every call its own file name, both within one run and
    // across test processes running side by side.
    static int outputs = 0;
    const fs::path output_path =
        fs::temp_directory_path() /
        ("sitepack-contents-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(++outputs));
    platform::FileHandle output = TRY(platform::create_new_file(utf8(output_path)));
    TRY(platform::write_at(output, 0, {reinterpret_cast<const std::uint8_t*>(in_front.data()), in_front.size()}));
    // The copy and close statuses are only checked after the file has been read back and removed,
    // so a failing copy still deletes its temporary file before TRY returns the error.
    const Status copied = copy_file_contents(bundle, places, output, in_front.size(), failure);
    const Status closed = platform::close_file(output);
    std::ifstream in(output_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(output_path);
    TRY(copied);
    TRY(closed);
    // The output must be exactly the prefix plus the sum of the recorded sizes, with the prefix
    // intact; any other shape is reported as Unexpected.
    if (bytes.size() != in_front.size() + end || bytes.substr(0, in_front.size()) != in_front) {
        return ErrorCode::Unexpected;
    }

    Pairs files;
    // Each file's bytes are cut from its place behind the prefix, at its recorded size, in the
    // order of bundle.files().
    for (std::size_t i = 0; i < places.size(); ++i) {
        files.emplace_back(bundle.files()[i].key.view(),
                           bytes.substr(in_front.size() + static_cast<std::size_t>(places[i]),
                                        static_cast<std::size_t>(bundle.files()[i].value.size)));
    }
    return files;
}

// The same, failing the test on a copy failure.
Pairs files_with_contents(Bundle& bundle) {
    // On failure this returns an empty list, so the caller's comparisons fail too instead of
    // crashing.
    Result<Pairs> files = copied_contents(bundle);
    EXPECT_TRUE(files.ok()) << error_name(files.error());
    return files ? *files : Pairs();
}

// What the walk and the reading gave, as strings.
struct Collected {
    Pairs files;  // key and contents, in walk order
    Pairs aliases;
};

// The lists with the file system's enumeration order taken out.
Pairs sorted(Pairs pairs) {
    // Sorts by key, then by contents, so lists from walks in different enumeration orders compare
    // equal.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Deterministic bytes that differ at every position a short cycle would repeat.
std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
    // Each byte is the top 8 bits of the state after one multiply-and-add step, which wraps modulo
    // 2^32. The same size and seed always give the same bytes, so a test can rebuild the expected
    // contents.
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Each test gets its own tree under a random temporary base directory. Tests may change the
// current directory or permissions; TearDown undoes the first and removes everything.
class SourceCollection : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random numbers in the name make a clash with another run's directory unlikely. The
        // tree sits one level below base_, so tests can put folders beside it, such as "shared".
        base_ = fs::temp_directory_path() / ("sitepack-walk-" + std::to_string(random()) + std::to_string(random()));
        root_ = base_ / "tree";
        fs::create_directories(root_);
        // Saved before any test changes directory, so TearDown can leave base_ before removing it.
        saved_current_directory_ = fs::current_path();
    }

    void TearDown() override {
        std::error_code ignored;
        // Errors are ignored so that cleanup goes as far as it can even after a test left things
        // half made.
        fs::current_path(saved_current_directory_, ignored);
        fs::remove_all(base_, ignored);
    }

    // Creates any missing parent folders. An ASSERT inside a void helper only returns from the
    // helper; the calling test goes on.
    void write_file(const fs::path& relative, std::string_view contents) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    // Collects the tree and turns the result into strings with the contents copied out. On failure
    // it records the error name and returns empty lists.
    Collected collect_ok(const std::string& argument) {
        Result<Bundle> bundle = collect_bundle(argument);
        EXPECT_TRUE(bundle) << argument << ": " << error_name(bundle.error());
        if (!bundle) return Collected();
        // A null data pointer means the walk recorded only the size; the bytes stay on disk until
        // they are copied.
        for (const SlicePair& file : bundle->files()) EXPECT_EQ(file.value.data, nullptr) << "contents held in memory";
        return Collected{files_with_contents(*bundle), as_strings(bundle->aliases())};
    }

    fs::path base_;
    fs::path root_;
    fs::path saved_current_directory_;
};

TEST_F(SourceCollection, NestedTreeGivesFileKeysAndIndexAliases) {
    write_file("index.html", "home");
    write_file("css/site.css", "body {}");
    write_file("docs/index.html", "docs home");
    write_file("docs/api/empty.txt", "");
    // Only the exact name index.html makes an alias, so these two differently spelled names stay
    // plain files.
    write_file("upper/INDEX.HTML", "no alias");
    write_file("upper/index.htm", "no alias either");
    // A non-ASCII name with a space, to check that keys keep the name's UTF-8 bytes unchanged.
    write_file(fs::path(u8"\u00fcn\u00efc\u00f8d\u00e9 \u2603.txt"), "snow");
    write_file("with space/file name.txt", "spaced");
    write_file("deep/a/b/c/d/index.html", "deep");
    // Folders with no files below them add neither files nor aliases.
    fs::create_directories(root_ / "empty-dir");
    fs::create_directories(root_ / "only-dirs/x/y");

    const Collected bundle = collect_ok(utf8(root_));

    const Pairs expected_files = {
        {"/index.html", "home"},
        {"/css/site.css", "body {}"},
        {"/docs/index.html", "docs home"},
        {"/docs/api/empty.txt", ""},
        {"/upper/INDEX.HTML", "no alias"},
        {"/upper/index.htm", "no alias either"},
        {utf8_text(u8"/\u00fcn\u00efc\u00f8d\u00e9 \u2603.txt"), "snow"},
        {"/with space/file name.txt", "spaced"},
        {"/deep/a/b/c/d/index.html", "deep"},
    };
    // Each alias maps a folder's key without a trailing slash, with the top as "/", to the key of
    // that folder's index.html.
    const Pairs expected_aliases = {
        {"/", "/index.html"},
        {"/docs", "/docs/index.html"},
        {"/deep/a/b/c/d", "/deep/a/b/c/d/index.html"},
    };
    EXPECT_EQ(sorted(bundle.files), sorted(expected_files));
    EXPECT_EQ(sorted(bundle.aliases), sorted(expected_aliases));

    // Depth first: a directory's whole subtree is walked before the next entry
    // of its parent, so the files below one directory are contiguous.
    const Pairs& files = bundle.files;
    // If the last matching position minus the first, plus one, equals the number of matches, no
    // other file lies between them in walk order.
    for (std::string_view directory : {"/docs/", "/deep/", "/deep/a/b/", "/css/", "/upper/"}) {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i].first.starts_with(directory)) positions.push_back(i);
        }
        ASSERT_FALSE(positions.empty()) << directory;
        EXPECT_EQ(positions.back() - positions.front() + 1, positions.size()) << directory;
    }
}

// Files held in memory (compressed forms) are written from there, between
// and after files copied from the tree, each to its own place.
TEST_F(SourceCollection, HeldFilesAreCopiedFromMemoryBesideTheWalkedOnes) {
    // Pattern bytes from different seeds keep the walked file and the held file distinct, so a
    // mix-up would show.
    write_file("a/page.html", pattern_bytes(5000, 1));
    write_file("b.txt", "bee");
    Result<Bundle> bundle = collect_bundle(utf8(root_));
    ASSERT_TRUE(bundle) << error_name(bundle.error());
    const std::string held = pattern_bytes(3000, 2);
    ASSERT_TRUE(
        bundle->add_held_file("/a/page.html.gz", {reinterpret_cast<const std::uint8_t*>(held.data()), held.size()}));
    // A held file with no bytes at all; checking the last file location shows that held files are
    // marked as such.
    ASSERT_TRUE(bundle->add_held_file("/empty.br", {}));
    ASSERT_TRUE(bundle->file_locations().back().held);
    EXPECT_EQ(sorted(files_with_contents(*bundle)), sorted(Pairs{{"/a/page.html", pattern_bytes(5000, 1)},
                                                                 {"/b.txt", "bee"},
                                                                 {"/a/page.html.gz", held},
                                                                 {"/empty.br", ""}}));
}

// An empty tree gives empty lists; the check is then repeated with only nested folders added.
TEST_F(SourceCollection, EmptyDirectoryAndDirectoriesWithoutFilesGiveNoPairs) {
    const Collected empty = collect_ok(utf8(root_));
    EXPECT_TRUE(empty.files.empty());
    EXPECT_TRUE(empty.aliases.empty());

    fs::create_directories(root_ / "a/b/c");
    fs::create_directories(root_ / "d");
    const Collected only_directories = collect_ok(utf8(root_));
    EXPECT_TRUE(only_directories.files.empty());
    EXPECT_TRUE(only_directories.aliases.empty());
}

TEST_F(SourceCollection, FilesAreReadWholeAtEverySize) {
    // Around the first buffer sizes and its growth steps, and one large file.
    const std::size_t sizes[] = {0,
                                 1,
                                 1023,
                                 1024,
                                 4095,
                                 4096,
                                 4097,
                                 6224,
                                 6225,
                                 65536,
                                 platform::kCopyBufferSize - 1,
                                 platform::kCopyBufferSize,
                                 platform::kCopyBufferSize + 1,
                                 3 * 1024 * 1024 + 17};
    // Seeding with the size plus one gives each file its own contents, including the empty file.
    Pairs expected;
    for (std::size_t size : sizes) {
        const std::string name = "sizes/f" + std::to_string(size) + ".bin";
        const std::string contents = pattern_bytes(size, static_cast<std::uint32_t>(size) + 1);
        write_file(name, contents);
        expected.emplace_back("/" + name, contents);
    }
    const Collected bundle = collect_ok(utf8(root_));
    const Pairs files = sorted(bundle.files);
    ASSERT_EQ(files.size(), expected.size());
    expected = sorted(std::move(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].first, expected[i].first);
        EXPECT_EQ(files[i].second.size(), expected[i].second.size()) << files[i].first;
        // Compared with == so that a mismatch of megabytes is not printed byte by byte.
        EXPECT_TRUE(files[i].second == expected[i].second) << files[i].first << " differs";
    }
}

TEST_F(SourceCollection, ArgumentFormsGiveTheSameKeys) {
    write_file("index.html", "home");
    write_file("sub/page.html", "page");
    // Relative forms like "tree" are resolved from here; TearDown restores the earlier current
    // directory.
    fs::current_path(base_);
    const std::string absolute = utf8(root_);

    // Trailing slashes, doubled slashes and a leading "./" must all give the same keys as the
    // plain absolute path.
    std::vector<std::string> forms = {"tree", "tree/", "./tree", "./tree//", absolute, absolute + "/"};
#ifdef _WIN32
    forms.push_back("tree\\");
    forms.push_back(absolute + "\\");
    // The generic form of the path uses forward slashes throughout.
    forms.push_back(utf8_text(root_.generic_u8string()));
    // Rooted on the current drive, without a drive letter.
    forms.push_back(utf8(root_.root_directory() / root_.relative_path()));
#endif
    const Pairs expected_files = {{"/index.html", "home"}, {"/sub/page.html", "page"}};
    const Pairs expected_aliases = {{"/", "/index.html"}};
    for (const std::string& form : forms) {
        const Collected bundle = collect_ok(form);
        EXPECT_EQ(sorted(bundle.files), expected_files) << form;
        EXPECT_EQ(sorted(bundle.aliases), expected_aliases) << form;
    }
}

TEST_F(SourceCollection, ArgumentThatIsNoDirectoryFails) {
    write_file("file.txt", "not a directory");
    fs::current_path(root_);
    // A regular file fails with NotDir. A missing path fails with FileNotFound, as do a path below
    // a missing folder and the empty argument.
    const std::pair<std::string, ErrorCode> cases[] = {
        {"file.txt", ErrorCode::NotDir},
        {utf8(root_ / "file.txt"), ErrorCode::NotDir},
        {"missing", ErrorCode::FileNotFound},
        {utf8(root_ / "missing"), ErrorCode::FileNotFound},
        {"missing/below", ErrorCode::FileNotFound},
        {"", ErrorCode::FileNotFound},
    };
    for (const auto& [argument, expected] : cases) {
        Result<Bundle> bundle = collect_bundle(argument);
        ASSERT_FALSE(bundle) << argument;
        EXPECT_EQ(bundle.error(), expected) << argument << " gave " << error_name(bundle.error());
    }
}

#ifdef _WIN32
// On Windows the link tests are skipped before they create anything.
#define SKIP_WITHOUT_SYMBOLIC_LINKS()                                                         \
    GTEST_SKIP() << "no symbolic links here: the C++ library cannot create them on Windows, " \
                    "and Wine shows links to files as plain files"
#else
// Elsewhere the macro expands to a no-op statement, so a use followed by a semicolon still
// compiles.
#define SKIP_WITHOUT_SYMBOLIC_LINKS() static_cast<void>(0)
#endif

TEST_F(SourceCollection, LinksInsideTheTreeBecomeAliasesOfTheirResolvedTargets) {
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    write_file("x.html", "x");
    write_file("b/x.html", "bx");
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "docs");
    // A relative link to another file in the tree becomes an alias to that file's key,
    // "/b/x.html".
    fs::create_symlink("../b/x.html", root_ / "a/link");
    // A dangling link still becomes an alias, to the key its target path would have.
    fs::create_symlink("nowhere.html", root_ / "a/dangling");
    fs::create_symlink("x.html", root_ / "toplink");
    // An index.html that is a link makes its folder's alias point at the link's resolved target:
    // "/docs" maps to "/x.html", not to "/docs/index.html".
    fs::create_symlink("../x.html", root_ / "docs/index.html");
    // Links to folders are walked, whether relative or absolute, so the same file appears under
    // each link's path as well as under "/b".
    fs::create_directory_symlink("b", root_ / "dirlink");
    fs::create_directory_symlink(root_ / "b", root_ / "absolute-dirlink");

    const Collected bundle = collect_ok(utf8(root_));
    const Pairs expected_files = {
        {"/absolute-dirlink/x.html", "bx"},
        {"/b/x.html", "bx"},
        {"/dirlink/x.html", "bx"},
        {"/x.html", "x"},
    };
    // The links themselves are not files; only the walked targets under the folder links are.
    const Pairs expected_aliases = {
        {"/a/dangling", "/a/nowhere.html"}, {"/a/link", "/b/x.html"}, {"/docs", "/x.html"},
        {"/docs/index.html", "/x.html"},    {"/toplink", "/x.html"},
    };
    EXPECT_EQ(sorted(bundle.files), expected_files);
    EXPECT_EQ(sorted(bundle.aliases), expected_aliases);
}

// A link whose target lies outside the tree has no bundle path to stand for:
// what it leads to is packed under the link's name.
TEST_F(SourceCollection, LinksThatLeaveTheTreeArePackedAsWhatTheyLeadTo) {
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    // Beside the tree, as a system's shared folders lie beside a site.
    const fs::path outside = base_ / "shared";
    fs::create_directories(outside / "lib/dist");
    std::ofstream(outside / "lib/dist/lib.js", std::ios::binary) << "library";
    std::ofstream(outside / "lib/lib.css", std::ios::binary) << "styles";
    std::ofstream(outside / "note.txt", std::ios::binary) << "note";
    // This link stays inside the linked folder, so under each folder link it shows up as an alias,
    // not as a copy.
    fs::create_symlink("dist/lib.js", outside / "lib/lib.js");                    // inside the linked folder
    // This one climbs out of the linked folder, so it is packed as a copy of the note.
    fs::create_symlink("../../../shared/note.txt", outside / "lib/dist/up.txt");  // out of it again

    write_file("index.html", "home");
    fs::create_directories(root_ / "js/deep");
    struct Link {
        const char* name;
        fs::path target;
    };
    const Link links[] = {
        {"absolute-file", outside / "note.txt"},
        {"climbing-file", "../shared/note.txt"},
        {"js/climbing-file", "../../shared/lib/dist/lib.js"},
        {"js/deep/climbing-twice", "../../../shared/note.txt"},
        {"js/inside-after-climbing", "../js/../index.html"},  // never above the top: an alias
        {"absolute-dangling", outside / "gone.txt"},
        {"climbing-dangling", "../gone.txt"},
        {"absolute-in-tree", root_ / "index.html"},  // absolute: a copy, not an alias
    };
    // Each link is created relative to its own folder; "absolute-in-tree" still gives a copy,
    // because an absolute target is followed like one outside the tree.
    for (const Link& link : links) fs::create_symlink(link.target, root_ / link.name);
    fs::create_directory_symlink(outside / "lib", root_ / "absolute-dir");
    fs::create_directory_symlink("../../shared/lib", root_ / "js/climbing-dir");

    const Collected bundle = collect_ok(utf8(root_));
    const Pairs expected_files = {
        {"/absolute-dir/dist/lib.js", "library"},
        {"/absolute-dir/dist/up.txt", "note"},
        {"/absolute-dir/lib.css", "styles"},
        {"/absolute-file", "note"},
        {"/absolute-in-tree", "home"},
        {"/climbing-file", "note"},
        {"/index.html", "home"},
        {"/js/climbing-dir/dist/lib.js", "library"},
        {"/js/climbing-dir/dist/up.txt", "note"},
        {"/js/climbing-dir/lib.css", "styles"},
        {"/js/climbing-file", "library"},
        {"/js/deep/climbing-twice", "note"},
    };
    // Links that resolve to a place outside the tree give files under the link's name, so only
    // these four aliases remain.
    const Pairs expected_aliases = {
        {"/", "/index.html"},
        // Inside a linked folder, a link that stays inside it is an alias
        // under the folder's link name.
        {"/absolute-dir/lib.js", "/absolute-dir/dist/lib.js"},
        {"/js/climbing-dir/lib.js", "/js/climbing-dir/dist/lib.js"},
        {"/js/inside-after-climbing", "/index.html"},
    };
    EXPECT_EQ(sorted(bundle.files), expected_files);
    EXPECT_EQ(sorted(bundle.aliases), expected_aliases);
}

TEST_F(SourceCollection, LinksToFilesInACircleFail) {
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    write_file("index.html", "home");
    fs::create_directories(root_ / "loop");
    // Outside links, so the walk follows them.
    fs::create_symlink(root_ / "loop/b", root_ / "loop/a");
    fs::create_symlink(root_ / "loop/a", root_ / "loop/b");
    FailurePlace failure;
    Result<Bundle> bundle = collect_bundle(utf8(root_), WalkOptions{}, failure);
    ASSERT_FALSE(bundle);
    EXPECT_EQ(error_name(bundle.error()), "SymLinkLoop");
    EXPECT_EQ(failure.kind, FailurePlace::Kind::Entry);
    // Which of the two is met first depends on the order in which the file system lists the
    // folder.
    EXPECT_TRUE(failure.path == "loop/a" || failure.path == "loop/b") << failure.path;
}

TEST_F(SourceCollection, LinkBackToADirectoryBeingWalkedFails) {
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    // Each target, resolved from l/m, is l/m itself or one of its ancestors, all of which are
    // being walked when the link is met.
    const std::pair<std::string, fs::path> cases[] = {
        {"self", "."},
        {"parent", ".."},
        {"top", "../.."},
        {"absolute", root_},
    };
    for (const auto& [name, target] : cases) {
        fs::create_directories(root_ / "l/m");
        write_file("l/m/page.html", "page");
        fs::create_directory_symlink(target, root_ / "l/m" / name);
        Result<Bundle> bundle = collect_bundle(utf8(root_));
        ASSERT_FALSE(bundle) << name;
        EXPECT_EQ(bundle.error(), ErrorCode::SymLinkLoop) << name << " gave " << error_name(bundle.error());
        // The folder is removed after each case, so every case has exactly one looping link.
        fs::remove_all(root_ / "l");
    }
}

#ifndef _WIN32
// Only file systems that allow a backslash inside a name can show this: there
// it is an ordinary character, so names that differ by it keep apart.
TEST_F(SourceCollection, BackslashInsideANameStaysInTheKey) {
    write_file("dir\\name/index.html", "inner");
    write_file("back\\slash.txt", "b");
    write_file("back/slash.txt", "s");
    fs::create_directories(root_ / "a");
    // A backslash is not a separator here, so the ".." inside this target is not resolved and the
    // alias names a key that no file has.
    fs::create_symlink("..\\back\\slash.txt", root_ / "a/backslashed");
    const Collected bundle = collect_ok(utf8(root_));
    EXPECT_EQ(sorted(bundle.files),
              (Pairs{{"/back/slash.txt", "s"}, {"/back\\slash.txt", "b"}, {"/dir\\name/index.html", "inner"}}));
    EXPECT_EQ(sorted(bundle.aliases),
              (Pairs{{"/a/backslashed", "/a/..\\back\\slash.txt"}, {"/dir\\name", "/dir\\name/index.html"}}));
}

TEST_F(SourceCollection, AnUnreadableFolderIsNamed) {
    // The superuser can read folders without permission, so the expected failure would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every folder";
    write_file("index.html", "home");
    write_file("docs/private/secret.txt", "secret");
    fs::permissions(root_ / "docs/private", fs::perms::none);
    FailurePlace failure;
    Result<Bundle> bundle = collect_bundle(utf8(root_), WalkOptions{}, failure);
    // Permissions are restored before any assertion can return, so TearDown can still remove the
    // tree.
    fs::permissions(root_ / "docs/private", fs::perms::owner_all);
    ASSERT_FALSE(bundle);
    EXPECT_EQ(error_name(bundle.error()), "AccessDenied");
    EXPECT_EQ(failure.kind, FailurePlace::Kind::Entry);
    EXPECT_EQ(failure.path, "docs/private");
}

TEST_F(SourceCollection, EntriesThatAreNeitherFilesNorLinksAreSkipped) {
    write_file("page.html", "page");
    // Opening a pipe for reading would wait for a writer forever.
    ASSERT_TRUE(test_support::make_named_pipe(utf8(root_ / "pipe")));
    const Collected bundle = collect_ok(utf8(root_));
    EXPECT_EQ(bundle.files, (Pairs{{"/page.html", "page"}}));
    EXPECT_TRUE(bundle.aliases.empty());
}
#endif

// A file whose size changed between the walk and the reading is refused:
// its place in the output was sized from the walk.
TEST_F(SourceCollection, FileThatChangedSizeSinceTheWalkFails) {
    struct Case {
        const char* what;
        std::string now;
        std::optional<ErrorCode> expected;  // nothing: read as it is now
    };
    // A small file, and one larger than the copy buffer, so that a copy
    // through memory takes several pieces.
    for (const std::size_t size : {std::size_t{5000}, platform::kCopyBufferSize * 2 + 5000}) {
        const std::string before = pattern_bytes(size, 3);
        const Case cases[] = {
            {"grew by one byte", before + "!", ErrorCode::StreamTooLong},
            {"grew a lot", before + pattern_bytes(100000, 4), ErrorCode::StreamTooLong},
            {"shrank by one byte", before.substr(0, size - 1), ErrorCode::EndOfStream},
            {"shrank to a tenth", before.substr(0, size / 10), ErrorCode::EndOfStream},
            {"became empty", "", ErrorCode::EndOfStream},
            {"same size, other bytes", pattern_bytes(size, 5), std::nullopt},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << c.what);
            write_file("a.txt", "first");
            write_file("sub/changing.bin", before);
            write_file("z.txt", "last");
            Result<Bundle> bundle = collect_bundle(utf8(root_));
            ASSERT_TRUE(bundle);
            // The walk recorded the old size; the contents are changed only after that and before
            // copying.
            write_file("sub/changing.bin", c.now);

            const Result<Pairs> copied = copied_contents(*bundle);
            // Growing gives StreamTooLong and shrinking gives EndOfStream. The same size with
            // other bytes copies without error and gives the new bytes, because only the size is
            // compared.
            if (c.expected) {
                ASSERT_FALSE(copied.ok());
                // Comparing names makes a mismatch print readable error names.
                EXPECT_EQ(error_name(copied.error()), error_name(*c.expected));
            } else {
                ASSERT_TRUE(copied.ok()) << error_name(copied.error());
                EXPECT_EQ(sorted(*copied),
                          (Pairs{{"/a.txt", "first"}, {"/sub/changing.bin", c.now}, {"/z.txt", "last"}}));
            }
        }
    }
}

TEST_F(SourceCollection, FileRemovedSinceTheWalkFails) {
    write_file("sub/gone.txt", "here during the walk");
    Result<Bundle> bundle = collect_bundle(utf8(root_));
    ASSERT_TRUE(bundle);
    // Removed after the walk, so it is the copy, not the walk, that fails.
    fs::remove(root_ / "sub/gone.txt");
    FailurePlace failure;
    const Result<Pairs> copied = copied_contents(*bundle, &failure);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), ErrorCode::FileNotFound);
    EXPECT_EQ(failure.kind, FailurePlace::Kind::Entry);
    // The failure path is given relative to the tree, not as an absolute path.
    EXPECT_EQ(failure.path, "sub/gone.txt");
}

// Names beginning with "." are left out unless asked for, all but
// ".well-known"; in the output's directory, so is the output.
TEST_F(SourceCollection, DotEntriesAndPodsAreLeftOut) {
    write_file("index.html", "home");
    write_file(".env", "SECRET=1");
    write_file(".git/HEAD", "ref");
    write_file(".hidden.txt", "hidden");
    write_file("docs/.draft.html", "draft");
    write_file("docs/page.html", "page");
    write_file(".well-known/security.txt", "contact");
    write_file(".well-known/.inner", "inner");
    write_file("not.dotted", "kept");
    // Pods of either product and their temporary files, beside look-alikes.
    write_file("sitepod", "pod");
    write_file("sitepod.exe", "pod");
    write_file("SITEPOD.4242.TMP", "partial");
    write_file("sitepod.exe.17.tmp", "partial");
    write_file("sitepod.x.tmp", "look-alike");
    write_file("sitepod.txt", "look-alike");
    // Only the output directory is checked for pods, so a pod's name in a subfolder is kept.
    write_file("docs/sitepod", "elsewhere");
    const Pairs kept_always = {
        {"/.well-known/security.txt", "contact"},
        {"/docs/page.html", "page"},
        {"/docs/sitepod", "elsewhere"},
        {"/index.html", "home"},
        {"/not.dotted", "kept"},
        {"/sitepod.txt", "look-alike"},
        {"/sitepod.x.tmp", "look-alike"},
    };
    const Pairs pods = {{"/SITEPOD.4242.TMP", "partial"},
                        {"/sitepod", "pod"},
                        {"/sitepod.exe", "pod"},
                        {"/sitepod.exe.17.tmp", "partial"}};
    const Pairs dot_entries = {{"/.env", "SECRET=1"},
                               {"/.git/HEAD", "ref"},
                               {"/.hidden.txt", "hidden"},
                               {"/.well-known/.inner", "inner"},
                               {"/docs/.draft.html", "draft"}};
    auto joined = [](std::initializer_list<Pairs> parts) {
        Pairs all;
        for (const Pairs& part : parts) all.insert(all.end(), part.begin(), part.end());
        return sorted(std::move(all));
    };
    // The output directory is given by the tree's identity, not by a path string.
    const platform::DirectoryHandle tree = *platform::open_argument_directory(utf8(root_));
    const platform::DirectoryIdentity tree_identity = *platform::directory_identity(*tree);
    struct Case {
        const char* what;
        bool include_dotfiles;
        bool output_here;
        Pairs files;
        std::uint64_t dot_entries_left_out;
        std::uint64_t pods_left_out;
    };
    // The five dot entries left out by default are .env, .git, .hidden.txt, docs/.draft.html and
    // .well-known/.inner; .git counts once even though it holds HEAD. The four pods are left out
    // only when the output is written here.
    const Case cases[] = {
        {"defaults", false, false, joined({kept_always, pods}), 5, 0},
        {"dotfiles", true, false, joined({kept_always, pods, dot_entries}), 0, 0},
        {"output here", false, true, joined({kept_always}), 5, 4},
        {"both", true, true, joined({kept_always, dot_entries}), 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WalkOptions options;
        options.include_dotfiles = c.include_dotfiles;
        if (c.output_here) options.output_directory = tree_identity;
        FailurePlace failure;
        Result<Bundle> bundle = collect_bundle(utf8(root_), options, failure);
        ASSERT_TRUE(bundle) << error_name(bundle.error());
        EXPECT_EQ(bundle->left_out().dot_entries, c.dot_entries_left_out);
        EXPECT_EQ(bundle->left_out().pods, c.pods_left_out);
        EXPECT_EQ(sorted(files_with_contents(*bundle)), c.files);
    }
}

// Bundles are filled by hand, with no walk, to check which keys count as repeated.
TEST(RepeatedKey, FindsAKeyTwoPairsShare) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> aliases;
        std::optional<std::string> repeated;
    };
    const Case cases[] = {
        {{}, {}, std::nullopt},
        {{"/a", "/b"}, {"/", "/c"}, std::nullopt},
        {{"/a", "/b", "/a"}, {}, "/a"},
        {{"/a"}, {"/x", "/x"}, "/x"},
        {{"/docs/x"}, {"/docs/x"}, "/docs/x"},  // a file and an alias
        {{"/a/b", "/a\\b"}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The bundle needs a directory handle; files added with size 0 are never read here.
        Bundle bundle(*platform::open_argument_directory("."));
        for (const std::string& key : c.files) ASSERT_TRUE(bundle.add_file(key, 0, Bundle::kInputDirectory, "x").ok());
        for (const std::string& key : c.aliases) ASSERT_TRUE(bundle.add_alias(key, "/a").ok());
        const std::optional<std::string_view> repeated = repeated_key(bundle);
        EXPECT_EQ(repeated.has_value(), c.repeated.has_value());
        if (repeated && c.repeated) {
            EXPECT_EQ(*repeated, *c.repeated);
        }
    }
}

// The copy loop through memory: exactly the recorded size, then the end of
// the file.
TEST(CopyingThroughMemory, CopiesTheRecordedSizeAndChecksThatTheFileEndsThere) {
    // copy_exactly is given a size, a buffer, a reader and a writer; these fakes feed it a string
    // in chunks and record what it writes.
    struct Case {
        std::size_t recorded;
        std::size_t actual;
        std::size_t chunk;  // most bytes one read delivers
        std::optional<ErrorCode> expected;
    };
    const Case cases[] = {
        {0, 0, 100, std::nullopt},
        {5000, 5000, 5000, std::nullopt},
        {4096, 4096, 1, std::nullopt},
        {20000, 20000, 333, std::nullopt},
        {0, 10000, 7, ErrorCode::StreamTooLong},       // an empty file that gained bytes
        {5000, 20000, 333, ErrorCode::StreamTooLong},  // a file that grew
        {5000, 5001, 5000, ErrorCode::StreamTooLong},  // by a single byte
        {1 << 20, 10, 4096, ErrorCode::EndOfStream},   // a file that shrank
        {4096, 4095, 1, ErrorCode::EndOfStream},       // by a single byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.recorded << " recorded, " << c.actual << " there");
        const std::string source = pattern_bytes(c.actual, 7);
        std::string copy(c.recorded, '\0');
        // The buffer is smaller than most recorded sizes, so most copies take several rounds of
        // reading and writing.
        std::uint8_t buffer[1000];
        std::size_t position = 0;
        const Status copied = platform::copy_exactly(
            c.recorded, buffer,
            [&](std::uint8_t* destination, std::size_t room) -> Result<std::size_t> {
                EXPECT_GT(room, 0u);
                // The fake reader delivers at most the room offered, the chunk size and what is
                // left of the source, so it returns 0 at the end of the source.
                const std::size_t count = std::min({room, c.chunk, source.size() - position});
                std::copy_n(source.data() + position, count, destination);
                position += count;
                return count;
            },
            [&](std::span<const std::uint8_t> bytes, std::uint64_t at) -> Status {
                // Every write must lie within the recorded size, at the offset given with it.
                EXPECT_LE(at + bytes.size(), copy.size());
                std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
                return Status::success();
            });
        if (c.expected) {
            ASSERT_FALSE(copied.ok());
            EXPECT_EQ(copied.error(), *c.expected);
        } else {
            ASSERT_TRUE(copied.ok()) << error_name(copied.error());
            EXPECT_TRUE(copy == source);
        }
        // Never a byte beyond the recorded size: the check for more reads elsewhere.
        EXPECT_LE(position, std::max(c.recorded, std::min(c.actual, c.recorded + 1)));
    }
}

TEST(CopyingThroughMemory, FailuresAreReturned) {
    std::uint8_t buffer[5];
    // A read fails: the first, the second or the check for more.
    for (const int failing_call : {1, 2, 3}) {
        int calls = 0;
        const Status copied = platform::copy_exactly(
            10, buffer,
            [&](std::uint8_t*, std::size_t) -> Result<std::size_t> {
                if (++calls == failing_call) return ErrorCode::LockViolation;
                return std::size_t{calls == 1 ? 5u : calls == 2 ? 5u : 0u};
            },
            [](std::span<const std::uint8_t>, std::uint64_t) { return Status::success(); });
        ASSERT_FALSE(copied.ok()) << failing_call;
        EXPECT_EQ(copied.error(), ErrorCode::LockViolation) << failing_call;
        // Reading stops at the first failing call, so no read follows it.
        EXPECT_EQ(calls, failing_call);
    }
    // A write fails: the copy ends there.
    int reads = 0;
    const Status copied = platform::copy_exactly(
        10, buffer,
        [&](std::uint8_t*, std::size_t room) -> Result<std::size_t> {
            ++reads;
            // The reader always fills the buffer, and the first write fails, so only one read
            // takes place.
            return room;
        },
        [](std::span<const std::uint8_t>, std::uint64_t) -> Status { return ErrorCode::WriteFailed; });
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), ErrorCode::WriteFailed);
    EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace sitepack

// Replays fuzz inputs without mutation: every file named on the command line,
// or every file in a directory named there, goes once through the driver's
// LLVMFuzzerTestOneInput. A fault the driver finds ends the process (a
// sanitizer report or a trap), so a corpus that passes once keeps passing.
// Built with any compiler; libFuzzer is not needed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replay_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                failures += replay_file(file);
                ++replayed;
            }
        } else {
            failures += replay_file(path);
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    // Nothing replayed is a corpus gone missing, not a pass.
    return failures == 0 && replayed > 0 ? 0 : 1;
}

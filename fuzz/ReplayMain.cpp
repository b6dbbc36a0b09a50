// The fuzz targets' own main where libFuzzer is not linked in (g++): runs
// LLVMFuzzerTestOneInput once on each input given, a file or every file of a folder (a corpus),
// so that the seed corpus is replayed as an ordinary test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // A copy of exactly its size, so that a sanitizer sees a read past its end.
  const std::size_t size = bytes.size();
  const auto data = std::make_unique<std::uint8_t[]>(size);
  std::copy(bytes.begin(), bytes.end(), data.get());
  LLVMFuzzerTestOneInput(data.get(), size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path given(argv[i]);
    std::error_code error;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(given, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(given, error)) {
        if (entry.is_regular_file()) {
          files.push_back(entry.path());
        }
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(given);
    }
    for (const std::filesystem::path& file : files) {
      if (!RunFile(file)) {
        return 2;
      }
      ++ran;
    }
  }
  if (ran == 0) {
    std::fprintf(stderr, "no input to run\n");
    return 2;
  }
  std::printf("%zu inputs run\n", ran);
  return 0;
}

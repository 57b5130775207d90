#pragma once
// The main of a seed writer: the named seeds, made in code, written into the folder given as the
// program's only argument. No Qt: usable by every fuzz harness's seed writer.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tarsel::test {

using Seeds = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

inline int WriteSeeds(int argc, char** argv, const Seeds& seeds) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  for (const auto& [name, bytes] : seeds) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      if (f) std::fclose(f);
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}

}  // namespace tarsel::test

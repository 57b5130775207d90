// Writes the seed corpus of fuzz_avi_repair into the folder given as the argument: small AVI clips
// with and without sound, each also as a recorder leaves it when killed (the header's sizes those of
// an empty file, no index) and cut in the middle.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/clip_writer.h"

namespace {

std::vector<char> Read(const std::string& path) {
  std::vector<char> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.insert(out.end(), b, b + n);
    std::fclose(f);
  }
  return out;
}

void Write(const std::string& path, const std::vector<char>& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void Put32(std::vector<char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  int n = 0;
  for (bool audio : {false, true}) {
    tarsel::test::ClipSpec shape;
    shape.width = 16;
    shape.height = 16;
    shape.frames = 4;
    shape.audio = audio;
    const std::string clip = dir + "/clip" + std::to_string(n) + ".avi";
    if (!tarsel::test::WriteClip(clip, shape)) return 1;
    std::vector<char> bytes = Read(clip);
    const std::string text(bytes.begin(), bytes.end());
    const size_t movi = text.find("movi");
    const size_t idx1 = text.rfind("idx1");
    if (movi == std::string::npos || movi < 8) return 1;
    std::vector<char> killed(bytes.begin(), idx1 == std::string::npos ? bytes.end() : bytes.begin() + long(idx1));
    Put32(killed, 4, uint32_t(movi + 4 - 8));
    Put32(killed, movi - 4, 4);
    Write(dir + "/killed" + std::to_string(n) + ".avi", killed);
    killed.resize(killed.size() - killed.size() / 5);
    Write(dir + "/cut" + std::to_string(n) + ".avi", killed);
    ++n;
  }
  return 0;
}

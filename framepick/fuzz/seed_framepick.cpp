// Writes the starting corpus of fuzz_framepick: small generated clips, each behind a control byte.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framepick/fuzz/fuzz_input.h"
#include "tests/support/clip_writer.h"

// Each clip is written to a scratch file, read back and stored again behind its control byte. The
// first clip that fails ends the run with 1, leaving the seeds already written in place; a missing
// folder argument gives 2.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  using tarsel::test::ClipCodec;
  struct Seed {
    const char* name;
    // Index into kExtensions, used both for the scratch file's name and for the control byte, so
    // the two agree.
    int extension;
    ClipCodec codec;
    double leader;
    bool audio;
    int gop;
  };
  const Seed seeds[] = {
      {"mjpeg_avi", 0, ClipCodec::Mjpeg, 0.5, false, 0}, {"mpeg4_avi", 0, ClipCodec::Mpeg4, 0.0, true, 3},
      {"wmv2_asf", 1, ClipCodec::Wmv2, 0.5, true, 3},    {"mjpeg_asf", 1, ClipCodec::Mjpeg, 0.0, false, 0},
      {"mpeg4_mp4", 2, ClipCodec::Mpeg4, 0.5, false, 2},
  };
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::filesystem::path scratch = folder / "seed.tmp";
  for (const Seed& s : seeds) {
    tarsel::test::ClipSpec spec;
    spec.codec = s.codec;
    spec.width = 32;
    spec.height = 24;
    spec.fps = 4;
    // Six frames at 4 per second make a clip of 1.5 seconds.
    spec.frames = 6;
    spec.leaderSeconds = s.leader;
    spec.audio = s.audio;
    spec.audioRate = 8000;
    spec.gopSize = s.gop;
    const std::string path = scratch.string() + framepick_fuzz::kExtensions[s.extension];
    std::string error;
    if (!tarsel::test::WriteClip(path, spec, &error)) {
      std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
      return 1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The scratch clip must not stay in the folder as a corpus entry without a control byte.
    std::filesystem::remove(path);
    std::ofstream out(folder / (std::string("seed_") + s.name), std::ios::binary);
    // For extension 1 the byte is 1 | 4 | 3 << 3 = 29: key-frame search on, frame 3 asked for.
    out.put(static_cast<char>(framepick_fuzz::ControlByte(s.extension, true, 3)));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}

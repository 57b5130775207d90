#pragma once
// JPEG files of a few hundred bytes whose headers declare what they like: a picture of any size, any
// number of scans, progressive or sequential, its components in one scan or each in its own. The
// scans carry no entropy-coded data, which the decoder fills in as grey: every row "decodes", so what
// such a file costs is what its header makes the decoder set up and walk through. No Qt: usable from
// tests, benchmarks and fuzz seed writers alike.

#include <cstdint>
#include <string>

namespace tarsel::test {

struct HostileJpegSpec {
  int width = 18000;
  int height = 18000;
  bool progressive = true;
  // Progressive: that many DC scans of all components (the first real, the others repeats the decoder
  // takes with a warning). Sequential: ignored; one scan, or one per component when not interleaved.
  int scans = 3;
  bool interleaved = true;
  int lumaSampling = 2;  // 2: luma sampled 2 x 2 against the colour (4:2:0), 1: all alike (4:4:4)
};

inline std::string HostileJpeg(const HostileJpegSpec& spec) {
  std::string out;
  auto byte = [&](int b) { out += char(b & 0xFF); };
  auto word = [&](int w) {
    byte(w >> 8);
    byte(w);
  };
  auto marker = [&](int m, int length) {
    byte(0xFF);
    byte(m);
    word(length);
  };
  byte(0xFF);
  byte(0xD8);
  marker(0xDB, 67);  // one quantisation table of ones
  byte(0);
  for (int i = 0; i < 64; ++i) byte(1);
  marker(spec.progressive ? 0xC2 : 0xC0, 17);
  byte(8);
  word(spec.height);
  word(spec.width);
  byte(3);
  const int luma = spec.lumaSampling == 1 ? 0x11 : 0x22;
  for (int id = 1; id <= 3; ++id) {
    byte(id);
    byte(id == 1 ? luma : 0x11);
    byte(0);
  }
  for (int tableClass = 0; tableClass < 2; ++tableClass) {  // DC and AC table 0: one code, "0" for 0
    marker(0xC4, 2 + 1 + 16 + 1);
    byte(tableClass << 4);
    byte(1);
    for (int i = 1; i < 16; ++i) byte(0);
    byte(0);
  }
  auto scan = [&](int first, int count) {
    marker(0xDA, 6 + 2 * count);
    byte(count);
    for (int id = first; id < first + count; ++id) {
      byte(id);
      byte(0x00);
    }
    byte(0);                         // Ss
    byte(spec.progressive ? 0 : 63);  // Se: DC only in a progressive file
    byte(0);                         // Ah, Al
  };
  if (spec.progressive) {
    for (int i = 0; i < spec.scans; ++i) scan(1, 3);
  } else if (spec.interleaved) {
    scan(1, 3);
  } else {
    for (int id = 1; id <= 3; ++id) scan(id, 1);
  }
  byte(0xFF);
  byte(0xD9);
  return out;
}

}  // namespace tarsel::test

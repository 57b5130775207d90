// The main of a fuzz harness in the suite's own build (where libFuzzer is not at hand): every file of
// the corpus folder is fed to LLVMFuzzerTestOneInput, then, for the given number of seconds, inputs
// made from them by random mutations. The sanitizers of the build judge each input; should one end the
// process, the input is written beside the corpus as crash-<n> first, so it can be replayed.
//
//   fuzz_<name> CORPUS_FOLDER [SECONDS [SEED]]
//
// The mutations are those that find faults in file readers: bits flipped, bytes set to values at the
// edges of their range, runs of bytes inserted, removed or repeated, 16- and 32-bit fields set to
// boundary values, and two inputs spliced. The same seed makes the same inputs.

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<uint8_t> g_current;  // the input being tried, written out should it end the process
std::string g_crashPath;

void WriteCurrent() {
  const int fd = ::open(g_crashPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < g_current.size()) {
    const ssize_t n = ::write(fd, g_current.data() + done, g_current.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  const char note[] = "fuzz driver: the input that ended the run is written to ";
  [[maybe_unused]] ssize_t ignored = ::write(2, note, sizeof note - 1);
  ignored = ::write(2, g_crashPath.c_str(), g_crashPath.size());
  ignored = ::write(2, "\n", 1);
}

// A harness's own checks end it with a trap or an abort, which the sanitizers leave alone.
void OnFatalSignal(int sig) {
  WriteCurrent();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void Run(const std::vector<uint8_t>& input) {
  g_current = input;
  // A copy of exactly its size, so reading past the end is seen by the sanitizer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(1, input.size())]);
  if (!input.empty()) std::memcpy(exact.get(), input.data(), input.size());
  LLVMFuzzerTestOneInput(exact.get(), input.size());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return out;
}

std::vector<std::vector<uint8_t>> ReadCorpus(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && std::strncmp(e->d_name, "crash-", 6) != 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::vector<uint8_t>> corpus;
  for (const std::string& name : names) corpus.push_back(ReadFile(folder + "/" + name));
  return corpus;
}

class Mutator {
 public:
  Mutator(uint64_t seed, size_t maxSize) : rng_(seed), maxSize_(maxSize) {}

  std::vector<uint8_t> Mutate(std::vector<uint8_t> in, const std::vector<std::vector<uint8_t>>& corpus) {
    const int rounds = 1 + int(Below(4));
    for (int i = 0; i < rounds; ++i) Once(in, corpus);
    if (in.size() > maxSize_) in.resize(maxSize_);
    return in;
  }

 private:
  uint64_t Below(uint64_t n) { return n ? rng_() % n : 0; }

  void Once(std::vector<uint8_t>& in, const std::vector<std::vector<uint8_t>>& corpus) {
    static const uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0x10, 0x0A, '=', '[', ']', ';'};
    static const uint32_t kWords[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                      0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu};
    const size_t n = in.size();
    switch (Below(9)) {
      case 0:  // flip a bit
        if (n) in[Below(n)] ^= uint8_t(1u << Below(8));
        break;
      case 1:  // a byte at the edge of its range
        if (n) in[Below(n)] = kBytes[Below(sizeof kBytes)];
        break;
      case 2:  // a random byte
        if (n) in[Below(n)] = uint8_t(rng_());
        break;
      case 3: {  // random bytes inserted
        const size_t at = Below(n + 1), count = 1 + Below(16);
        std::vector<uint8_t> bytes(count);
        for (uint8_t& b : bytes) b = uint8_t(rng_());
        in.insert(in.begin() + long(at), bytes.begin(), bytes.end());
        break;
      }
      case 4: {  // a run removed
        if (!n) break;
        const size_t at = Below(n), count = 1 + Below(std::min<size_t>(n - at, 64));
        in.erase(in.begin() + long(at), in.begin() + long(at + count));
        break;
      }
      case 5: {  // a run repeated
        if (!n) break;
        const size_t at = Below(n), count = 1 + Below(std::min<size_t>(n - at, 64));
        const std::vector<uint8_t> run(in.begin() + long(at), in.begin() + long(at + count));
        in.insert(in.begin() + long(Below(n + 1)), run.begin(), run.end());
        break;
      }
      case 6: {  // a 16- or 32-bit field, either byte order, set to a boundary value
        const size_t width = Below(2) ? 4 : 2;
        if (n < width) break;
        const size_t at = Below(n - width + 1);
        const uint32_t v = kWords[Below(sizeof kWords / sizeof kWords[0])];
        const bool big = Below(2);
        for (size_t i = 0; i < width; ++i) in[at + i] = uint8_t(v >> (8 * (big ? width - 1 - i : i)));
        break;
      }
      case 7: {  // cut short
        if (n) in.resize(Below(n));
        break;
      }
      default: {  // spliced with another input
        if (corpus.empty()) break;
        const std::vector<uint8_t>& other = corpus[Below(corpus.size())];
        const size_t keep = Below(n + 1), from = Below(other.size() + 1);
        in.resize(keep);
        in.insert(in.end(), other.begin() + long(from), other.end());
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  size_t maxSize_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER [SECONDS [SEED]]\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  const std::string folder = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  g_crashPath = folder + "/crash-" + std::to_string(::getpid());
  __sanitizer_set_death_callback(WriteCurrent);
  std::signal(SIGILL, OnFatalSignal);
  std::signal(SIGABRT, OnFatalSignal);
  std::signal(SIGTRAP, OnFatalSignal);

  const std::vector<std::vector<uint8_t>> corpus = ReadCorpus(folder);
  if (corpus.empty()) {
    std::fprintf(stderr, "fuzz driver: no seeds in %s\n", folder.c_str());
    return 1;
  }
  size_t largest = 0;
  for (const std::vector<uint8_t>& input : corpus) {
    Run(input);
    largest = std::max(largest, input.size());
  }
  Run({});

  Mutator mutator(seed, std::max<size_t>(4096, 2 * largest));
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    Run(mutator.Mutate(corpus[runs % corpus.size()], corpus));
    ++runs;
  }
  std::printf("fuzz driver: %zu seeds, then %llu mutated inputs in %.0f s (seed %llu)\n", corpus.size(),
              static_cast<unsigned long long>(runs), seconds, static_cast<unsigned long long>(seed));
  return 0;
}

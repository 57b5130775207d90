// Times the key-frame search on generated 640x480 clips against ffmpegthumbnailer making a 160-pixel
// thumbnail of the same clip, in the same run. One line per clip, ending in the ratio ours/theirs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framepick/framepick.h"
#include "tests/support/clip_writer.h"

// Writes six clips into a temporary folder, one after another, and on each alternates an
// in-process call of Framepick_GetVideoKeyFrame with a run of the external thumbnailer as a child
// process. Each run yields a wall time and a processor time per side, and the medians of these
// make the printed line. A clip that cannot be written or has a failed run gets a message instead,
// and the remaining clips still go ahead. The exit status is 1 if that happened to at least one
// clip.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy and takes the element at size/2: the third of 5 values, or the upper middle
// one of an even count. The list must not be empty, which main ensures by making at least one run.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Counts processor time over all threads of this process, so work done on helper threads is
// included; child processes are not.
double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Runs the tool with its output discarded; cpuMs receives the user and system time it used.
bool RunTool(const std::vector<std::string>& args, double& cpuMs) {
  // The pointers borrow the strings in args, which outlive the spawn and the wait. The list must
  // end in a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return false;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so earlier runs need not be subtracted.
  if (wait4(pid, &status, 0, &usage) < 0) return false;
  cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0 and becomes 1 run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench_keyframe_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string thumb = (dir / "thumb.png").string();

  struct Case {
    const char* container;
    tarsel::test::ClipCodec codec;
    int leader;
  };
  const Case cases[] = {
      {"avi", tarsel::test::ClipCodec::Mjpeg, 0}, {"avi", tarsel::test::ClipCodec::Mjpeg, 5},
      {"avi", tarsel::test::ClipCodec::Mjpeg, 12}, {"asf", tarsel::test::ClipCodec::Wmv2, 0},
      {"asf", tarsel::test::ClipCodec::Wmv2, 5},   {"asf", tarsel::test::ClipCodec::Wmv2, 12},
  };
  // Wall time of the whole call against the whole thumbnailer run (process start included), and the
  // processor time of each; the line ends in the wall-time ratio.
  std::printf("%-24s %9s %9s %9s %9s %9s %9s\n", "clip", "ours ms", "cpu ms", "theirs ms", "cpu ms", "cpu ratio",
              "ratio");
  int failures = 0;
  for (const Case& c : cases) {
    tarsel::test::ClipSpec spec;
    spec.codec = c.codec;
    spec.width = 640;
    spec.height = 480;
    spec.fps = 30;
    spec.leaderSeconds = c.leader;
    // Three seconds follow the leader: a leader of 12 gives (12 + 3) * 30 = 450 frames.
    spec.frames = (c.leader + 3) * spec.fps;
    const std::string name = std::string(c.codec == tarsel::test::ClipCodec::Mjpeg ? "mjpeg" : "wmv2") + "_leader" +
                             std::to_string(c.leader) + "s." + c.container;
    const std::string path = (dir / name).string();
    std::string error;
    if (!tarsel::test::WriteClip(path, spec, &error)) {
      std::printf("%-24s cannot write the clip: %s\n", name.c_str(), error.c_str());
      ++failures;
      continue;
    }
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
      VideoStreamInfo video;
      AudioStreamInfo audio;
      const double c0 = ProcessCpuMs();
      const auto t0 = Clock::now();
      FramepickDib dib = Framepick_GetVideoKeyFrame(path.c_str(), &video, &audio, nullptr, 30, 10);
      const auto t1 = Clock::now();
      oursCpu.push_back(ProcessCpuMs() - c0);
      // Both readings are already taken, so freeing the picture is not timed.
      ok = dib != nullptr;
      Framepick_FreeDib(dib);
      ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

      const auto t2 = Clock::now();
      double cpu = 0;
      // The tool runs even when our call has just failed; "&& ok" keeps that failure from being
      // overwritten.
      ok = RunTool({"ffmpegthumbnailer", "-i", path, "-o", thumb, "-s", "160"}, cpu) && ok;
      const auto t3 = Clock::now();
      theirsCpu.push_back(cpu);
      theirs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    if (!ok) {
      std::printf("%-24s a run failed (is ffmpegthumbnailer installed?)\n", name.c_str());
      ++failures;
      continue;
    }
    const double a = Median(ours), b = Median(theirs), ac = Median(oursCpu), bc = Median(theirsCpu);
    std::printf("%-24s %9.1f %9.1f %9.1f %9.1f %9.2f %9.2f\n", name.c_str(), a, ac, b, bc, ac / bc, a / b);
    std::fflush(stdout);
  }
  std::error_code ec;
  // With an error code, a failed removal neither throws nor changes the exit status.
  std::filesystem::remove_all(dir, ec);
  return failures ? 1 : 0;
}

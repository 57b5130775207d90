#pragma once
// The capture benchmarks' peer: the engine's pipelines written for gst-launch-1.0, run for a fixed
// time in a child process whose processor time is measured.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarsel::bench {

inline double CpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Processor seconds this process used so far (every thread).
inline double SelfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuSeconds(r);
}

// This process's resident memory in kB; -1 when it cannot be read.
inline long ResidentKb() {
  long kb = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

// The simulated camera at 640x480, 30 fps, I420 split by a tee: the preview branch converted to BGR
// into a sink that takes frames as they come. With `recordTo` set, the recording branch too: the
// frames and the microphone's sound muxed into that AVI file.
inline QStringList ReferencePipeline(const QString& recordTo) {
  QString text = QStringLiteral(
      "tarselcamsimsrc ! video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! tee name=t "
      "t. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=BGR ! fakesink sync=false ");
  if (!recordTo.isEmpty())
    text += QStringLiteral(
                "t. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000 ! avimux name=m ! "
                "filesink location=%1 "
                "tarselcamsimmic ! audioconvert ! audioresample ! audio/x-raw,format=S16LE ! queue ! m.")
                .arg(recordTo);
  return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Starts gst-launch-1.0 with `args` (the simulator's plugin found in `pluginDir`); its process id,
// or -1 when it could not be started.
inline pid_t StartGstLaunch(const QStringList& args, const char* pluginDir) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("GST_PLUGIN_PATH", pluginDir, 1);
  std::vector<QByteArray> bytes;
  bytes.push_back("gst-launch-1.0");
  bytes.push_back("-q");
  bytes.push_back("-e");
  for (const QString& a : args) bytes.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (auto& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  if (!freopen("/dev/null", "w", stdout)) _exit(127);
  execvp("gst-launch-1.0", argv.data());
  _exit(127);
}

// Interrupts a gst-launch-1.0 started by StartGstLaunch (it finishes its file on -e) and waits for
// it; the processor seconds it used, or a negative number when it did not run.
inline double FinishGstLaunch(pid_t pid) {
  if (pid < 0) return -1;
  kill(pid, SIGINT);
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
  return CpuSeconds(r);
}

// Runs gst-launch-1.0 with `args` for `seconds`; the processor seconds it used, or a negative number
// when it could not run.
inline double RunGstLaunch(const QStringList& args, int seconds, const char* pluginDir) {
  const pid_t pid = StartGstLaunch(args, pluginDir);
  if (pid < 0) return -1;
  sleep(unsigned(seconds));
  return FinishGstLaunch(pid);
}

}  // namespace tarsel::bench

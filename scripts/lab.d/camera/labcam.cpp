// labcam: the lab's camera in its webcam personality, as a USB device served over USB/IP.
//
// The guest's own kernel attaches it through vhci-hcd (`usbip attach -r 127.0.0.1 -b BUSID`) and then
// drives it with its real class drivers: uvcvideo binds the video function (YUYV and MJPEG, two
// sizes each, 30 and 15 frames a second), snd-usb-audio binds the microphone (16 kHz mono). The
// pictures move, and every whole second of the device's clock one picture is white while the
// microphone beeps, so a recording shows whether sound and picture stay together.
//
// It answers the standard requests, the video class's probe and commit and its processing-unit
// controls (brightness, contrast, saturation, sharpness, power line frequency: GET_CUR, GET_MIN,
// GET_MAX, GET_RES, GET_DEF, GET_INFO, SET_CUR), and the camera's vendor request: every vendor
// request is written to the --log file, and request 116 makes the camera re-enumerate as the real
// one does: it drops off the bus and, about two seconds later, comes back (the --reattach command).
//
//   labcam [--port 3240] [--busid 1-1] [--vid 7a53] [--pid 0c41] [--product NAME]
//          [--log FILE] [--stats FILE] [--reattach COMMAND]
//
// Isochronous transfers are paced by the bus's clock (125 us micro-frames, 1 ms for the microphone):
// an URB is answered when the bus time it stands for has passed, so the drivers see a device that
// delivers at its declared rate, and frames the guest cannot take in time are dropped as a camera
// drops them. The protocol is the kernel's Documentation/usb/usbip_protocol.rst.
//
// An unlink can reach the device before the submit of the URB it cancels: vhci-hcd's sender sends
// the URBs queued for it, then the unlinks queued for it, so an URB queued and cancelled at once
// while it was sending (a driver resubmits in its completion handler as it stops the stream) goes
// out after its unlink. That is common on a busy machine. The URB must then never be answered: the
// host has given it back on the unlink's answer and drops the whole device on an answer to an URB it
// no longer knows ("vhci_hcd: cannot find a urb of seqnum"). So an unlink of an URB that has not
// arrived yet is held until it does; the URB is dropped and the unlink answered as a cancelled one.

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------------------------------------
// Settings

struct Options {
  int port = 3240;
  std::string busid = "1-1";
  uint16_t vid = 0x7a53;
  uint16_t pid = 0x0c41;
  std::string product = "USB PC Camera";
  std::string log;
  std::string stats;
  std::string reattach;
};
Options g_opt;
Clock::time_point g_epoch;

void Say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  double t = std::chrono::duration<double>(Clock::now() - g_epoch).count();
  fprintf(stderr, "labcam %9.3f: ", t);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

void LogLine(const std::string& line) {
  if (g_opt.log.empty()) return;
  if (FILE* f = fopen(g_opt.log.c_str(), "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// ------------------------------------------------------------------------------------------------
// Descriptors

constexpr int kIfVideoControl = 0;
constexpr int kIfAudioControl = 1;  // the microphone is the device's function "MI_01"
constexpr int kIfAudioStreaming = 2;
constexpr int kIfVideoStreaming = 3;
constexpr uint8_t kEpVideo = 1;  // 0x81
constexpr uint8_t kEpAudio = 2;  // 0x82
constexpr int kVideoPacket = 3072;  // 3 x 1024 bytes a micro-frame (high bandwidth)
constexpr int kAudioRate = 16000;
constexpr int kAudioPacket = 64;

constexpr uint8_t kUnitCamera = 1, kUnitProcessing = 2, kUnitOutput = 3;

struct FrameSize {
  int width, height;
};
const FrameSize kSizes[] = {{640, 480}, {320, 240}};
constexpr int kNumSizes = 2;
const uint32_t kIntervals[] = {333333, 666666};  // 30 and 15 frames a second, in 100 ns
constexpr int kFormatYuyv = 1, kFormatMjpeg = 2;

void Put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void Put24(Bytes& b, unsigned v) {
  Put16(b, v);
  b.push_back((v >> 16) & 0xff);
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}
void Set16(Bytes& b, size_t at, unsigned v) {
  b[at] = v & 0xff;
  b[at + 1] = (v >> 8) & 0xff;
}

Bytes DeviceDescriptor() {
  Bytes d = {18, 1};
  Put16(d, 0x0200);
  d.insert(d.end(), {0x00, 0x00, 0x00, 64});  // classes per interface
  Put16(d, g_opt.vid);
  Put16(d, g_opt.pid);
  Put16(d, 0x0100);
  d.insert(d.end(), {1, 2, 3, 1});
  return d;
}

void FrameDescriptor(Bytes& c, uint8_t subtype, int index, FrameSize s) {
  uint32_t bytes = s.width * s.height * 2;
  c.insert(c.end(), {uint8_t(26 + 4 * 2), 0x24, subtype, uint8_t(index), 0});
  Put16(c, s.width);
  Put16(c, s.height);
  Put32(c, bytes * 8 * 15);
  Put32(c, bytes * 8 * 30);
  Put32(c, bytes);
  Put32(c, kIntervals[0]);
  c.push_back(2);
  Put32(c, kIntervals[0]);
  Put32(c, kIntervals[1]);
}

Bytes ConfigDescriptor() {
  Bytes c = {9, 2, 0, 0, 4, 1, 0, 0x80, 250};
  // Video control interface: camera terminal -> processing unit -> streaming output terminal.
  // The video function is named (iInterface), as many cameras name it: the kernel then names the
  // video node "PRODUCT: FUNCTION".
  c.insert(c.end(), {9, 4, kIfVideoControl, 0, 0, 0x0e, 0x01, 0x00, 2});
  size_t vc = c.size();
  c.insert(c.end(), {13, 0x24, 0x01});
  Put16(c, 0x0100);
  Put16(c, 0);  // total, filled below
  Put32(c, 48000000);
  c.insert(c.end(), {1, kIfVideoStreaming});
  c.insert(c.end(), {18, 0x24, 0x02, kUnitCamera});
  Put16(c, 0x0201);
  c.insert(c.end(), {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  // Processing unit: brightness (D0), contrast (D1), saturation (D3), sharpness (D4), power line
  // frequency (D10).
  c.insert(c.end(), {11, 0x24, 0x05, kUnitProcessing, kUnitCamera, 0, 0, 2, 0x1b, 0x04, 0});
  c.insert(c.end(), {9, 0x24, 0x03, kUnitOutput});
  Put16(c, 0x0101);
  c.insert(c.end(), {0, kUnitProcessing, 0});
  Set16(c, vc + 5, c.size() - vc);

  // Audio control interface: microphone -> streaming output terminal.
  c.insert(c.end(), {9, 4, kIfAudioControl, 0, 0, 0x01, 0x01, 0x00, 0});
  size_t ac = c.size();
  c.insert(c.end(), {9, 0x24, 0x01});
  Put16(c, 0x0100);
  Put16(c, 0);
  c.insert(c.end(), {1, kIfAudioStreaming});
  c.insert(c.end(), {12, 0x24, 0x02, 1});
  Put16(c, 0x0201);
  c.insert(c.end(), {0, 1});
  Put16(c, 0);
  c.insert(c.end(), {0, 0});
  c.insert(c.end(), {9, 0x24, 0x03, 3});
  Put16(c, 0x0101);
  c.insert(c.end(), {0, 1, 0});
  Set16(c, ac + 5, c.size() - ac);

  // Audio streaming: alternate 0 idle, 1 with 16 kHz mono 16-bit samples.
  c.insert(c.end(), {9, 4, kIfAudioStreaming, 0, 0, 0x01, 0x02, 0x00, 0});
  c.insert(c.end(), {9, 4, kIfAudioStreaming, 1, 1, 0x01, 0x02, 0x00, 0});
  c.insert(c.end(), {7, 0x24, 0x01, 3, 1});
  Put16(c, 0x0001);
  c.insert(c.end(), {11, 0x24, 0x02, 1, 1, 2, 16, 1});
  Put24(c, kAudioRate);
  c.insert(c.end(), {9, 5, uint8_t(0x80 | kEpAudio), 0x05});
  Put16(c, kAudioPacket);
  c.insert(c.end(), {4, 0, 0});  // one packet a millisecond at high speed
  c.insert(c.end(), {7, 0x25, 0x01, 0, 0, 0, 0});

  // Video streaming: alternate 0 idle, 1 with its isochronous endpoint.
  c.insert(c.end(), {9, 4, kIfVideoStreaming, 0, 0, 0x0e, 0x02, 0x00, 0});
  size_t vs = c.size();
  c.insert(c.end(), {15, 0x24, 0x01, 2, 0, 0, uint8_t(0x80 | kEpVideo), 0, kUnitOutput, 0, 0, 0, 1, 0, 0});
  // Uncompressed YUY2.
  c.insert(c.end(), {27, 0x24, 0x04, kFormatYuyv, kNumSizes});
  c.insert(c.end(), {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71});
  c.insert(c.end(), {16, 1, 0, 0, 0, 0});
  for (int i = 0; i < kNumSizes; ++i) FrameDescriptor(c, 0x05, i + 1, kSizes[i]);
  // Motion JPEG.
  c.insert(c.end(), {11, 0x24, 0x06, kFormatMjpeg, kNumSizes, 1, 1, 0, 0, 0, 0});
  for (int i = 0; i < kNumSizes; ++i) FrameDescriptor(c, 0x07, i + 1, kSizes[i]);
  c.insert(c.end(), {6, 0x24, 0x0d, 1, 1, 4});  // colour matching: BT.709, BT.709, SMPTE 170M
  Set16(c, vs + 4, c.size() - vs);
  c.insert(c.end(), {9, 4, kIfVideoStreaming, 1, 1, 0x0e, 0x02, 0x00, 0});
  c.insert(c.end(), {7, 5, uint8_t(0x80 | kEpVideo), 0x05});
  Put16(c, 0x1400);
  c.push_back(1);

  Set16(c, 2, c.size());
  return c;
}

Bytes StringDescriptor(int index) {
  if (index == 0) return {4, 3, 0x09, 0x04};
  std::string s = index == 1 ? "Lab Camera Works" : index == 2 ? g_opt.product : "LAB0000001";
  Bytes d = {uint8_t(2 + 2 * s.size()), 3};
  for (char ch : s) Put16(d, uint8_t(ch));
  return d;
}

// ------------------------------------------------------------------------------------------------
// Pictures and sound

// Picture `phase` of the thirty a second: colour bands with a dark bar crossing them once a second;
// phase 0 (the first picture of each whole second) is white.
Bytes MakeYuyv(FrameSize s, int phase) {
  Bytes f(s.width * s.height * 2);
  int bar = s.width / 10;
  int barX = (s.width - bar) * phase / 29;
  for (int y = 0; y < s.height; ++y) {
    uint8_t* row = &f[y * s.width * 2];
    for (int x = 0; x < s.width; x += 2) {
      int Y = 60 + 120 * y / s.height, U = 128 + (x * 96 / s.width) - 48, V = 128 + 40 - (x * 80 / s.width);
      if (x >= barX && x < barX + bar) Y = 25, U = 128, V = 128;
      if (phase == 0) Y = 235, U = 128, V = 128;
      row[x * 2] = Y;
      row[x * 2 + 1] = U;
      row[x * 2 + 2] = Y;
      row[x * 2 + 3] = V;
    }
  }
  return f;
}

Bytes EncodeJpeg(const Bytes& yuyv, FrameSize s) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = s.width;
  cinfo.image_height = s.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 80, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(s.width * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* in = &yuyv[cinfo.next_scanline * s.width * 2];
    for (int x = 0; x < s.width; x += 2) {
      row[x * 3] = in[x * 2];
      row[x * 3 + 1] = in[x * 2 + 1];
      row[x * 3 + 2] = in[x * 2 + 3];
      row[x * 3 + 3] = in[x * 2 + 2];
      row[x * 3 + 4] = in[x * 2 + 1];
      row[x * 3 + 5] = in[x * 2 + 3];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes j(out, out + outSize);
  free(out);
  jpeg_destroy_compress(&cinfo);
  return j;
}

// Made once at start: encoding on an emulated processor is too slow to do per frame.
Bytes g_frames[3][kNumSizes][30];

void MakePictures() {
  for (int s = 0; s < kNumSizes; ++s)
    for (int p = 0; p < 30; ++p) {
      g_frames[kFormatYuyv][s][p] = MakeYuyv(kSizes[s], p);
      g_frames[kFormatMjpeg][s][p] = EncodeJpeg(g_frames[kFormatYuyv][s][p], kSizes[s]);
    }
}

// Sample n of the device's clock: a 1 kHz beep for the first 100 ms of every whole second.
int16_t Sample(int64_t n) {
  int64_t inSecond = n % kAudioRate;
  if (inSecond >= kAudioRate / 10) return 0;
  return int16_t(12000 * std::sin(2 * M_PI * 1000.0 * double(inSecond) / kAudioRate));
}

// ------------------------------------------------------------------------------------------------
// The device's state

struct Control {
  uint8_t selector;
  int size;
  int min, max, res, def, cur;
  const char* name;
};

struct Device {
  std::mutex m;
  // Processing unit controls, as a common webcam offers them.
  std::vector<Control> controls = {
      {0x02, 2, -64, 64, 1, 0, 0, "brightness"},
      {0x03, 2, 0, 64, 1, 32, 32, "contrast"},
      {0x07, 2, 0, 128, 1, 64, 64, "saturation"},
      {0x08, 2, 0, 6, 1, 3, 3, "sharpness"},
      {0x05, 1, 0, 2, 1, 1, 1, "power line frequency"},
  };
  Bytes probe = Bytes(26, 0);
  Bytes commit = Bytes(26, 0);
  int videoAlt = 0, audioAlt = 0;
  uint8_t configuration = 0;
  bool reenumerate = false;
};
Device g_dev;

void FillStreamingControl(Bytes& p) {
  int format = std::clamp<int>(p[2], 1, 2);
  int frame = std::clamp<int>(p[3], 1, kNumSizes);
  uint32_t interval = p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24;
  // The nearest interval the frame offers (a device rounds, it does not refuse).
  uint32_t best = kIntervals[0];
  for (uint32_t i : kIntervals)
    if (interval && std::llabs(int64_t(i) - interval) < std::llabs(int64_t(best) - interval)) best = i;
  FrameSize s = kSizes[frame - 1];
  Bytes q(26, 0);
  q[0] = 1;
  q[2] = format;
  q[3] = frame;
  Set16(q, 4, best & 0xffff);
  Set16(q, 6, best >> 16);
  Set16(q, 16, 0);
  uint32_t maxFrame = s.width * s.height * 2;
  Set16(q, 18, maxFrame & 0xffff);
  Set16(q, 20, maxFrame >> 16);
  Set16(q, 22, kVideoPacket);
  Set16(q, 24, 0);
  p = q;
}

void DefaultStreamingControl(Bytes& p) {
  p.assign(26, 0);
  p[2] = kFormatYuyv;
  p[3] = 1;
  Set16(p, 4, kIntervals[0] & 0xffff);
  Set16(p, 6, kIntervals[0] >> 16);
  FillStreamingControl(p);
}

// ------------------------------------------------------------------------------------------------
// The USB/IP connection

constexpr uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;

bool ReadAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= r;
  }
  return true;
}
bool WriteAll(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const uint8_t*>(buf);
  while (n) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= r;
  }
  return true;
}
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void PutBe32(Bytes& b, uint32_t v) {
  b.push_back(v >> 24);
  b.push_back(v >> 16);
  b.push_back(v >> 8);
  b.push_back(v);
}
void PutBe16(Bytes& b, uint16_t v) {
  b.push_back(v >> 8);
  b.push_back(v);
}

struct IsoPacket {
  uint32_t offset, length;
};
struct Urb {
  uint32_t seqnum;
  uint32_t ep;
  std::vector<IsoPacket> packets;
  Clock::time_point due;
};

struct Stats {
  std::atomic<long> framesStarted{0}, framesSent{0}, framesSkipped{0}, videoUrbs{0}, audioUrbs{0}, unlinks{0},
      unlinksAhead{0}, soundGaps{0}, soundGapMs{0};
};
Stats g_stats;

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  void Run();

 private:
  void Reader();
  void Pacer();
  void Control(uint32_t seqnum, const uint8_t* setup, const Bytes& out, int inLength);
  void Reply(uint32_t seqnum, int status, const Bytes& data, const std::vector<IsoPacket>* iso = nullptr,
             const std::vector<uint32_t>* isoActual = nullptr, int outLength = 0);
  void AnswerUnlink(uint32_t seqnum, int status);
  void CompleteVideo(Urb& u);
  void CompleteAudio(Urb& u);
  bool HandleClass(const uint8_t* setup, const Bytes& out, Bytes& in, int wLength);

  int fd_;
  std::mutex writeLock_;
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<Urb> video_, audio_;
  Clock::time_point videoBus_{}, audioBus_{};
  bool done_ = false;
  uint32_t completing_ = 0;  // the seqnum of the URB the pacer is answering (0: none)
  // Read by the reader thread only: the newest submit's seqnum, and the unlinks that came before the
  // submit of their URB (the URB's seqnum -> the unlink's own).
  uint32_t newestSubmit_ = 0;
  std::map<uint32_t, uint32_t> unlinksAhead_;

  // The frame on its way and the next one due, in frames of the device's clock.
  Bytes sending_;
  size_t sendingAt_ = 0;
  uint8_t fid_ = 0;
  int64_t lastFrame_ = -1;
  int lastFps_ = 0;  // the rate lastFrame_ counts in
  int64_t audioSample_ = 0;
  std::atomic<bool> audioStarts_{true};  // set when the microphone's stream is switched on or off
};

// `data` is what an IN transfer returns; an OUT transfer returns nothing but the count of the bytes
// the device took (`outLength`), which the driver checks.
void Connection::Reply(uint32_t seqnum, int status, const Bytes& data, const std::vector<IsoPacket>* iso,
                       const std::vector<uint32_t>* isoActual, int outLength) {
  Bytes h;
  PutBe32(h, kRetSubmit);
  PutBe32(h, seqnum);
  PutBe32(h, 0);
  PutBe32(h, 0);
  PutBe32(h, 0);
  PutBe32(h, uint32_t(status));
  PutBe32(h, data.empty() ? uint32_t(outLength) : uint32_t(data.size()));
  PutBe32(h, 0);
  PutBe32(h, iso ? iso->size() : 0);
  PutBe32(h, 0);
  h.resize(48, 0);
  h.insert(h.end(), data.begin(), data.end());
  if (iso)
    for (size_t i = 0; i < iso->size(); ++i) {
      PutBe32(h, (*iso)[i].offset);
      PutBe32(h, (*iso)[i].length);
      PutBe32(h, (*isoActual)[i]);
      PutBe32(h, 0);
    }
  std::lock_guard<std::mutex> lock(writeLock_);
  if (!WriteAll(fd_, h.data(), h.size())) {
    std::lock_guard<std::mutex> q(queueLock_);
    done_ = true;
    queueChanged_.notify_all();
  }
}

void Connection::AnswerUnlink(uint32_t seqnum, int status) {
  Bytes r;
  PutBe32(r, kRetUnlink);
  PutBe32(r, seqnum);
  PutBe32(r, 0);
  PutBe32(r, 0);
  PutBe32(r, 0);
  PutBe32(r, uint32_t(status));
  r.resize(48, 0);
  std::lock_guard<std::mutex> lock(writeLock_);
  if (!WriteAll(fd_, r.data(), r.size())) {
    std::lock_guard<std::mutex> q(queueLock_);
    done_ = true;
    queueChanged_.notify_all();
  }
}

bool Connection::HandleClass(const uint8_t* setup, const Bytes& out, Bytes& in, int wLength) {
  uint8_t type = setup[0], req = setup[1];
  uint8_t sel = setup[3], iface = setup[4], entity = setup[5];
  std::lock_guard<std::mutex> lock(g_dev.m);
  if ((type & 0x1f) != 1) return false;  // interface recipient only
  if (iface == kIfVideoStreaming && (sel == 1 || sel == 2)) {
    Bytes& ctl = sel == 1 ? g_dev.probe : g_dev.commit;
    switch (req) {
      case 0x01:  // SET_CUR
        if (out.size() < 26) return false;
        ctl.assign(out.begin(), out.begin() + 26);
        FillStreamingControl(ctl);
        if (sel == 2) Say("commit: format %d frame %d interval %u", ctl[2], ctl[3], ctl[4] | ctl[5] << 8 | ctl[6] << 16);
        return true;
      case 0x81: in = ctl; break;
      case 0x82: case 0x83: case 0x87: DefaultStreamingControl(in); if (req != 0x87) { in[2] = g_dev.probe[2]; in[3] = g_dev.probe[3]; FillStreamingControl(in); } break;
      case 0x86: in = {0x03}; break;
      case 0x85: in = {26, 0}; break;
      default: return false;
    }
    if (int(in.size()) > wLength) in.resize(wLength);
    return true;
  }
  if (iface == kIfVideoControl && entity == kUnitProcessing) {
    for (auto& c : g_dev.controls) {
      if (c.selector != sel) continue;
      auto put = [&](int v) {
        in.clear();
        if (c.size == 1) in.push_back(uint8_t(v));
        else Put16(in, uint16_t(int16_t(v)));
      };
      switch (req) {
        case 0x01: {
          if (int(out.size()) < c.size) return false;
          int v = c.size == 1 ? out[0] : int16_t(out[0] | out[1] << 8);
          if (v < c.min || v > c.max) return false;  // out of range: the device stalls
          c.cur = v;
          Say("set %s = %d", c.name, v);
          LogLine("control " + std::string(c.name) + " " + std::to_string(v));
          return true;
        }
        case 0x81: put(c.cur); break;
        case 0x82: put(c.min); break;
        case 0x83: put(c.max); break;
        case 0x84: put(c.res); break;
        case 0x87: put(c.def); break;
        case 0x86: in = {0x03}; break;
        case 0x85: in.clear(); Put16(in, c.size); break;
        default: return false;
      }
      if (int(in.size()) > wLength) in.resize(wLength);
      return true;
    }
    return false;
  }
  if (iface == kIfVideoControl && entity == 0 && sel == 0x02 && req == 0x81) {  // request error code
    in = {0};
    return true;
  }
  return false;
}

void Connection::Control(uint32_t seqnum, const uint8_t* setup, const Bytes& out, int inLength) {
  uint8_t type = setup[0], req = setup[1];
  uint16_t value = setup[2] | setup[3] << 8, index = setup[4] | setup[5] << 8;
  uint16_t wLength = setup[6] | setup[7] << 8;
  Bytes in;
  bool ok = false;
  if ((type & 0x60) == 0) {  // standard
    switch (req) {
      case 6: {  // GET_DESCRIPTOR
        int kind = value >> 8;
        if (kind == 1) in = DeviceDescriptor(), ok = true;
        else if (kind == 2) in = ConfigDescriptor(), ok = true;
        else if (kind == 3 && (value & 0xff) <= 3) in = StringDescriptor(value & 0xff), ok = true;
        break;
      }
      case 0: in = {0, 0}; ok = true; break;  // GET_STATUS
      case 1: case 3: ok = true; break;       // CLEAR_FEATURE, SET_FEATURE
      case 8: in = {g_dev.configuration}; ok = true; break;
      case 9: g_dev.configuration = value & 0xff; ok = true; break;
      case 10: {
        std::lock_guard<std::mutex> lock(g_dev.m);
        in = {uint8_t(index == kIfVideoStreaming ? g_dev.videoAlt : index == kIfAudioStreaming ? g_dev.audioAlt : 0)};
        ok = true;
        break;
      }
      case 11: {  // SET_INTERFACE
        std::lock_guard<std::mutex> lock(g_dev.m);
        if (index == kIfVideoStreaming && value <= 1) {
          g_dev.videoAlt = value;
          Say("video streaming %s", value ? "on" : "off");
          ok = true;
        } else if (index == kIfAudioStreaming && value <= 1) {
          g_dev.audioAlt = value;
          audioStarts_ = true;
          Say("audio streaming %s", value ? "on" : "off");
          ok = true;
        } else if (value == 0 && index <= 3) {
          ok = true;
        }
        break;
      }
    }
    if (ok && int(in.size()) > wLength) in.resize(wLength);
  } else if ((type & 0x60) == 0x20) {
    ok = HandleClass(setup, out, in, wLength);
  } else if ((type & 0x60) == 0x40) {
    char line[160];
    snprintf(line, sizeof line, "vendor request %u value %u index %u length %u type 0x%02x", req, value, index,
             wLength, type);
    Say("%s", line);
    LogLine(line);
    ok = true;
  }
  (void)inLength;
  if (ok) Reply(seqnum, 0, (type & 0x80) ? in : Bytes(), nullptr, nullptr, (type & 0x80) ? 0 : int(out.size()));
  else Reply(seqnum, -32, Bytes());  // -EPIPE: a stall
  if ((type & 0x60) == 0x40 && req == 116) {
    // The camera acts on the command after answering it: it leaves the bus and comes back.
    std::lock_guard<std::mutex> q(queueLock_);
    {
      std::lock_guard<std::mutex> lock(g_dev.m);
      g_dev.reenumerate = true;
    }
    queueChanged_.notify_all();
  }
}

void Connection::Reader() {
  for (;;) {
    uint8_t h[48];
    if (!ReadAll(fd_, h, sizeof h)) break;
    uint32_t cmd = Be32(h), seqnum = Be32(h + 4), dir = Be32(h + 12), ep = Be32(h + 16);
    if (cmd == kCmdSubmit) {
      int32_t length = int32_t(Be32(h + 24));
      int32_t np = int32_t(Be32(h + 32));
      Bytes out;
      if (dir == 0 && length > 0) {
        out.resize(length);
        if (!ReadAll(fd_, out.data(), length)) break;
      }
      std::vector<IsoPacket> packets;
      bool iso = ep == kEpVideo || ep == kEpAudio;
      if (iso && np > 0 && np <= 1024) {
        Bytes d(np * 16);
        if (!ReadAll(fd_, d.data(), d.size())) break;
        for (int i = 0; i < np; ++i) packets.push_back({Be32(&d[i * 16]), Be32(&d[i * 16 + 4])});
      }
      newestSubmit_ = std::max(newestSubmit_, seqnum);
      if (auto ahead = unlinksAhead_.find(seqnum); ahead != unlinksAhead_.end()) {
        // Cancelled before it came: never answered, and its unlink answered as a cancelled URB's.
        ++g_stats.unlinksAhead;
        Say("URB %u came after its unlink %u: dropped", seqnum, ahead->second);
        AnswerUnlink(ahead->second, -104);  // -ECONNRESET
        unlinksAhead_.erase(ahead);
      } else if (ep == 0) {
        Control(seqnum, h + 40, out, length);
      } else if (iso && dir == 1) {
        std::lock_guard<std::mutex> lock(queueLock_);
        (ep == kEpVideo ? video_ : audio_).push_back({seqnum, ep, std::move(packets), {}});
        queueChanged_.notify_all();
      } else {
        Reply(seqnum, -32, Bytes());
      }
    } else if (cmd == kCmdUnlink) {
      uint32_t victim = Be32(h + 20);
      ++g_stats.unlinks;
      // Seqnums grow with every URB and submits arrive in their order: an URB newer than the newest
      // submit is still on its way.
      if (int32_t(victim - newestSubmit_) > 0) {
        unlinksAhead_[victim] = seqnum;
        continue;
      }
      bool found = false;
      {
        std::unique_lock<std::mutex> lock(queueLock_);
        for (auto* q : {&video_, &audio_})
          for (auto it = q->begin(); it != q->end(); ++it)
            if (it->seqnum == victim) {
              q->erase(it);
              found = true;
              break;
            }
        // An URB being answered right now: its answer must reach the host first, because the host
        // gives an URB back on the unlink's answer and drops the connection on an answer to an URB
        // it no longer knows.
        if (!found) queueChanged_.wait(lock, [&] { return completing_ != victim || done_; });
      }
      AnswerUnlink(seqnum, found ? -104 : 0);  // -ECONNRESET when it was still pending
    } else {
      Say("unknown command %u", cmd);
      break;
    }
  }
  std::lock_guard<std::mutex> q(queueLock_);
  done_ = true;
  queueChanged_.notify_all();
}

void Connection::CompleteVideo(Urb& u) {
  int format, frame;
  uint32_t interval;
  {
    std::lock_guard<std::mutex> lock(g_dev.m);
    format = g_dev.commit[2];
    frame = g_dev.commit[3];
    interval = g_dev.commit[4] | g_dev.commit[5] << 8 | g_dev.commit[6] << 16;
  }
  if (format < 1 || format > 2 || frame < 1 || frame > kNumSizes) format = 1, frame = 1;
  int fps = interval >= 600000 ? 15 : 30;
  // Frames are counted at the committed rate: a stream at another rate on the same connection goes
  // on from the same moment, not from the old rate's count (which at a lower rate would lie ahead
  // and hold every frame back).
  if (fps != lastFps_) {
    if (lastFrame_ >= 0 && lastFps_ > 0) lastFrame_ = lastFrame_ * fps / lastFps_;
    lastFps_ = fps;
  }
  Bytes data;
  std::vector<uint32_t> actual(u.packets.size(), 0);
  // The bus time of the URB's first micro-frame.
  auto t = u.due - std::chrono::microseconds(125 * u.packets.size());
  for (size_t i = 0; i < u.packets.size(); ++i, t += std::chrono::microseconds(125)) {
    if (sending_.empty() || sendingAt_ >= sending_.size()) {
      // The newest frame whose time has come; frames that came while the last was on its way are
      // dropped, as the camera's own buffer would drop them.
      int64_t due = int64_t(std::chrono::duration<double>(t - g_epoch).count() * fps);
      if (due <= lastFrame_) continue;
      if (lastFrame_ >= 0 && due > lastFrame_ + 1) g_stats.framesSkipped += due - lastFrame_ - 1;
      lastFrame_ = due;
      int phase = int(due % fps) * (30 / fps);
      sending_ = g_frames[format][frame - 1][phase];
      sendingAt_ = 0;
      fid_ ^= 1;
      ++g_stats.framesStarted;
    }
    size_t room = std::min<size_t>(u.packets[i].length, kVideoPacket) - 2;
    size_t n = std::min(room, sending_.size() - sendingAt_);
    bool last = sendingAt_ + n == sending_.size();
    data.push_back(2);
    data.push_back(0x80 | fid_ | (last ? 0x02 : 0));
    data.insert(data.end(), sending_.begin() + sendingAt_, sending_.begin() + sendingAt_ + n);
    sendingAt_ += n;
    actual[i] = n + 2;
    if (last) {
      ++g_stats.framesSent;
      sending_.clear();
    }
  }
  ++g_stats.videoUrbs;
  Reply(u.seqnum, 0, data, &u.packets, &actual);
}

void Connection::CompleteAudio(Urb& u) {
  Bytes data;
  std::vector<uint32_t> actual(u.packets.size(), 0);
  auto t = u.due - std::chrono::milliseconds(u.packets.size());
  int64_t now = int64_t(std::chrono::duration<double>(t - g_epoch).count() * kAudioRate);
  // Sound follows the device's clock: after a gap it resumes at the present sample.
  const bool starting = audioStarts_.exchange(false);
  if (audioSample_ < now - kAudioRate / 10 || audioSample_ > now + kAudioRate / 10) {
    // (A jump of seconds is a stream the host stopped without switching the interface, not a loss.)
    if (!starting && audioSample_ < now && now - audioSample_ < 10 * kAudioRate) {
      // The host took the sound too late: what the microphone heard meanwhile is lost, as on a
      // camera whose buffer overflowed.
      ++g_stats.soundGaps;
      g_stats.soundGapMs += (now - audioSample_) * 1000 / kAudioRate;
    }
    audioSample_ = now;
  }
  for (size_t i = 0; i < u.packets.size(); ++i) {
    int n = std::min<int>(kAudioRate / 1000, u.packets[i].length / 2);
    for (int k = 0; k < n; ++k) Put16(data, uint16_t(Sample(audioSample_++)));
    actual[i] = n * 2;
  }
  ++g_stats.audioUrbs;
  Reply(u.seqnum, 0, data, &u.packets, &actual);
}

void Connection::Pacer() {
  std::unique_lock<std::mutex> lock(queueLock_);
  for (;;) {
    if (done_) return;
    {
      std::lock_guard<std::mutex> d(g_dev.m);
      if (g_dev.reenumerate) return;
    }
    auto now = Clock::now();
    // Give each waiting URB its place on the bus: back to back while the driver keeps the endpoint
    // busy, from now on after a pause; a bus that fell far behind (a slow guest) catches up.
    auto schedule = [&](std::deque<Urb>& q, Clock::time_point& bus, std::chrono::microseconds per) {
      for (auto& u : q) {
        if (u.due != Clock::time_point{}) continue;
        if (bus < now - std::chrono::milliseconds(40)) bus = now;
        bus += per * u.packets.size();
        u.due = bus;
      }
    };
    schedule(video_, videoBus_, std::chrono::microseconds(125));
    schedule(audio_, audioBus_, std::chrono::microseconds(1000));
    Clock::time_point next = now + std::chrono::seconds(1);
    bool worked = false;
    for (auto* q : {&video_, &audio_}) {
      if (q->empty()) continue;
      if (q->front().due <= now) {
        Urb u = std::move(q->front());
        q->pop_front();
        completing_ = u.seqnum;
        lock.unlock();
        if (u.ep == kEpVideo) CompleteVideo(u);
        else CompleteAudio(u);
        lock.lock();
        completing_ = 0;
        queueChanged_.notify_all();
        worked = true;
      } else {
        next = std::min(next, q->front().due);
      }
    }
    if (!worked) queueChanged_.wait_until(lock, next);
  }
}

void Connection::Run() {
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    std::lock_guard<std::mutex> lock(g_dev.m);
    g_dev.videoAlt = g_dev.audioAlt = 0;
    g_dev.reenumerate = false;
    DefaultStreamingControl(g_dev.probe);
    g_dev.commit = g_dev.probe;
  }
  std::thread reader(&Connection::Reader, this);
  Pacer();
  bool reenumerate;
  {
    std::lock_guard<std::mutex> lock(g_dev.m);
    reenumerate = g_dev.reenumerate;
  }
  if (reenumerate) {
    // Let the request's answer reach the host before the device leaves the bus.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Say("re-enumerating: off the bus");
  }
  shutdown(fd_, SHUT_RDWR);
  reader.join();
  close(fd_);
  Say("disconnected");
}

// ------------------------------------------------------------------------------------------------
// Listing and import

Bytes DeviceRecord() {
  Bytes d;
  std::string path = "/sys/devices/lab/" + g_opt.busid;
  Bytes p(256, 0), b(32, 0);
  std::copy(path.begin(), path.end(), p.begin());
  std::copy(g_opt.busid.begin(), g_opt.busid.end(), b.begin());
  d.insert(d.end(), p.begin(), p.end());
  d.insert(d.end(), b.begin(), b.end());
  PutBe32(d, 1);  // bus
  PutBe32(d, 2);  // device
  PutBe32(d, 3);  // USB_SPEED_HIGH
  PutBe16(d, g_opt.vid);
  PutBe16(d, g_opt.pid);
  PutBe16(d, 0x0100);
  d.insert(d.end(), {0, 0, 0, 1, 1, 4});
  return d;
}

void SpawnReattach() {
  if (g_opt.reattach.empty()) return;
  pid_t pid;
  const char* argv[] = {"/bin/sh", "-c", g_opt.reattach.c_str(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
    Say("re-enumerating: back on the bus (%s)", g_opt.reattach.c_str());
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
}

void WriteStats() {
  if (g_opt.stats.empty()) return;
  if (FILE* f = fopen(g_opt.stats.c_str(), "w")) {
    fprintf(f,
            "frames_started %ld\nframes_sent %ld\nframes_skipped %ld\nvideo_urbs %ld\naudio_urbs %ld\nunlinks %ld\n"
            "unlinks_before_their_urb %ld\nsound_gaps %ld\nsound_gap_ms %ld\n",
            g_stats.framesStarted.load(), g_stats.framesSent.load(), g_stats.framesSkipped.load(),
            g_stats.videoUrbs.load(), g_stats.audioUrbs.load(), g_stats.unlinks.load(), g_stats.unlinksAhead.load(),
            g_stats.soundGaps.load(), g_stats.soundGapMs.load());
    fclose(f);
  }
}

void Serve(int client) {
  uint8_t op[8];
  if (!ReadAll(client, op, sizeof op)) {
    close(client);
    return;
  }
  uint16_t code = op[2] << 8 | op[3];
  Bytes r = {0x01, 0x11};
  if (code == 0x8005) {  // OP_REQ_DEVLIST
    PutBe16(r, 0x0005);
    PutBe32(r, 0);
    PutBe32(r, 1);
    Bytes d = DeviceRecord();
    r.insert(r.end(), d.begin(), d.end());
    const uint8_t ifs[4][3] = {{0x0e, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0x0e, 2, 0}};
    for (auto& i : ifs) r.insert(r.end(), {i[0], i[1], i[2], 0});
    WriteAll(client, r.data(), r.size());
    close(client);
  } else if (code == 0x8003) {  // OP_REQ_IMPORT
    char busid[33] = {};
    if (!ReadAll(client, busid, 32)) {
      close(client);
      return;
    }
    PutBe16(r, 0x0003);
    bool ours = g_opt.busid == busid;
    PutBe32(r, ours ? 0 : 1);
    if (ours) {
      Bytes d = DeviceRecord();
      r.insert(r.end(), d.begin(), d.end());
    }
    WriteAll(client, r.data(), r.size());
    if (!ours) {
      close(client);
      return;
    }
    Say("imported as %s", busid);
    Connection c(client);
    c.Run();
    WriteStats();
    bool again;
    {
      std::lock_guard<std::mutex> lock(g_dev.m);
      again = g_dev.reenumerate;
    }
    if (again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1800));
      SpawnReattach();
    }
  } else {
    close(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_epoch = Clock::now();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") g_opt.port = std::atoi(v.c_str());
    else if (k == "--busid") g_opt.busid = v;
    else if (k == "--vid") g_opt.vid = std::strtoul(v.c_str(), nullptr, 16);
    else if (k == "--pid") g_opt.pid = std::strtoul(v.c_str(), nullptr, 16);
    else if (k == "--product") g_opt.product = v;
    else if (k == "--log") g_opt.log = v;
    else if (k == "--stats") g_opt.stats = v;
    else if (k == "--reattach") g_opt.reattach = v;
    else {
      fprintf(stderr, "labcam: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  MakePictures();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The lab's machine has no network set-up at all: the loopback the camera is served on may still
  // be down.
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(s, SIOCGIFFLAGS, &lo) == 0 && !(lo.ifr_flags & IFF_UP)) {
    lo.ifr_flags |= IFF_UP;
    if (ioctl(s, SIOCSIFFLAGS, &lo) != 0) perror("labcam: bringing the loopback up");
  }
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(g_opt.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
    perror("labcam: listen");
    return 1;
  }
  Say("ready on 127.0.0.1:%d, %04x:%04x \"%s\" as bus id %s", g_opt.port, g_opt.vid, g_opt.pid,
      g_opt.product.c_str(), g_opt.busid.c_str());
  for (;;) {
    int c = accept(s, nullptr, nullptr);
    if (c < 0) continue;
    Serve(c);
    WriteStats();
  }
}

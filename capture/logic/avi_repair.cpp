/*
 * Judges whether an AVI file was finished and, when it was not, rebuilds it from the chunks that
 * can still be read. Judge compares the sizes and indexes found by ReadHeader with the real length
 * of the file. RepairAvi uses the same parse, collects the data chunks with ScanMovi and writes a
 * new file through Writer, with counted lengths and fresh indexes. The old file is only read; the
 * new one grows under a temporary name and is renamed over it last, provided the old one has not
 * changed meanwhile. RepairUnfinishedRecordings does this for the clips of a folder.
 */
#include "capture/logic/avi_repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/unique_fd.h"

namespace tarsel {
namespace {

// Header lists larger than this are not believed (the muxer's is about 1.4 KB).
constexpr uint64_t kMaxHeaderBytes = 16u << 20;
constexpr int kMaxStreams = 100;  // stream numbers are two decimal digits in chunk ids
constexpr uint32_t kIndexKeyFrame = 0x10;
constexpr uint32_t kAvihHasIndex = 0x10;
constexpr uint32_t kAvihInterleaved = 0x100;

uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xff);
}
void Append32(std::string& s, uint32_t v) {
  s.append(4, '\0');
  Put32(s, s.size() - 4, v);
}
void Append16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char(v >> 8));
}
void Append64(std::string& s, uint64_t v) {
  Append32(s, uint32_t(v));
  Append32(s, uint32_t(v >> 32));
}
// RIFF chunks start at even offsets, and the pad byte is not part of the stored size: 5 becomes 6,
// 6 stays 6.
uint64_t Padded(uint64_t size) { return size + (size & 1); }
bool Is(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// True only when all `n` bytes arrived. Reaching the end of the file counts as failure, which is
// how a header cut off by a killed recorder is noticed. The position is passed along with each
// read, so the descriptor's own offset plays no part.
bool ReadAt(int fd, uint64_t pos, void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, off_t(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    pos += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

bool WriteAt(int fd, uint64_t pos, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, off_t(pos));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    pos += uint64_t(put);
    n -= size_t(put);
  }
  return true;
}

struct ChunkHeader {
  unsigned char id[4];
  uint32_t size;
};
std::optional<ChunkHeader> HeaderAt(int fd, uint64_t pos) {
  unsigned char b[8];
  if (!ReadAt(fd, pos, b, 8)) return std::nullopt;
  ChunkHeader h;
  std::memcpy(h.id, b, 4);
  h.size = Le32(b + 4);
  return h;
}

// A four-character code as writers make them: printable ASCII.
bool PlausibleId(const unsigned char* id) {
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] > 0x7e) return false;
  return true;
}

struct Stream {
  std::string strh, strf;             // chunk payloads
  std::vector<std::string> others;    // further strl sub-chunks, whole (header included)
  bool video = false, audio = false;
};

// What the header part of the file says.
struct Header {
  std::string avih;
  std::vector<Stream> streams;
  std::vector<std::string> hdrlOthers;  // whole chunks of hdrl other than avih, strl, odml, JUNK
  bool hadOdml = false;
  bool hadSuperIndex = false;
  std::vector<std::string> topOthers;   // whole top-level chunks between hdrl and movi (not JUNK)
  uint64_t riffEnd = 0;                 // as declared
  uint64_t moviList = 0;                // position of the movi LIST header
  uint64_t moviDeclaredEnd = 0;
};

// Splits a list payload into whole sub-chunks; false when one does not fit.
bool ForEachSub(const std::string& payload, size_t from,
                const std::function<bool(const unsigned char*, const std::string&, const std::string&)>& f) {
  size_t at = from;
  while (at + 8 <= payload.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data() + at);
    const uint64_t size = Le32(p + 4);
    // The pad byte is left out of this check, so an odd-sized last sub-chunk is accepted without
    // one. The sum is 64 bits wide and cannot wrap, whatever size the file claims.
    if (at + 8 + size > payload.size()) return false;
    const std::string body = payload.substr(at + 8, size_t(size));
    const std::string whole = payload.substr(at, size_t(8 + size));
    if (!f(p, body, whole)) return false;
    at += size_t(8 + Padded(size));
  }
  return true;
}

bool ParseStrl(const std::string& strl, Stream& s) {
  bool ok = ForEachSub(strl, 4, [&](const unsigned char* id, const std::string& body, const std::string& whole) {
    if (Is(id, "strh")) {
      // RepairAvi later writes at offsets 32 and 36 of this payload and reads four bytes at 44, so
      // a header below 48 bytes must not get through.
      if (body.size() < 48) return false;
      s.strh = body;
      s.video = body.compare(0, 4, "vids") == 0;
      s.audio = body.compare(0, 4, "auds") == 0;
    } else if (Is(id, "strf")) {
      s.strf = body;
    } else if (!Is(id, "indx") && !Is(id, "JUNK")) {
      s.others.push_back(whole);
    }
    return true;
  });
  return ok && !s.strh.empty() && !s.strf.empty();
}

// Reads the header part: hdrl and whatever lies between it and the movi list. nullopt: not an AVI
// or no usable header. `isAvi` tells the two apart.
std::optional<Header> ReadHeader(int fd, uint64_t fileSize, bool& isAvi) {
  isAvi = false;
  unsigned char top[12];
  if (fileSize < 12 || !ReadAt(fd, 0, top, 12) || !Is(top, "RIFF") || !Is(top + 8, "AVI ")) return std::nullopt;
  isAvi = true;
  Header h;
  // The stored size starts counting after the 8 bytes of id and size, so the segment ends at 8
  // plus that size. Nothing is checked against the real length here; Judge does that.
  h.riffEnd = 8 + uint64_t(Le32(top + 4));
  bool haveHdrl = false;
  uint64_t topBytes = 0;
  uint64_t pos = 12;
  while (true) {
    const auto c = HeaderAt(fd, pos);
    if (!c || !PlausibleId(c->id)) return std::nullopt;
    unsigned char form[4] = {0, 0, 0, 0};
    const bool list = Is(c->id, "LIST");
    if (list && (c->size < 4 || !ReadAt(fd, pos + 8, form, 4))) return std::nullopt;
    if (list && Is(form, "movi")) {
      if (!haveHdrl) return std::nullopt;
      h.moviList = pos;
      h.moviDeclaredEnd = pos + 8 + uint64_t(c->size);
      return h;
    }
    const uint64_t end = pos + 8 + Padded(c->size);
    // Applies only to chunks before movi, since the movi list has returned above. A size beyond
    // the file or the limit is refused before any memory is reserved for it.
    if (pos + 8 + uint64_t(c->size) > fileSize || c->size > kMaxHeaderBytes) return std::nullopt;
    // Only lists between the header and movi are kept (an INFO list, say), within a total bound.
    if (!Is(c->id, "JUNK") && (list || !haveHdrl)) {
      topBytes += uint64_t(c->size);
      if (topBytes > kMaxHeaderBytes) return std::nullopt;
      // Read without the pad byte, so whoever writes such a chunk out again has to add it when the
      // length is odd.
      std::string whole(size_t(8 + c->size), '\0');
      if (!ReadAt(fd, pos, whole.data(), whole.size())) return std::nullopt;
      if (list && Is(form, "hdrl") && !haveHdrl) {
        const std::string payload = whole.substr(8);
        bool ok = ForEachSub(payload, 4, [&](const unsigned char* id, const std::string& body, const std::string& sub) {
          if (Is(id, "avih")) {
            // RepairAvi patches fields of this payload up to offset 31, so a short one is refused
            // here.
            if (body.size() < 56) return false;
            h.avih = body;
          } else if (Is(id, "LIST") && body.size() >= 4 && body.compare(0, 4, "strl") == 0) {
            if (h.streams.size() >= size_t(kMaxStreams)) return false;
            Stream s;
            if (!ParseStrl(body, s)) return false;
            // ParseStrl drops the index itself because its positions would not fit a rewritten
            // file. That there was one is remembered here, as Judge accepts it in place of an
            // idx1.
            if (body.find("indx") != std::string::npos) h.hadSuperIndex = true;
            h.streams.push_back(std::move(s));
          } else if (Is(id, "LIST") && body.size() >= 4 && body.compare(0, 4, "odml") == 0) {
            h.hadOdml = true;
          } else if (!Is(id, "JUNK")) {
            h.hdrlOthers.push_back(sub);
          }
          return true;
        });
        if (!ok || h.avih.empty() || h.streams.empty()) return std::nullopt;
        haveHdrl = true;
      } else if (haveHdrl) {
        h.topOthers.push_back(std::move(whole));
      }
    }
    pos = end;
  }
}

struct Chunk {
  uint64_t pos;  // of its header in the old file
  uint32_t size;
  unsigned char id[4];
  int stream;
};

// A data chunk of one of the streams: two digits and a known kind.
int DataStream(const unsigned char* id, size_t streams) {
  // Yields the stream number or -1. With two streams "01wb" gives 1, while "02wb" is refused
  // because no such stream was declared; callers may therefore use the result as an index into the
  // streams.
  if (id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9') return -1;
  const int n = (id[0] - '0') * 10 + (id[1] - '0');
  if (size_t(n) >= streams) return -1;
  const bool kind = (id[2] == 'd' && (id[3] == 'b' || id[3] == 'c')) || (id[2] == 'w' && id[3] == 'b') ||
                    (id[2] == 'p' && id[3] == 'c');
  return kind ? n : -1;
}

// Walks the movi data chunk by chunk up to the end of the file, ignoring every declared list or
// segment size (those are what an unfinished file gets wrong). Index chunks and the headers of
// further segments are stepped over; the walk ends at the first chunk that is cut off, too large to
// be believed, or not a chunk at all. Every step advances, so no input makes it loop.
std::vector<Chunk> ScanMovi(int fd, uint64_t from, uint64_t fileSize, size_t streams, uint64_t maxChunk,
                            uint64_t& validEnd) {
  std::vector<Chunk> chunks;
  uint64_t pos = from;
  validEnd = from;
  while (pos + 8 <= fileSize) {
    const auto c = HeaderAt(fd, pos);
    if (!c) break;
    if (Is(c->id, "RIFF") || Is(c->id, "LIST")) {
      // Only the lists that hold movi data are entered: "RIFF AVIX", "LIST movi", "LIST rec ".
      unsigned char form[4];
      if (pos + 12 > fileSize || !ReadAt(fd, pos + 8, form, 4)) break;
      const bool enter = Is(c->id, "RIFF") ? Is(form, "AVIX") : (Is(form, "movi") || Is(form, "rec "));
      if (!enter) {
        // Any other list (an INFO list at the end, say) is skipped whole when it fits.
        if (!PlausibleId(form) || pos + 8 + uint64_t(c->size) > fileSize) break;
        pos += 8 + Padded(c->size);
        continue;
      }
      // Only the 12 bytes of id, size and form are stepped over, so the walk goes on inside the
      // list and its declared size is never needed.
      pos += 12;
      continue;
    }
    const int stream = DataStream(c->id, streams);
    const uint64_t end = pos + 8 + uint64_t(c->size);
    if (stream < 0) {
      // Index chunks and padding: skipped when whole; anything else ends the data.
      const bool skippable = Is(c->id, "idx1") || Is(c->id, "JUNK") || (c->id[0] == 'i' && c->id[1] == 'x');
      if (!skippable || end > fileSize) break;
      pos += 8 + Padded(c->size);
      continue;
    }
    if (end > fileSize || c->size > maxChunk) break;
    Chunk k{pos, c->size, {}, stream};
    std::memcpy(k.id, c->id, 4);
    chunks.push_back(k);
    // The pad byte of the last chunk may be missing when the file ends right after its data; the
    // minimum keeps the position inside the file.
    pos = std::min(fileSize, end + (c->size & 1));
    // Moves only after a data chunk, so indexes, padding or lists behind the last one count as
    // part of the dropped tail in the report.
    validEnd = pos;
  }
  return chunks;
}

struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
};
FileId IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }
// Device and inode tell whether it is still the same file, size and modification time whether it
// was written to. The nanoseconds matter for a write within the same second.
bool Same(const FileId& a, const FileId& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The judgement on an open file.
AviState Judge(int fd, uint64_t fileSize) {
  bool isAvi = false;
  const auto h = ReadHeader(fd, fileSize, isAvi);
  if (!isAvi) return AviState::NotAvi;
  if (!h) return AviState::Unfinished;
  // Sizes that reach past the file, or a movi list that reaches past its segment, mean the end was
  // never written or was cut off.
  if (h->riffEnd > fileSize || h->moviDeclaredEnd > h->riffEnd) return AviState::Unfinished;
  // An index: idx1 after movi inside the first segment, or an OpenDML super index in the header.
  bool idx1 = false;
  for (uint64_t pos = h->moviDeclaredEnd + (h->moviDeclaredEnd & 1); pos + 8 <= h->riffEnd;) {
    const auto c = HeaderAt(fd, pos);
    if (!c) break;
    if (Is(c->id, "idx1")) {
      idx1 = true;
      break;
    }
    pos += 8 + Padded(c->size);
  }
  // An empty movi list has size 4, its form only, and so ends at moviList + 8 + 4, which is
  // moviList + 12. Such a clip needs no index. A killed recording may declare the same while its
  // frames follow; those lie behind the declared end of the segment and are caught by the loop
  // below.
  const bool hasData = h->moviDeclaredEnd > h->moviList + 12;
  if (!idx1 && !h->hadSuperIndex && hasData) return AviState::Unfinished;
  // Further segments must fit; what follows the last one must not look like more chunks.
  uint64_t pos = h->riffEnd + (h->riffEnd & 1);
  while (pos + 8 <= fileSize) {
    const auto c = HeaderAt(fd, pos);
    if (!c) break;
    unsigned char form[4] = {0, 0, 0, 0};
    if (Is(c->id, "RIFF") && pos + 12 <= fileSize && ReadAt(fd, pos + 8, form, 4) && Is(form, "AVIX")) {
      if (pos + 8 + uint64_t(c->size) > fileSize || c->size < 4) return AviState::Unfinished;
      pos += 8 + Padded(c->size);
      continue;
    }
    // Trailing zeros (a writer's padding) are harmless; a chunk header is data the header left out.
    if (PlausibleId(c->id)) return AviState::Unfinished;
    break;
  }
  return AviState::Finished;
}

bool IsRawOrIntra(const Stream& s) {
  // Video whose every frame stands alone: uncompressed, packed YUV or motion JPEG.
  if (s.strf.size() < 20) return true;
  const auto* f = reinterpret_cast<const unsigned char*>(s.strf.data());
  const uint32_t compression = Le32(f + 16);
  if (compression == 0 || compression == 3) return true;
  char cc[5] = {char(f[16]), char(f[17]), char(f[18]), char(f[19]), 0};
  // Writers differ in the case of these codes, so "mjpg" has to match "MJPG".
  for (char& c : cc) c = char(std::toupper(static_cast<unsigned char>(c)));
  static const char* const intra[] = {"MJPG", "I420", "IYUV", "YV12", "YUY2", "YUYV", "UYVY", "NV12",
                                      "RGB ", "DIB ", "JPEG", "Y800", "GREY"};
  for (const char* i : intra)
    if (std::memcmp(cc, i, 4) == 0) return true;
  return false;
}

// Writes front to back while keeping its own position. After the first failed write all later ones
// are skipped, though the position still advances, so callers can write a whole group and ask ok()
// afterwards. The patch methods go back to earlier bytes without moving the position.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  uint64_t pos() const { return pos_; }
  bool ok() const { return ok_; }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Put(const void* p, size_t n) {
    if (ok_ && n > 0) ok_ = WriteAt(fd_, pos_, p, n);
    pos_ += n;
  }
  void Patch32(uint64_t at, uint32_t v) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    if (ok_) ok_ = WriteAt(fd_, at, b, 4);
  }
  void PatchBytes(uint64_t at, const std::string& s) {
    if (ok_) ok_ = WriteAt(fd_, at, s.data(), s.size());
  }
  // Opens a chunk or list header with a size to be patched; returns where the size goes.
  uint64_t Open(const char* id, const char* form = nullptr) {
    Put(id, 4);
    const uint64_t at = pos_;
    Put("\0\0\0\0", 4);
    if (form) Put(form, 4);
    return at;
  }
  void Close(uint64_t sizeAt) {
    // Counts from just behind the size field, so the form is included: a "movi" list with 10 bytes
    // of content gets 14. The pad byte follows after the size is taken and therefore counts only
    // in the enclosing list, which is why inner lists must be closed before outer ones.
    const uint64_t size = pos_ - (sizeAt + 4);
    Patch32(sizeAt, uint32_t(size));
    if (size & 1) Put("\0", 1);
  }

 private:
  int fd_;
  uint64_t pos_ = 0;
  bool ok_ = true;
};

// Returns a complete chunk with its pad byte, while the stored size leaves the pad out: a body of
// 3 bytes gives size 3 and 12 bytes in all.
std::string Chunk2(const char* id, const std::string& body) {
  std::string s(id, 4);
  Append32(s, uint32_t(body.size()));
  s += body;
  if (body.size() & 1) s.push_back('\0');
  return s;
}

// Stream 7 with "wb" gives "07wb". Two digits are enough because ReadHeader accepts no more than
// kMaxStreams streams.
std::string StreamTag(int stream, const char* suffix) {
  std::string t(4, '0');
  t[0] = char('0' + stream / 10);
  t[1] = char('0' + stream % 10);
  t[2] = suffix[0];
  t[3] = suffix[1];
  return t;
}

}  // namespace

// "/album/a.avi" becomes "/album/.a.avi.repairing". Staying in the same folder lets the final
// rename replace the clip in one step, and the leading dot keeps the name out of
// RepairUnfinishedRecordings.
std::string RepairTempPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + name + ".repairing";
}

AviState JudgeAvi(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return AviState::NotAvi;
  return Judge(fd.get(), uint64_t(st.st_size));
}

bool AviHoldsVideoFrame(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t fileSize = uint64_t(st.st_size);
  bool isAvi = false;
  const auto h = ReadHeader(fd.get(), fileSize, isAvi);
  if (!h) return false;
  uint64_t validEnd = 0;
  const std::vector<Chunk> chunks = ScanMovi(fd.get(), h->moviList + 12, fileSize, h->streams.size(), 0x7fffffffu, validEnd);
  return std::any_of(chunks.begin(), chunks.end(), [&](const Chunk& c) {
    // A palette change belongs to a video stream but shows no picture, so it does not count as a
    // frame.
    return c.id[2] != 'p' && h->streams[size_t(c.stream)].video;
  });
}

// Works in two passes. The first only notes where the readable chunks are, from which segments,
// counts and header fields follow; the second copies the data and builds the indexes from the new
// positions. Up to the rename, each failure leaves the file at `path` as it was.
RepairReport RepairAvi(const std::string& path, const RepairOptions& options) {
  RepairReport report;
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return report;
  const FileId before = IdOf(st);
  const uint64_t fileSize = uint64_t(st.st_size);
  if (Judge(in.get(), fileSize) != AviState::Unfinished) return report;

  // From here on a plain return means that the repair failed; cancelling and a changed file set
  // their own result before leaving.
  report.result = RepairResult::CannotRepair;
  bool isAvi = false;
  const auto header = ReadHeader(in.get(), fileSize, isAvi);
  if (!header) return report;
  const Header& h = *header;
  const size_t nStreams = h.streams.size();
  const uint64_t limit = std::max<uint64_t>(options.segmentLimit, 4096);
  uint64_t validEnd = 0;
  // A chunk larger than the segment limit ends the walk, so each chunk that is kept fits into a
  // segment by its data size.
  const std::vector<Chunk> chunks = ScanMovi(in.get(), h.moviList + 12, fileSize, nStreams,
                                             std::min<uint64_t>(limit, 0x7fffffffu), validEnd);
  if (chunks.empty()) return report;
  report.droppedTailBytes = fileSize - validEnd;

  // Segments: consecutive chunks while the movi payload (with its index entries) stays in the limit.
  std::vector<size_t> segStart{0};
  uint64_t used = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // The chunk header takes 8 bytes, and the 24 are its index entries, 16 in idx1 and 8 in the
    // standard index. A chunk of 101 bytes thus costs 8 + 102 + 24 = 134. With a limit of 4096 and
    // chunks costing 2000 each, two share a segment and the third opens the next.
    const uint64_t cost = 8 + Padded(chunks[i].size) + 24;
    if (used > 0 && used + cost > limit) {
      segStart.push_back(i);
      used = 0;
    }
    used += cost;
  }
  const size_t nSeg = segStart.size();
  // The closing entry makes segment `i` run from segStart[i] up to segStart[i + 1] for the last
  // one too, and guarantees that segStart[1] exists when the first segment's frames are counted.
  segStart.push_back(chunks.size());
  const bool odml = nSeg > 1;
  report.segments = int(nSeg);

  int firstVideo = -1;
  for (size_t s = 0; s < nStreams; ++s)
    if (h.streams[s].video) {
      firstVideo = int(s);
      break;
    }
  std::vector<uint64_t> count(nStreams, 0), bytes(nStreams, 0), largest(nStreams, 0);
  uint64_t videoInFirst = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    if (c.id[2] == 'p') continue;  // palette changes are not samples
    ++count[size_t(c.stream)];
    bytes[size_t(c.stream)] += c.size;
    largest[size_t(c.stream)] = std::max<uint64_t>(largest[size_t(c.stream)], c.size);
    if (c.stream == firstVideo && i < segStart[1]) ++videoInFirst;
  }
  report.chunksPerStream = count;
  report.videoFrames = firstVideo >= 0 ? count[size_t(firstVideo)] : 0;

  // The new header: the old one with true counts, its reserved padding and stale indexes left out.
  std::string avih = h.avih;
  {
    auto* a = reinterpret_cast<unsigned char*>(avih.data());
    uint32_t flags = Le32(a + 12) | kAvihHasIndex;
    bool anyAudio = false;
    for (const Stream& s : h.streams) anyAudio = anyAudio || s.audio;
    if (anyAudio && firstVideo >= 0) flags |= kAvihInterleaved;
    Put32(avih, 12, flags);
    // The main header counts the frames of the first segment only; the total over all segments
    // goes into dmlh further down.
    Put32(avih, 16, uint32_t(videoInFirst));
    Put32(avih, 24, uint32_t(nStreams));
    uint64_t biggest = 0;
    for (uint64_t l : largest) biggest = std::max(biggest, l);
    Put32(avih, 28, uint32_t(std::min<uint64_t>(biggest + 8, 0xffffffffu)));
  }
  std::vector<uint64_t> superIndexAt(nStreams, 0);  // where each stream's super index entries go

  const std::string tempPath = RepairTempPath(path);
  ::unlink(tempPath.c_str());
  // A leftover of an earlier attempt has just been unlinked. O_EXCL makes the open fail if the
  // name has reappeared, so two repairs cannot write into the same file. The mode follows the old
  // clip, less what the umask takes away.
  UniqueFd out(::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return report;
  // The way out for failures once the temporary file exists: it closes and removes that file. The
  // report is returned as it stands, so a special result has to be set before the call.
  auto fail = [&] {
    out.Reset();
    ::unlink(tempPath.c_str());
    return report;
  };

  Writer w(out.get());
  const uint64_t riff0 = w.Open("RIFF", "AVI ");
  const uint64_t hdrl = w.Open("LIST", "hdrl");
  w.Put(Chunk2("avih", avih));
  for (size_t s = 0; s < nStreams; ++s) {
    const Stream& st0 = h.streams[s];
    std::string strh = st0.strh;
    const auto* sh = reinterpret_cast<const unsigned char*>(strh.data());
    uint64_t length = count[s];
    if (st0.audio) {
      const uint32_t sampleSize = Le32(sh + 44);
      // Sound is measured in sample blocks rather than chunks: 17640 bytes at 4 bytes a block give
      // 4410. With a sample size of 0 the number of chunks stands, and there is no division by
      // zero.
      if (sampleSize > 0) length = bytes[s] / sampleSize;
    }
    Put32(strh, 32, uint32_t(std::min<uint64_t>(length, 0xffffffffu)));
    Put32(strh, 36, uint32_t(std::min<uint64_t>(largest[s], 0xffffffffu)));
    const uint64_t strl = w.Open("LIST", "strl");
    w.Put(Chunk2("strh", strh));
    w.Put(Chunk2("strf", st0.strf));
    for (const std::string& o : st0.others) {
      w.Put(o);
      // These chunks were kept without their pad byte; it is put back so that the next chunk
      // starts at an even offset.
      if (o.size() & 1) w.Put("\0", 1);
    }
    if (odml) {
      // Super index: entries filled in once the standard indexes are written.
      std::string indx;
      Append16(indx, 4);
      indx.push_back('\0');  // sub-type
      indx.push_back('\0');  // AVI_INDEX_OF_INDEXES
      Append32(indx, uint32_t(nSeg));
      indx += StreamTag(int(s), st0.audio ? "wb" : "dc");
      const char* data = nullptr;
      for (const Chunk& c : chunks)
        if (c.stream == int(s) && c.id[2] != 'p') {
          data = reinterpret_cast<const char*>(c.id);
          break;
        }
      // The tag sits at offset 8, after 2 + 1 + 1 + 4 bytes. It takes over the id the stream's
      // chunks really carry, "00db" for instance, and the guess made above remains only for a
      // stream without data.
      if (data) indx.replace(8, 4, data, 4);
      Append32(indx, 0);
      Append32(indx, 0);
      Append32(indx, 0);
      // At this point `indx` holds 24 bytes, so the entries begin 32 bytes after the start of the
      // chunk. The room reserved next, 16 bytes per segment, must match exactly what superEntries
      // collects, because the patch at the end overwrites it in place.
      superIndexAt[s] = w.pos() + 8 + indx.size();
      indx.append(size_t(16 * nSeg), '\0');
      w.Put(Chunk2("indx", indx));
    }
    w.Close(strl);
  }
  if (h.hadOdml || odml) {
    const uint64_t odmlList = w.Open("LIST", "odml");
    std::string dmlh;
    Append32(dmlh, uint32_t(report.videoFrames));
    dmlh.append(244, '\0');
    w.Put(Chunk2("dmlh", dmlh));
    w.Close(odmlList);
  }
  for (const std::string& o : h.hdrlOthers) {
    w.Put(o);
    if (o.size() & 1) w.Put("\0", 1);
  }
  w.Close(hdrl);
  for (const std::string& o : h.topOthers) {
    w.Put(o);
    if (o.size() & 1) w.Put("\0", 1);
  }

  uint64_t biggestChunk = 1;
  for (const Chunk& c : chunks) biggestChunk = std::max<uint64_t>(biggestChunk, c.size);
  // At most 1 MiB is held at a time; larger chunks are copied in pieces.
  std::vector<char> buffer(size_t(std::min<uint64_t>(biggestChunk, 1 << 20)));
  std::vector<bool> seenVideo(nStreams, false);
  std::vector<std::string> superEntries(nStreams);
  uint64_t riffAt = riff0;
  for (size_t seg = 0; seg < nSeg; ++seg) {
    if (seg > 0) riffAt = w.Open("RIFF", "AVIX");
    const uint64_t movi = w.Open("LIST", "movi");
    // Position of the letters "movi", four bytes after the size field. The offsets in both kinds
    // of index are counted from here.
    const uint64_t moviFourcc = movi + 4;
    struct Entry {
      const unsigned char* id;
      uint64_t pos;  // of the chunk header in the new file
      uint32_t size;
      int stream;
      bool key;
    };
    std::vector<Entry> entries;
    entries.reserve(segStart[seg + 1] - segStart[seg]);
    for (size_t i = segStart[seg]; i < segStart[seg + 1]; ++i) {
      const Chunk& c = chunks[i];
      const Stream& s = h.streams[size_t(c.stream)];
      // Frames of an unknown inter-frame codec: only the first is known to stand alone.
      const bool key = !s.video || IsRawOrIntra(s) || !seenVideo[size_t(c.stream)];
      seenVideo[size_t(c.stream)] = true;
      // The position is taken before the chunk header is written, so it points at the header. The
      // id is a pointer into `chunks`, which must not change while the entries are in use.
      entries.push_back(Entry{c.id, w.pos(), c.size, c.stream, key});
      w.Put(c.id, 4);
      unsigned char sz[4] = {uint8_t(c.size), uint8_t(c.size >> 8), uint8_t(c.size >> 16), uint8_t(c.size >> 24)};
      w.Put(sz, 4);
      if (options.cancel && options.cancel->load()) {
        report.result = RepairResult::Cancelled;
        return fail();
      }
      for (uint64_t done = 0; done < c.size && w.ok();) {
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), c.size - done));
        // Fails when the old file has become shorter since the scan; the repair is then given up
        // rather than filled with made-up data.
        if (!ReadAt(in.get(), c.pos + 8 + done, buffer.data(), n)) return fail();
        w.Put(buffer.data(), n);
        done += n;
        if (options.cancel && options.cancel->load()) {
          report.result = RepairResult::Cancelled;
          return fail();
        }
      }
      if (c.size & 1) w.Put("\0", 1);
      if (!w.ok()) return fail();
    }
    if (odml) {
      // One standard index per stream at the end of the segment's movi data.
      for (size_t s = 0; s < nStreams; ++s) {
        std::string ix;
        uint32_t n = 0;
        uint64_t samples = 0;
        const uint32_t sampleSize = Le32(reinterpret_cast<const unsigned char*>(h.streams[s].strh.data()) + 44);
        std::string tag = StreamTag(int(s), h.streams[s].audio ? "wb" : "dc");
        for (const Entry& e : entries)
          if (e.stream == int(s) && e.id[2] != 'p') {
            tag.assign(reinterpret_cast<const char*>(e.id), 4);
            ++n;
            samples += (h.streams[s].audio && sampleSize > 0) ? e.size / sampleSize : 1;
          }
        Append16(ix, 2);
        ix.push_back('\0');
        ix.push_back('\1');  // AVI_INDEX_OF_CHUNKS
        Append32(ix, n);
        ix += tag;
        Append64(ix, moviFourcc);
        Append32(ix, 0);
        for (const Entry& e : entries)
          if (e.stream == int(s) && e.id[2] != 'p') {
            // The standard index points at the data, past the 8-byte chunk header. The first chunk
            // lies 4 bytes after the base, so its offset here is 12, whereas idx1 below points at
            // the header and stores 4.
            Append32(ix, uint32_t(e.pos + 8 - moviFourcc));
            // The top bit marks a frame that does not stand alone. It is free for this because the
            // scan accepts no chunk above 0x7fffffff bytes.
            Append32(ix, e.size | (e.key ? 0u : 0x80000000u));
          }
        const uint64_t ixPos = w.pos();
        const std::string ixId = "ix" + StreamTag(int(s), "db").substr(0, 2);
        w.Put(Chunk2(ixId.c_str(), ix));
        std::string se;
        Append64(se, ixPos);
        // The super index wants the size of the whole index chunk, so its 8-byte header is added.
        // Each segment adds one entry of 8 + 4 + 4 = 16 bytes per stream, even when the stream has
        // no data in it.
        Append32(se, uint32_t(8 + ix.size()));
        Append32(se, uint32_t(std::min<uint64_t>(samples, 0xffffffffu)));
        superEntries[s] += se;
      }
    }
    w.Close(movi);
    // Only the first segment gets an idx1, placed behind its closed movi list but still inside the
    // RIFF. Later segments rely on the standard indexes alone.
    if (seg == 0) {
      std::string idx1;
      idx1.reserve(entries.size() * 16);
      for (const Entry& e : entries) {
        idx1.append(reinterpret_cast<const char*>(e.id), 4);
        Append32(idx1, e.id[2] == 'p' ? 0x100u : (e.key ? kIndexKeyFrame : 0u));
        Append32(idx1, uint32_t(e.pos - moviFourcc));
        Append32(idx1, e.size);
      }
      w.Put(Chunk2("idx1", idx1));
    }
    w.Close(riffAt);
    if (!w.ok()) return fail();
  }
  if (odml)
    for (size_t s = 0; s < nStreams; ++s) w.PatchBytes(superIndexAt[s], superEntries[s]);
  // The data has to reach the disk before the rename, or a power failure could leave the clip's
  // name on an incomplete file.
  if (!w.ok() || (options.sync && ::fsync(out.get()) != 0)) return fail();

  // Replace only the file that was read: the same inode, size and time as when the repair began.
  struct stat now {};
  // Asks by path and not through the open descriptor, which would still show the old file after
  // another one had taken its name. A recorder that has appended in the meantime shows up by size
  // or time.
  if (::stat(path.c_str(), &now) != 0 || !Same(IdOf(now), before)) {
    report.result = RepairResult::Changed;
    return fail();
  }
  if (::rename(tempPath.c_str(), path.c_str()) != 0) return fail();
  out.Reset();
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  if (options.sync) {
    // Syncing the folder makes the rename itself last through a crash. A failure here is ignored,
    // as the repaired file is already in place.
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
  }
  report.result = RepairResult::Repaired;
  return report;
}

// All names are gathered and sorted before the first repair, so the files that come and go during
// repairs cannot disturb the listing and the outcome has a stable order. Clips that needed
// nothing, changed meanwhile or were cancelled appear in neither list.
AlbumRepairOutcome RepairUnfinishedRecordings(const std::string& folder, const RepairOptions& options) {
  AlbumRepairOutcome outcome;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() < 4 || name[0] == '.') continue;
      std::string ext = name.substr(name.size() - 4);
      for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (ext == ".avi") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    if (options.cancel && options.cancel->load()) break;
    const std::string path = base + name;
    struct stat st {};
    // lstat does not follow a symbolic link, so links are passed over; repairing one would replace
    // the link itself with a file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A clip still being recorded looks just like an unfinished one, so the caller can name the
    // paths to leave alone.
    if (options.inUse && options.inUse(path)) continue;
    switch (RepairAvi(path, options).result) {
      case RepairResult::Repaired: outcome.repaired.push_back(name); break;
      case RepairResult::CannotRepair: outcome.unrepairable.push_back(name); break;
      case RepairResult::NotNeeded:
      case RepairResult::Changed:
      case RepairResult::Cancelled: break;
    }
  }
  return outcome;
}

}  // namespace tarsel

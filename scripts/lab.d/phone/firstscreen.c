/* The lab's first-screen clock, the same for every program timed (built on the host by
 * scripts/lab.d/scenarios/mtp.host.sh, run in the guest):
 *
 *   firstscreen SCREEN.xwd START_MS QUIET_MS TIMEOUT_MS [X Y W H]
 *
 * Watches the screen Xvfb keeps in SCREEN.xwd (-fbdir), in the rectangle given (the whole screen
 * without one), from START_MS (milliseconds since 1970, when the program was started) on. Every
 * change of more than a few sampled pixels is kept with its time. Once nothing has changed for
 * QUIET_MS the screen is taken as complete; the first screen's time is when the screen first looked
 * as it does then (within the same few pixels: a text cursor's blink is no change). Prints
 *
 *   first MS changes N
 *
 * or "timeout" (status 1) when the screen never settled within TIMEOUT_MS of START_MS. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kStep = 3, kMaxFrames = 600, kThreshold = 60 };

static uint32_t Be32(const unsigned char* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

static int64_t NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

struct Screen {
  uint32_t width, height, bpl, offset;
};

static int ReadHeader(FILE* f, struct Screen* s) {
  unsigned char h[100];
  if (fseek(f, 0, SEEK_SET) != 0 || fread(h, 1, sizeof h, f) != sizeof h) return 0;
  const uint32_t header = Be32(h), version = Be32(h + 4), format = Be32(h + 8), bits = Be32(h + 44);
  if (version != 7 || format != 2 || bits != 32) return 0;
  s->width = Be32(h + 16);
  s->height = Be32(h + 20);
  s->bpl = Be32(h + 48);
  s->offset = header + Be32(h + 76) * 12;
  return 1;
}

/* The sampled pixels of the rectangle, one 32-bit value each. */
static int Sample(FILE* f, const struct Screen* s, int x, int y, int w, int h, uint32_t* out, unsigned char* row) {
  int n = 0;
  for (int yy = y; yy < y + h; yy += kStep) {
    if (fseek(f, (long)s->offset + (long)yy * s->bpl + (long)x * 4, SEEK_SET) != 0) return -1;
    if (fread(row, 4, (size_t)w, f) != (size_t)w) return -1;
    for (int xx = 0; xx < w; xx += kStep) memcpy(&out[n++], row + xx * 4, 4);
  }
  return n;
}

static int Differing(const uint32_t* a, const uint32_t* b, int n) {
  int d = 0;
  for (int i = 0; i < n; ++i) d += a[i] != b[i];
  return d;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 9) {
    fputs("usage: firstscreen SCREEN.xwd START_MS QUIET_MS TIMEOUT_MS [X Y W H]\n", stderr);
    return 2;
  }
  const int64_t start = atoll(argv[2]), quiet = atoll(argv[3]), timeout = atoll(argv[4]);
  FILE* f = fopen(argv[1], "rb");
  struct Screen s;
  if (!f || !ReadHeader(f, &s)) {
    fprintf(stderr, "firstscreen: %s is not a 32-bit XWD screen\n", argv[1]);
    return 2;
  }
  int x = 0, y = 0, w = (int)s.width, h = (int)s.height;
  if (argc == 9) {
    x = atoi(argv[5]), y = atoi(argv[6]), w = atoi(argv[7]), h = atoi(argv[8]);
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > (int)s.width) w = (int)s.width - x;
    if (y + h > (int)s.height) h = (int)s.height - y;
    if (w <= 0 || h <= 0) return 2;
  }
  const int samples = ((w + kStep - 1) / kStep) * ((h + kStep - 1) / kStep);
  uint32_t** frames = calloc(kMaxFrames, sizeof *frames);
  int64_t* times = calloc(kMaxFrames, sizeof *times);
  unsigned char* row = malloc((size_t)w * 4);
  uint32_t* now = malloc((size_t)samples * 4);
  if (!frames || !times || !row || !now) return 2;
  int kept = 0, changes = 0;
  int64_t lastChange = NowMs();
  for (;;) {
    const int64_t t = NowMs();
    if (t - start > timeout) {
      puts("timeout");
      return 1;
    }
    if (Sample(f, &s, x, y, w, h, now, row) == samples) {
      if (kept == 0 || Differing(now, frames[kept - 1], samples) > kThreshold) {
        ++changes;
        lastChange = t;
        /* The last slot is overwritten once all are used: the end state is what counts. */
        const int slot = kept < kMaxFrames ? kept++ : kMaxFrames - 1;
        if (!frames[slot]) frames[slot] = malloc((size_t)samples * 4);
        if (!frames[slot]) return 2;
        memcpy(frames[slot], now, (size_t)samples * 4);
        times[slot] = t;
      } else if (t - lastChange >= quiet) {
        break;
      }
    }
    usleep(50 * 1000);
  }
  const uint32_t* end = frames[kept - 1];
  int64_t first = times[kept - 1];
  for (int i = 0; i < kept; ++i) {
    if (Differing(frames[i], end, samples) <= kThreshold) {
      first = times[i];
      break;
    }
  }
  printf("first %lld changes %d\n", (long long)(first - start), changes);
  return 0;
}

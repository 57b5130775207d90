/*
 * Answers a small set of V4L2 ioctls from in-memory tables, so code written against V4l2Io can run
 * with no camera. A test fills the control and format tables, then passes requests through Ioctl,
 * which finds the entry by id, fourcc or index and fills the caller's kernel struct. Enumerations
 * end with EINVAL, as the V4L2 interface defines. Accepted sets change the table, are logged and
 * are then passed to a hook, so later reads see the new value.
 */
#pragma once
// A V4L2 device made of tables, behind the ioctl seam: controls with menus, formats with sizes and
// intervals. Every ioctl answers ENODEV once `gone` is set, as an unplugged camera does.

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture/devices/v4l2_io.h"

namespace tarsel::test {

// The value is held as 64 bits whatever the type, and narrowed when a 32-bit field has to carry
// it. The range is only reported: a set outside minimum and maximum is stored as given. For an
// integer menu the menu names must be decimal text, because QUERYMENU parses them into numbers.
struct FakeControl {
  uint32_t id = 0;
  uint32_t type = V4L2_CTRL_TYPE_INTEGER;
  std::string name;
  int64_t minimum = 0, maximum = 0;
  uint64_t step = 1;
  int64_t defaultValue = 0;
  uint32_t flags = 0;
  std::map<uint32_t, std::string> menu;  // index -> name; missing indices are holes
  int64_t value = 0;
  int setError = 0;  // errno answered to a set
};

struct FakeFormat {
  uint32_t fourcc = 0;
  std::string description;
  std::vector<v4l2_frmsizeenum> sizes;        // index and pixel_format filled in by the fake
  std::vector<v4l2_frmivalenum> intervals;    // offered for every size
};

class FakeV4l2 final : public V4l2Io {
 public:
  std::vector<FakeControl> controls;  // in id order
  std::vector<FakeFormat> formats;
  bool gone = false;
  bool extendedQueries = true;  // false: VIDIOC_QUERY_EXT_CTRL is unknown (an old driver)
  bool stuck = false;           // a broken driver: "next control" always answers the first one
  std::vector<std::pair<uint32_t, int64_t>> sets;  // every value set, in order
  std::vector<std::pair<uint32_t, uint32_t>> intervalQueries;  // the sizes intervals were asked for
  // Called after a value was set, so a test can act like a driver whose modes rule other controls.
  std::function<void(FakeV4l2&, uint32_t id, int64_t value)> onSet;

  // The pointer leads into the controls vector, so adding or removing controls invalidates it.
  FakeControl* Find(uint32_t id) {
    for (FakeControl& c : controls)
      if (c.id == id) return &c;
    return nullptr;
  }

  // The result is 0 or the errno value itself, not -1 with errno set.
  int Ioctl(unsigned long request, void* arg) override {
    if (gone) return ENODEV;
    switch (request) {
      case VIDIOC_QUERY_EXT_CTRL: {
        // ENOTTY means the request is unknown, unlike EINVAL for no such control, so a caller can
        // tell when to fall back to VIDIOC_QUERYCTRL.
        if (!extendedQueries) return ENOTTY;
        auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
        const FakeControl* c = Next(q->id);
        if (!c) return EINVAL;
        std::memset(q, 0, sizeof *q);
        q->id = c->id;
        q->type = c->type;
        std::strncpy(q->name, c->name.c_str(), sizeof q->name - 1);
        q->minimum = c->minimum;
        q->maximum = c->maximum;
        q->step = c->step;
        q->default_value = c->defaultValue;
        q->flags = c->flags;
        q->elems = 1;
        return 0;
      }
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        const FakeControl* c = Next(q->id);
        if (!c) return EINVAL;
        std::memset(q, 0, sizeof *q);
        q->id = c->id;
        q->type = c->type;
        std::strncpy(reinterpret_cast<char*>(q->name), c->name.c_str(), sizeof q->name - 1);
        // This older struct has 32-bit fields, so table values must fit in int32 to come through
        // unchanged.
        q->minimum = static_cast<int32_t>(c->minimum);
        q->maximum = static_cast<int32_t>(c->maximum);
        q->step = static_cast<int32_t>(c->step);
        q->default_value = static_cast<int32_t>(c->defaultValue);
        q->flags = c->flags;
        return 0;
      }
      case VIDIOC_QUERYMENU: {
        auto* m = static_cast<v4l2_querymenu*>(arg);
        FakeControl* c = Find(m->id);
        // Holes answer EINVAL here, which also keeps the operator[] below from inserting an empty
        // entry.
        if (!c || !c->menu.count(m->index)) return EINVAL;
        if (c->type == V4L2_CTRL_TYPE_INTEGER_MENU)
          m->value = std::stoll(c->menu[m->index]);
        else
          std::strncpy(reinterpret_cast<char*>(m->name), c->menu[m->index].c_str(), sizeof m->name - 1);
        return 0;
      }
      case VIDIOC_G_EXT_CTRLS:
      case VIDIOC_S_EXT_CTRLS: {
        auto* e = static_cast<v4l2_ext_controls*>(arg);
        for (uint32_t i = 0; i < e->count; ++i) {
          v4l2_ext_control& x = e->controls[i];
          FakeControl* c = Find(x.id);
          if (!c) return EINVAL;
          // value and value64 share a union, so the type decides which one holds the caller's
          // number.
          const int64_t v = c->type == V4L2_CTRL_TYPE_INTEGER64 ? x.value64 : x.value;
          if (request == VIDIOC_G_EXT_CTRLS) {
            if (c->flags & V4L2_CTRL_FLAG_WRITE_ONLY) return EACCES;
            x.value64 = 0;
            if (c->type == V4L2_CTRL_TYPE_INTEGER64) x.value64 = c->value; else x.value = static_cast<int32_t>(c->value);
          } else {
            if (c->flags & V4L2_CTRL_FLAG_READ_ONLY) return EACCES;
            // A refused set returns before the log, the stored value and the hook are touched.
            // Controls earlier in the same call stay set.
            if (c->setError) return c->setError;
            sets.emplace_back(c->id, v);
            c->value = v;
            // The hook runs last and c is not used after it; the next turn looks its control up
            // again, so flags changed here already apply to the rest of the call.
            if (onSet) onSet(*this, c->id, v);
          }
        }
        return 0;
      }
      case VIDIOC_G_CTRL:
      case VIDIOC_S_CTRL: {
        auto* x = static_cast<v4l2_control*>(arg);
        FakeControl* c = Find(x->id);
        if (!c) return EINVAL;
        if (request == VIDIOC_G_CTRL) {
          x->value = static_cast<int32_t>(c->value);
          return 0;
        }
        if (c->setError) return c->setError;
        sets.emplace_back(c->id, x->value);
        c->value = x->value;
        if (onSet) onSet(*this, c->id, x->value);
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= formats.size()) return EINVAL;
        const FakeFormat& f = formats[d->index];
        d->pixelformat = f.fourcc;
        std::strncpy(reinterpret_cast<char*>(d->description), f.description.c_str(), sizeof d->description - 1);
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        const FakeFormat* f = FormatOf(s->pixel_format);
        if (!f || s->index >= f->sizes.size()) return EINVAL;
        // The table entry overwrites the whole struct, so the caller's index is saved first and
        // put back.
        const uint32_t index = s->index;
        *s = f->sizes[index];
        s->index = index;
        s->pixel_format = f->fourcc;
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* e = static_cast<v4l2_frmivalenum*>(arg);
        const FakeFormat* f = FormatOf(e->pixel_format);
        if (!f || e->index >= f->intervals.size()) return EINVAL;
        // Logged at index 0 only, giving one entry per enumeration however many intervals follow.
        if (e->index == 0) intervalQueries.emplace_back(e->width, e->height);
        const uint32_t index = e->index, w = e->width, h = e->height;
        *e = f->intervals[index];
        e->index = index;
        e->pixel_format = f->fourcc;
        e->width = w;
        e->height = h;
        return 0;
      }
      default:
        return ENOTTY;
    }
  }

 private:
  // The control the next-control flag asks for: the first with an id above the given one.
  const FakeControl* Next(uint32_t id) const {
    // With ids 5 and 9, a query for 5 plus the flag gives 9, 9 plus the flag gives null, and plain
    // 5 gives 5 itself. The first match is the smallest id above only because controls is kept in
    // id order.
    const bool next = id & V4L2_CTRL_FLAG_NEXT_CTRL;
    const uint32_t bare = id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    if (stuck && next && !controls.empty()) return &controls.front();
    for (const FakeControl& c : controls)
      if (next ? c.id > bare : c.id == bare) return &c;
    return nullptr;
  }
  // If two formats share a fourcc, the first one supplies the sizes and intervals for both.
  const FakeFormat* FormatOf(uint32_t fourcc) const {
    for (const FakeFormat& f : formats)
      if (f.fourcc == fourcc) return &f;
    return nullptr;
  }
};

}  // namespace tarsel::test

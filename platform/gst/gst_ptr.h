#pragma once
// Owning handles for GLib and GStreamer objects: every reference our code takes is held by
// one of these and dropped in its destructor.

#include <glib.h>
#include <gst/gst.h>

#include <utility>

namespace tarsel {

// One reference to a GstObject (or subclass). Copying takes another reference.
template <typename T>
class GstRef {
 public:
  GstRef() = default;
  // Adopts a reference the caller already owns (the result of a *_new or a transfer-full getter).
  static GstRef Adopt(T* p) { GstRef r; r.p_ = p; return r; }
  // Takes a new reference to an object owned elsewhere.
  static GstRef Share(T* p) { return Adopt(p ? static_cast<T*>(gst_object_ref(p)) : nullptr); }
  // Owns a newly made object whose reference may be floating (gst_pipeline_new,
  // gst_element_factory_make, gst_device_create_element): the floating reference is sunk, so the
  // holder's is the only one. Null stays null.
  static GstRef Sink(T* p) { return Adopt(p ? static_cast<T*>(gst_object_ref_sink(p)) : nullptr); }

  GstRef(const GstRef& o) : p_(o.p_ ? static_cast<T*>(gst_object_ref(o.p_)) : nullptr) {}
  GstRef(GstRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GstRef& operator=(GstRef o) noexcept { std::swap(p_, o.p_); return *this; }
  ~GstRef() { if (p_) gst_object_unref(p_); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { GstRef().swap(*this); }
  void swap(GstRef& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

// A clock entry (GstClockID) owned by the holder, as the test clock hands out those it released.
class GstClockIdPtr {
 public:
  explicit GstClockIdPtr(GstClockID id = nullptr) : id_(id) {}
  GstClockIdPtr(const GstClockIdPtr&) = delete;
  GstClockIdPtr& operator=(const GstClockIdPtr&) = delete;
  ~GstClockIdPtr() { if (id_) gst_clock_id_unref(id_); }
  GstClockID get() const { return id_; }
  explicit operator bool() const { return id_ != nullptr; }

 private:
  GstClockID id_;
};

// A GstMessage (mini object) owned by the holder.
class GstMessagePtr {
 public:
  explicit GstMessagePtr(GstMessage* m = nullptr) : m_(m) {}
  GstMessagePtr(const GstMessagePtr&) = delete;
  GstMessagePtr& operator=(const GstMessagePtr&) = delete;
  GstMessagePtr(GstMessagePtr&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
  ~GstMessagePtr() { if (m_) gst_message_unref(m_); }
  GstMessage* get() const { return m_; }
  explicit operator bool() const { return m_ != nullptr; }

 private:
  GstMessage* m_;
};

// A GstCaps (mini object) owned by the holder.
class GstCapsPtr {
 public:
  explicit GstCapsPtr(GstCaps* c = nullptr) : c_(c) {}
  GstCapsPtr(const GstCapsPtr&) = delete;
  GstCapsPtr& operator=(const GstCapsPtr&) = delete;
  GstCapsPtr(GstCapsPtr&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  ~GstCapsPtr() { if (c_) gst_caps_unref(c_); }
  GstCaps* get() const { return c_; }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  GstCaps* c_;
};

// A string allocated by GLib (g_free on destruction).
class GCharPtr {
 public:
  explicit GCharPtr(gchar* s = nullptr) : s_(s) {}
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(s_); }
  const gchar* get() const { return s_; }

 private:
  gchar* s_;
};

// A GList of GstObject references returned transfer-full (each element and the list are freed).
class GstObjectList {
 public:
  explicit GstObjectList(GList* l = nullptr) : l_(l) {}
  GstObjectList(const GstObjectList&) = delete;
  GstObjectList& operator=(const GstObjectList&) = delete;
  ~GstObjectList() { g_list_free_full(l_, gst_object_unref); }
  GList* get() const { return l_; }

 private:
  GList* l_;
};

// An error reported through a GError out-parameter.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { if (e_) g_error_free(e_); }
  GError** out() { return &e_; }
  const GError* get() const { return e_; }

 private:
  GError* e_ = nullptr;
};

// Initialises GStreamer once; false when it cannot start (no plugins, broken registry).
bool EnsureGStreamer();

}  // namespace tarsel

namespace tarsel {

// A GstSample (mini object) owned by the holder. Copying takes another reference.
class GstSamplePtr {
 public:
  GstSamplePtr() = default;
  explicit GstSamplePtr(GstSample* s) : s_(s) {}
  GstSamplePtr(const GstSamplePtr& o) : s_(o.s_ ? gst_sample_ref(o.s_) : nullptr) {}
  GstSamplePtr(GstSamplePtr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  GstSamplePtr& operator=(GstSamplePtr o) noexcept { std::swap(s_, o.s_); return *this; }
  ~GstSamplePtr() { if (s_) gst_sample_unref(s_); }
  GstSample* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  GstSample* s_ = nullptr;
};

// A GstBuffer (mini object) owned by the holder. Copying takes another reference.
class GstBufferPtr {
 public:
  GstBufferPtr() = default;
  explicit GstBufferPtr(GstBuffer* b) : b_(b) {}
  GstBufferPtr(const GstBufferPtr& o) : b_(o.b_ ? gst_buffer_ref(o.b_) : nullptr) {}
  GstBufferPtr(GstBufferPtr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  GstBufferPtr& operator=(GstBufferPtr o) noexcept { std::swap(b_, o.b_); return *this; }
  ~GstBufferPtr() { if (b_) gst_buffer_unref(b_); }
  GstBuffer* get() const { return b_; }
  // Gives the reference up to the caller.
  GstBuffer* release() { return std::exchange(b_, nullptr); }
  explicit operator bool() const { return b_ != nullptr; }

 private:
  GstBuffer* b_ = nullptr;
};

// A GstEvent (mini object) owned by the holder.
class GstEventPtr {
 public:
  explicit GstEventPtr(GstEvent* e) : e_(e) {}
  GstEventPtr(const GstEventPtr&) = delete;
  GstEventPtr& operator=(const GstEventPtr&) = delete;
  ~GstEventPtr() { if (e_) gst_event_unref(e_); }
  GstEvent* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }

 private:
  GstEvent* e_ = nullptr;
};

// A read mapping of a sample's buffer, kept (with the sample) as long as the holder lives.
class MappedSample {
 public:
  explicit MappedSample(GstSamplePtr sample) : sample_(std::move(sample)) {
    GstBuffer* buffer = sample_ ? gst_sample_get_buffer(sample_.get()) : nullptr;
    if (buffer && gst_buffer_map(buffer, &map_, GST_MAP_READ)) buffer_ = buffer;
  }
  MappedSample(const MappedSample&) = delete;
  MappedSample& operator=(const MappedSample&) = delete;
  ~MappedSample() { if (buffer_) gst_buffer_unmap(buffer_, &map_); }
  bool ok() const { return buffer_ != nullptr; }
  const guint8* data() const { return map_.data; }
  gsize size() const { return map_.size; }
  GstSample* sample() const { return sample_.get(); }

 private:
  GstSamplePtr sample_;
  GstBuffer* buffer_ = nullptr;  // borrowed from the sample
  GstMapInfo map_{};
};

// A GstStructure owned by the holder.
class GstStructurePtr {
 public:
  explicit GstStructurePtr(GstStructure* s = nullptr) : s_(s) {}
  GstStructurePtr(const GstStructurePtr&) = delete;
  GstStructurePtr& operator=(const GstStructurePtr&) = delete;
  ~GstStructurePtr() { if (s_) gst_structure_free(s_); }
  GstStructure* get() const { return s_; }

 private:
  GstStructure* s_;
};

}  // namespace tarsel

// Ownership of GLib and GObject values, spelled at the call site.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace halvane {

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
struct GStrvDeleter {
  void operator()(char** v) const noexcept { g_strfreev(v); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;

// A counted reference to a GObject. adopt() takes a reference the caller owns,
// retain() adds one to a borrowed pointer, sink() takes a floating reference.
template <typename T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* p) { return Ref(p); }
  static Ref retain(T* p) { return Ref(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  static Ref sink(T* p) { return Ref(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr); }

  Ref(const Ref& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() noexcept {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }
  T* get() const noexcept { return p_; }
  T* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A GLib source id that is removed when its owner goes.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  SourceId& operator=(SourceId&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~SourceId() { reset(); }
  void reset() noexcept {
    if (id_) g_source_remove(std::exchange(id_, 0));
  }
  guint get() const noexcept { return id_; }

 private:
  guint id_ = 0;
};

}  // namespace halvane

// Owning references to GObjects and GLib allocations.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace shell {

// One strong reference to a GObject; released when the holder goes.
template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns (a "transfer full" return).
    static GRef adopt(T* object) { return GRef(object); }
    // Adds a reference of its own (a "transfer none" return).
    static GRef retain(T* object) {
        if (object) g_object_ref(object);
        return GRef(object);
    }
    GRef(const GRef& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_) g_object_unref(object_);
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    T* release() { return std::exchange(object_, nullptr); }

private:
    explicit GRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
// A string that GLib allocated and we must free.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

inline std::string error_text(const GError* error) {
    return error && error->message ? std::string(error->message) : std::string("unknown error");
}

}  // namespace shell

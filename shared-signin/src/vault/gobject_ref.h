// Owning holders for the GLib objects the keyring code uses.
#pragma once

#include "framework/gobject.h"  // GLib alone: no GUI library comes with it

#include <glib-object.h>

#include <string>
#include <utility>

namespace shared_signin::detail {

// One strong reference to a GObject, the same holder the rest of the program uses.
template <class T>
using GRef = shell::GRef<T>;

// A GError slot for one call; frees whatever the call put there.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error_) g_error_free(error_);
    }
    GError** out() { return &error_; }
    bool failed() const { return error_ != nullptr; }
    std::string text(const char* fallback) const {
        return error_ && error_->message ? std::string(error_->message) : std::string(fallback);
    }

private:
    GError* error_ = nullptr;
};

// A list of GObjects, each holding one reference.
class ObjectList {
public:
    explicit ObjectList(GList* list = nullptr) : list_(list) {}
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList() { g_list_free_full(list_, g_object_unref); }
    GList* get() const { return list_; }
    guint size() const { return g_list_length(list_); }

private:
    GList* list_;
};

// Makes a fresh main context the thread's default for one keyring call, so the
// bus signals it subscribes to never land on the caller's (GUI) main loop.
class PrivateMainContext {
public:
    PrivateMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    PrivateMainContext(const PrivateMainContext&) = delete;
    PrivateMainContext& operator=(const PrivateMainContext&) = delete;
    ~PrivateMainContext() {
        // Run what the finished call left queued, so no reference stays behind.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

private:
    GMainContext* context_;
};

}  // namespace shared_signin::detail

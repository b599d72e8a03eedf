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

// A main context of our own for keyring calls, so the bus signals they
// subscribe to never land on the caller's (GUI) main loop.
class PrivateMainContext {
public:
    PrivateMainContext() : context_(g_main_context_new()) {}
    PrivateMainContext(const PrivateMainContext&) = delete;
    PrivateMainContext& operator=(const PrivateMainContext&) = delete;
    ~PrivateMainContext() { g_main_context_unref(context_); }
    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// The context as the thread's default for the scope of some keyring calls.
class ThreadDefaultContext {
public:
    explicit ThreadDefaultContext(const PrivateMainContext& context) : context_(context.get()) {
        g_main_context_push_thread_default(context_);
    }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
    ~ThreadDefaultContext() {
        // Run what the finished calls left queued, so no reference stays behind.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

private:
    GMainContext* context_;
};

}  // namespace shared_signin::detail

// Private to the GNOME backend's *_gnome.cpp files: the table of the PipeWire functions the
// screenshot calls, loaded at the first screenshot, under the functions' own names (macros
// below). SPA's headers are inline code and need no table.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include "base/error.h"

#define ZELK_PW_FUNCTIONS(F)      \
  F(pw, pw_context_connect)       \
  F(pw, pw_context_destroy)       \
  F(pw, pw_context_new)           \
  F(pw, pw_core_disconnect)       \
  F(pw, pw_init)                  \
  F(pw, pw_properties_new)        \
  F(pw, pw_stream_add_listener)   \
  F(pw, pw_stream_connect)        \
  F(pw, pw_stream_dequeue_buffer) \
  F(pw, pw_stream_destroy)        \
  F(pw, pw_stream_new)            \
  F(pw, pw_stream_queue_buffer)   \
  F(pw, pw_stream_update_params)  \
  F(pw, pw_thread_loop_destroy)   \
  F(pw, pw_thread_loop_get_loop)  \
  F(pw, pw_thread_loop_lock)      \
  F(pw, pw_thread_loop_new)       \
  F(pw, pw_thread_loop_start)     \
  F(pw, pw_thread_loop_stop)      \
  F(pw, pw_thread_loop_unlock)

namespace zelk::gnome {

struct PipeWire {
#define ZELK_PW_MEMBER(lib, name) decltype(&::name) name = nullptr;
  ZELK_PW_FUNCTIONS(ZELK_PW_MEMBER)
#undef ZELK_PW_MEMBER
};

// Loads libpipewire once (any thread) and initialises it; fails, then and later, with
// "библиотека PipeWire не загружается: <why>".
Result<void> loadPipeWire();
// The functions; only once loadPipeWire has succeeded.
const PipeWire& pipewire();

}  // namespace zelk::gnome

#ifndef ZELK_GNOME_LOADER
#define pw_context_connect ::zelk::gnome::pipewire().pw_context_connect
#define pw_context_destroy ::zelk::gnome::pipewire().pw_context_destroy
#define pw_context_new ::zelk::gnome::pipewire().pw_context_new
#define pw_core_disconnect ::zelk::gnome::pipewire().pw_core_disconnect
#define pw_init ::zelk::gnome::pipewire().pw_init
#define pw_properties_new ::zelk::gnome::pipewire().pw_properties_new
#define pw_stream_add_listener ::zelk::gnome::pipewire().pw_stream_add_listener
#define pw_stream_connect ::zelk::gnome::pipewire().pw_stream_connect
#define pw_stream_dequeue_buffer ::zelk::gnome::pipewire().pw_stream_dequeue_buffer
#define pw_stream_destroy ::zelk::gnome::pipewire().pw_stream_destroy
#define pw_stream_new ::zelk::gnome::pipewire().pw_stream_new
#define pw_stream_queue_buffer ::zelk::gnome::pipewire().pw_stream_queue_buffer
#define pw_stream_update_params ::zelk::gnome::pipewire().pw_stream_update_params
#define pw_thread_loop_destroy ::zelk::gnome::pipewire().pw_thread_loop_destroy
#define pw_thread_loop_get_loop ::zelk::gnome::pipewire().pw_thread_loop_get_loop
#define pw_thread_loop_lock ::zelk::gnome::pipewire().pw_thread_loop_lock
#define pw_thread_loop_new ::zelk::gnome::pipewire().pw_thread_loop_new
#define pw_thread_loop_start ::zelk::gnome::pipewire().pw_thread_loop_start
#define pw_thread_loop_stop ::zelk::gnome::pipewire().pw_thread_loop_stop
#define pw_thread_loop_unlock ::zelk::gnome::pipewire().pw_thread_loop_unlock
#endif

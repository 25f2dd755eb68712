// GNOME is Linux's alone: elsewhere this file compiles to nothing.
#if defined(__linux__)

#include "desktop/capture_gnome.h"

#include <optional>
#include <string>

#include "base/thread_annotations.h"
#include "desktop/pw_gnome.h"
#include "image/jpeg.h"

namespace zelk::gnome {

namespace {

// How long a freshly connected stream may take to give its first frame.
constexpr auto kFirstFrame = std::chrono::seconds(5);
// Threads of the picture's pipeline: the rows come from memory at once, so one converts them
// while two resample and one encodes.
constexpr int kShotThreads = 4;

std::optional<PixelOrder> orderOf(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return PixelOrder::kBGRX;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return PixelOrder::kRGBX;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return PixelOrder::kXRGB;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return PixelOrder::kXBGR;
  }
  return std::nullopt;
}

}  // namespace

struct Capture::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};

  Mutex mu;
  CondVar changed;
  // The frame held for the next picture, and one that came while it was being read.
  pw_buffer* latest GUARDED_BY(mu) = nullptr;
  pw_buffer* pending GUARDED_BY(mu) = nullptr;
  std::chrono::steady_clock::time_point latestAt GUARDED_BY(mu);
  bool reading GUARDED_BY(mu) = false;
  int w GUARDED_BY(mu) = 0, h GUARDED_BY(mu) = 0;
  std::optional<PixelOrder> order GUARDED_BY(mu);
  std::string failure GUARDED_BY(mu);

  // On PipeWire's thread, its loop locked.
  static void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
    MutexLock l(self->mu);
    self->failure = error != nullptr ? error : "поток экрана закрыт";
    self->changed.SignalAll();
  }

  static void onParam(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    {
      MutexLock l(self->mu);
      self->w = int(info.size.width);
      self->h = int(info.size.height);
      self->order = orderOf(info.format);
    }
    uint8_t storage[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
    pw_stream_update_params(self->stream, params, 1);
  }

  static void onProcess(void* data) {
    auto* self = static_cast<Impl*>(data);
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
      const spa_data& d = b->buffer->datas[0];
      const bool picture = d.data != nullptr && d.chunk != nullptr && d.chunk->size > 0 &&
                           !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
      if (!picture) {  // a cursor's move or an empty frame
        pw_stream_queue_buffer(self->stream, b);
        continue;
      }
      if (newest != nullptr) pw_stream_queue_buffer(self->stream, newest);
      newest = b;
    }
    if (newest == nullptr) return;
    MutexLock l(self->mu);
    pw_buffer*& slot = self->reading ? self->pending : self->latest;
    if (slot != nullptr) pw_stream_queue_buffer(self->stream, slot);
    slot = newest;
    self->latestAt = std::chrono::steady_clock::now();
    self->changed.SignalAll();
  }
};

namespace {

const pw_stream_events kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &Capture::Impl::onState;
  e.param_changed = &Capture::Impl::onParam;
  e.process = &Capture::Impl::onProcess;
  return e;
}();

}  // namespace

Capture::Capture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Capture>> Capture::Connect(uint32_t node) {
  if (auto loaded = loadPipeWire(); !loaded) return Fail(loaded.error());
  auto impl = std::make_unique<Impl>();
  impl->loop = pw_thread_loop_new("zelk-screen", nullptr);
  if (impl->loop == nullptr) return Fail("PipeWire не подключается: нет цикла событий");
  impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
  if (impl->context == nullptr || pw_thread_loop_start(impl->loop) < 0) {
    return Fail("PipeWire не подключается: контекст не создан");
  }
  std::unique_ptr<Capture> c(new Capture(std::move(impl)));
  Impl& i = *c->impl_;
  pw_thread_loop_lock(i.loop);
  i.core = pw_context_connect(i.context, nullptr, 0);
  if (i.core == nullptr) {
    pw_thread_loop_unlock(i.loop);
    return Fail("PipeWire не подключается: " + std::string(strerror(errno)));
  }
  i.stream = pw_stream_new(i.core, "zelk-screenshot",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (i.stream == nullptr) {
    pw_thread_loop_unlock(i.loop);
    return Fail("PipeWire не подключается: поток не создан");
  }
  pw_stream_add_listener(i.stream, &i.listener, &kEvents, &i);
  uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle size = SPA_RECTANGLE(1280, 800), least = SPA_RECTANGLE(1, 1),
                most = SPA_RECTANGLE(16384, 16384);
  spa_fraction rate = SPA_FRACTION(0, 1), slowest = SPA_FRACTION(0, 1),
               fastest = SPA_FRACTION(1000, 1);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                             SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
  const int connected = pw_stream_connect(
      i.stream, PW_DIRECTION_INPUT, node,
      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  pw_thread_loop_unlock(i.loop);
  if (connected < 0) return Fail("PipeWire не подключается: " + std::string(strerror(-connected)));
  return c;
}

Capture::~Capture() {
  Impl& i = *impl_;
  if (i.loop != nullptr) pw_thread_loop_stop(i.loop);
  // The loop's thread has stopped: the buffers and the stream are ours alone.
  if (i.stream != nullptr) pw_stream_destroy(i.stream);
  if (i.core != nullptr) pw_core_disconnect(i.core);
  if (i.context != nullptr) pw_context_destroy(i.context);
  if (i.loop != nullptr) pw_thread_loop_destroy(i.loop);
}

Result<ShotPicture> Capture::Shoot(int max, std::chrono::steady_clock::time_point after,
                                   std::chrono::milliseconds fresh) {
  Impl& i = *impl_;
  pw_buffer* frame = nullptr;
  int w = 0, h = 0;
  PixelOrder order = PixelOrder::kBGRX;
  {
    MutexLock l(i.mu);
    const auto start = std::chrono::steady_clock::now();
    const auto freshBy = start + fresh, firstBy = start + kFirstFrame;
    while (i.failure.empty() && (i.latest == nullptr || i.latestAt < after)) {
      const auto by = i.latest == nullptr ? firstBy : freshBy;
      if (!i.changed.WaitUntil(i.mu, by) && std::chrono::steady_clock::now() >= by) break;
    }
    if (i.latest == nullptr) {
      return Fail("снимок не сделан: " +
                  (i.failure.empty() ? std::string("mutter не прислал кадр экрана") : i.failure));
    }
    if (!i.order) return Fail("снимок не сделан: mutter прислал кадр в незнакомом формате");
    frame = i.latest;
    w = i.w, h = i.h, order = *i.order;
    i.reading = true;
  }
  const spa_data& d = frame->buffer->datas[0];
  const auto* px = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
  const int stride = d.chunk->stride > 0 ? d.chunk->stride : w * 4;
  Result<ShotPicture> pic = Fail("снимок не сделан: кадр меньше своего размера");
  if (w > 0 && h > 0 && size_t(stride) * size_t(h - 1) + size_t(w) * 4 <= d.chunk->size) {
    auto planes = EmptyPlanes420(w, h);
    if (!planes) {
      pic = Fail(planes.error());
    } else {
      pic = shotWhileFilled(
          *planes, max,
          [&](Planes& pl, const RowsDone& rowsDone) -> Result<void> {
            if (auto r = PixelRowsToPlanes(px, stride, order, 0, h, pl); !r) return r;
            const int rows[3] = {pl.ph[0], pl.ph[1], pl.ph[2]};
            rowsDone(rows);
            return {};
          },
          kShotThreads);
    }
  }
  pw_thread_loop_lock(i.loop);
  {
    MutexLock l(i.mu);
    i.reading = false;
    if (i.pending != nullptr) {
      pw_stream_queue_buffer(i.stream, i.latest);
      i.latest = i.pending;
      i.pending = nullptr;
    }
  }
  pw_thread_loop_unlock(i.loop);
  return pic;
}

}  // namespace zelk::gnome

#endif  // defined(__linux__)

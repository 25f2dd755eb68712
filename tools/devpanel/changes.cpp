#include "changes.h"

#include "base/cleanup.h"

namespace devpanel {

namespace asio = boost::asio;

Changes::Changes(asio::io_context& ioc) : hub_(std::make_shared<Hub>(ioc)) {}

void Changes::SignalAll() {
  cv_.SignalAll();
  hub_->count.fetch_add(1);
  // Both sides write before they read (sequentially consistent), so either the waiter sees
  // the new count or this sees the waiter and wakes it.
  if (hub_->waiting.load() == 0 || hub_->wakePosted.exchange(true)) return;
  asio::post(hub_->ioc, [hub = hub_] {
    hub->wakePosted = false;
    for (auto& t : hub->timers)
      if (auto timer = t.lock()) timer->cancel();
    hub->timers.clear();
  });
}

uint64_t Changes::Count() const { return hub_->count.load(); }

asio::awaitable<bool> Changes::After(uint64_t seen, zelk::Duration limit) {
  std::shared_ptr<Hub> hub = hub_;
  hub->waiting.fetch_add(1);
  zelk::Cleanup done([hub] { hub->waiting.fetch_sub(1); });
  auto timer = std::make_shared<asio::steady_timer>(hub->ioc, limit);
  std::erase_if(hub->timers, [](const auto& t) { return t.expired(); });
  hub->timers.push_back(timer);
  if (hub->count.load() != seen) co_return true;
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  co_return hub->count.load() != seen;
}

}  // namespace devpanel

// The subscribers of the mail events, in subscription order.
#include "store/mail_events.h"

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

std::vector<mail_listener_fn>& listeners() {
  static std::vector<mail_listener_fn> list;
  return list;
}

}  // namespace

void subscribe_mail_events(mail_listener_fn fn) {
  auto& l = listeners();
  if (fn && std::find(l.begin(), l.end(), fn) == l.end()) l.push_back(fn);
}

void unsubscribe_mail_events(mail_listener_fn fn) {
  auto& l = listeners();
  l.erase(std::remove(l.begin(), l.end(), fn), l.end());
}

void publish_mail_event(const mail_event_t& event) {
  // A copy: a subscriber may subscribe or unsubscribe while the event goes round.
  const std::vector<mail_listener_fn> now = listeners();
  for (mail_listener_fn fn : now) fn(event);
}

}  // namespace velmora

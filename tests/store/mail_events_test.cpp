// The mail events reach every subscriber once, in subscription order.
#include "store/mail_events.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Subscribers are plain functions that receive just the event, so they share this string to record
// who was called and in what order.
std::string& heard() {
  static std::string s;
  return s;
}
void first(const mail_event_t& e) { heard() += "1" + std::string(e.name); }
void second(const mail_event_t& e) {
  heard() += e.what == mail_change::erased ? "2e" : "2" + std::string(e.name);
}

TEST(MailEvents, EverySubscriberOnceInOrder) {
  heard().clear();
  subscribe_mail_events(first);
  subscribe_mail_events(second);
  subscribe_mail_events(first);  // already there: not twice
  header_t h;
  mail_event_t e;
  e.head = &h;
  e.name = "X";
  publish_mail_event(e);
  e.what = mail_change::erased;
  publish_mail_event(e);
  unsubscribe_mail_events(first);
  publish_mail_event(e);
  unsubscribe_mail_events(second);
  publish_mail_event(e);
  // The four events add 1X2X, 1X2e, 2e and nothing. One unsubscribe is enough for the handler that
  // was subscribed twice.
  EXPECT_EQ(heard(), "1X2X1X2e2e");
}

}  // namespace
}  // namespace velmora

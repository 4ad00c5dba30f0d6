// "A mail was stored, changed or erased": the one interface through which the layers above the
// store learn of changes to the mails. Any number of subscribers hold it (the user counts, the
// forward queues, later the White Pages); each event reaches them in the order they
// subscribed. The store publishes a stored mail, the mail commands their changes and erasures.
#pragma once

#include "store/mail_header.h"

namespace velmora {

enum class mail_change : uint8_t { stored, changed, erased };

struct mail_event_t {
  mail_change what = mail_change::stored;
  const header_t* head = nullptr;  // the mail's header as the store holds it
  const char* board = "";          // the board's short name, or the call of a personal box
  const char* name = "";           // the mail's file name
  int number = 0;                  // its number in the board; 0 when not known
  bool here = false;               // stored: the routing keeps it at this station
  const char* path = "";           // stored: the mail's file
};

using mail_listener_fn = void (*)(const mail_event_t& event);
// Adds a subscriber; one already subscribed is not added twice.
void subscribe_mail_events(mail_listener_fn fn);
void unsubscribe_mail_events(mail_listener_fn fn);
// Hands the event to every subscriber (may wait, when a subscriber does).
void publish_mail_event(const mail_event_t& event);

}  // namespace velmora

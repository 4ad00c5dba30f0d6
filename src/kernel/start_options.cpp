// The record of the program's start options.
#include "kernel/start_options.h"

namespace velmora {

start_options_t& start_options_mut() {
  static start_options_t record;
  return record;
}

const start_options_t& start_options() { return start_options_mut(); }

}  // namespace velmora

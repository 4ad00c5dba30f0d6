// The one configuration record of the process.
#include "config/config.h"

namespace velmora {

config_t& cfg() {
  static config_t record;
  return record;
}

}  // namespace velmora

// The kernel's settings record.
#include "kernel/kernel_settings.h"

namespace velmora {

kernel_settings_t& kernel_settings() {
  static kernel_settings_t record;
  return record;
}

}  // namespace velmora

// The sysop's bell.
#include "config/sysop_bell.h"

#include "config/config.h"

namespace velmora {

void signal_sound(int kind) {
  if (!cfg().sysopbell) return;
  // The console bell stands for the tones; headless it is not sounded.
  (void)kind;
}

}  // namespace velmora

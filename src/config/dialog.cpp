// The stop report of a broken-off listing and the yes/no question, in the user's language.
#include "config/dialog.h"

#include <cctype>
#include <string_view>

#include "config/messages.h"
#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/task_io.h"

namespace velmora {

int breakcheck() {
  waitfor(kEventSlice);
  task_io_t* s = current().io;
  if (!s) return 0;
  if (inputready() == '\r' && s->abort == 0) s->abort = 1;
  // State 1 is a stop not yet reported, 2 one already reported. Moving on to 2 keeps message 156
  // from being printed again by later calls, which still return nonzero.
  if (s->abort == 1) {
    putv(ms(156));
    s->abort = 2;
  }
  return s->abort;
}

int askyes(const char* question) {
  putv(msgf(155, question));
  char answer[8] = {};
  getline(answer, 4, true);
  putc('\n');
  char c = char(toupper(static_cast<unsigned char>(answer[0])));
  // The yes letter is taken from the bare message, so a '(' inside the question cannot be mistaken
  // for it.
  std::string_view m = ms(155);
  char own = 0;
  if (auto p = m.find('('); p != std::string_view::npos && p + 1 < m.size())
    own = char(toupper(static_cast<unsigned char>(m[p + 1])));
  // Tested before 'N', so a language whose own yes letter is N still gets a yes.
  if (c == 'Y' || c == 'J' || c == 'O' || (own && c == own)) return 1;
  if (c == 'N') return 0;
  return -1;
}

}  // namespace velmora

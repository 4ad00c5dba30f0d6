// The self-refreshing list windows that sysop commands open: the Users window with the
// compact session list and the Tasks window with the task list. Opening one leaves the focus
// where it was.
#include <algorithm>
#include <cstdio>

#include "desktop/desktop.h"
#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "session/task_listing.h"
#include "util/options.h"

namespace velmora {

namespace {

void users_layout(window_t* w, int, int rows) {
  w->left = 0;
  w->top = 2;
  w->right = 29;
  w->bottom = std::max(rows / 3, 4);
}

void tasks_layout(window_t* w, int cols, int rows) {
  w->left = 0;
  w->top = 3;
  w->right = std::min(79, cols - 1);
  w->bottom = std::max(rows / 3, 5);
}

void close_own_window() {
  if (window_t* w = cur_win(); w && !w->isbox) wclose(w);
}

}  // namespace

void users_window(char* arg) {
  lastfunc("userswindow");
  window_t* w = cur_win();
  if (!w) return;
  int had_focus = focused_number();
  w->layout = users_layout;
  preparewin(wredraw, arg && *arg ? arg : "Users", 400);
  request_focus(had_focus);
  while (!stopstate().stopreq) {
    wdelay(534);
    w = cur_win();
    wempty(w);
    listsessions(std::max((w->width - 1) / 9, 1) + 2);
    w->changed++;
  }
  close_own_window();
}

void tasks_window(char* arg) {
  lastfunc("taskswindow");
  window_t* w = cur_win();
  if (!w) return;
  optmasks_t masks;
  char opts[64] = {};
  snprintf(opts, sizeof opts, "%s", arg ? arg : "");
  getoptions(opts, masks);
  if (task_t* t = current().task) snprintf(t->name, sizeof t->name, "Tasks");
  int had_focus = focused_number();
  w->layout = tasks_layout;
  preparewin(wredraw, "Tasks", 2000);
  request_focus(had_focus);
  while (!stopstate().stopreq) {
    wdelay(492);
    w = cur_win();
    wempty(w);
    putc('\n');
    listprocess(masks.on);
    w->changed++;
  }
  close_own_window();
}

}  // namespace velmora

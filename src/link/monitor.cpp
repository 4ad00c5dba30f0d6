// The frame monitor task, its frame printing and the `tnc` command that sets its filter.
// While no link layer is present it also closes the mailbox when a stop is requested.
#include "link/monitor.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"

namespace velmora {

namespace {

int g_monitor_tid = -1;  // the monitor task, woken when the filter changes
bool g_on_screen = false;  // the monitor window is on a screen

const char* type_text(const l2frame_t& f, char* buf, size_t n) {
  switch (f.type) {
    case kFrameI:
      snprintf(buf, n, "I%d%d", f.nr, f.ns);
      return buf;
    case kFrameRR:
      snprintf(buf, n, "RR%d", f.nr);
      return buf;
    case kFrameRNR:
      snprintf(buf, n, "RNR%d", f.nr);
      return buf;
    case kFrameREJ:
      snprintf(buf, n, "REJ%d", f.nr);
      return buf;
    case kFrameSABM:
      return "SABM";
    case kFrameDISC:
      return "DISC";
    case kFrameDM:
      return "DM";
    case kFrameUA:
      return "UA";
    case kFrameFRMR:
      return "FRMR";
    case kFrameUI:
      return "UI";
    default:
      return "??";
  }
}

void print_text(std::string& out, const uint8_t* p, size_t n) {
  if (n == 0) return;
  out += '\n';
  // A final line end is left to the next frame's leading one.
  if (p[n - 1] == '\r' || p[n - 1] == '\n') --n;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 7)
      out += '#';
    else if (p[i] == '\r')
      out += '\n';
    else
      out += char(p[i]);
  }
}

// Matches the first word against a keyword list by prefix, as the command matcher does.
int keyword(const char* word, size_t len) {
  static const char* const kWords[] = {"TRACE", "TXDELAY", "MODE"};
  if (len == 0) return -1;
  for (int k = 0; k < 3; ++k) {
    if (len <= strlen(kWords[k]) && strncasecmp(word, kWords[k], len) == 0) return k;
  }
  return -1;
}

}  // namespace

std::string l2_frametext(const l2frame_t& f) {
  std::string out;
  char buf[64];
  snprintf(buf, sizeof buf, "\n%c%d %s", f.transmitted ? 'T' : 'R', f.port,
           l2_fieldtext(f.from).c_str());
  out += buf;
  for (int k = 0; k < f.ndigi && k < kMaxDigis; ++k) {
    out += '/' + l2_fieldtext(f.digi[size_t(k)]);
    if (k < f.ndone) out += '*';
  }
  out += '>' + l2_fieldtext(f.to) + '>';
  out += type_text(f, buf, sizeof buf);
  if (f.command)
    out += f.poll ? ",P" : ",C";
  else
    out += f.poll ? ",F" : ",R";
  bool info_frame = f.type == kFrameI || f.type == kFrameUI;
  if (info_frame) {
    snprintf(buf, sizeof buf, ",%02X", f.pid);
    out += buf;
  }
  if (f.dama) out += ",DAMA";
  if (!f.info || f.infolen == 0) return out;
  size_t start = 0;
  if (info_frame && (f.pid == 0xCC || f.pid == 0xCD)) {
    out += " <TCP/IP>";
    start = 40;
  } else if (f.infolen > 40) {
    int odd = 0;
    for (int i = 0; i < 40; ++i) odd += f.info[i] < 32 || f.info[i] > 122;
    if (odd > 10) {
      snprintf(buf, sizeof buf, "\n<BIN %d Bytes>", f.infolen);
      out += buf;
      return out;
    }
  }
  if (start < f.infolen) print_text(out, f.info + start, f.infolen - start);
  return out;
}

std::string l2_tncanswer(const char* arg) {
  const char* p = arg ? arg : "";
  while (*p == ' ') ++p;
  const char* w = p;
  while (*p && *p != ' ') ++p;
  int k = keyword(w, size_t(p - w));
  if (k != 0) return "Syntax: tnc trace <value>\n";
  while (*p == ' ') ++p;
  auto& f = l2().filter;
  if (*p == '-' || isdigit(static_cast<unsigned char>(*p))) {
    if (*p == '-') {
      f.portmask = 0xFFFF;
    } else {
      int n = 0;
      for (const char* d = p; isdigit(static_cast<unsigned char>(*d)) && n < 100; ++d)
        n = n * 10 + (*d - '0');
      // A port above 15 has no bit in the 16-bit mask.
      f.portmask = n < 16 ? uint16_t(1u << n) : 0;
    }
    f.mode = 3;
    if (g_monitor_tid >= 0) t_wake(g_monitor_tid);
    char buf[32];
    snprintf(buf, sizeof buf, "TRACE 0x%04X\n", f.portmask);
    return buf;
  }
  f.mode = 0;
  if (g_monitor_tid >= 0) t_wake(g_monitor_tid);
  return "TRACE off\n";
}

void l2_tnccmd(const char* arg) { putv(l2_tncanswer(arg)); }

std::string l2_versiontext() {
  l2_driver* drv = l2_drv();
  if (!drv) return "-\n";
  char buf[120];
  snprintf(buf, sizeof buf, "FlexNet V%s %s\n", drv->version().c_str(),
           l2().kind == 1 ? "mini" : "digi");
  return buf + drv->status();
}

void l2_versionline() { putv(l2_versiontext()); }

void monitor_on_screen(bool on) { g_on_screen = on; }

void monitor_task(char*) {
  lastfunc("l2sim");
  l2().filter = l2filter_t{};
  g_monitor_tid = t_tid();
  wdelay(1345);
  bool held = false;
  while (!stopstate().stopreq) {
    l2_driver* drv = l2_drv();
    if (!drv) {
      // Nothing to show until a stop request wakes the task to close the mailbox.
      held = false;
      wdelay(kSleepMaxMs);
      continue;
    }
    const l2filter_t& f = l2().filter;
    if (held && f.mode == 0) {
      drv->monitor_stop();
      held = false;
    }
    if (f.mode != 0 && (!held || !drv->monitor_running())) held = drv->monitor_start(f);
    if (held) {
      if (const l2frame_t* fr = drv->monitor_next()) {
        std::string text = l2_frametext(*fr);
        drv->monitor_giveback();
        // Only a window on a screen shows frames; headless they would mix with the console
        // session on standard output.
        if (current().window && g_on_screen) putv(text);
        waitfor(kEventSlice);
        continue;
      }
    }
    // Frames arriving cannot wake the task, so a running monitor looks for them in steps;
    // with the filter off only the tnc command (which wakes it) brings work.
    wdelay(held ? 279 : kSleepMaxMs);
  }
  g_monitor_tid = -1;
  if (l2_drv()) {
    if (held) l2_drv()->monitor_stop();
  } else {
    trace(kTraceNote, "l2sim", "stop V1.06b53 DOS (%s)", stopstate().stopmsg);
    stopstate().stopped = true;
  }
}

}  // namespace velmora

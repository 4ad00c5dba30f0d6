// Starting forward connections: the forward round "Forward" (startfwd), the test of one
// partner and kind (testfwd), and the seam where the connection to a partner is made.
#pragma once

namespace velmora {

// Starts the forward job of one partner (link set-up and protocol, task flags 9). The job
// belongs to the link and protocol parts, which install it here.
using fwd_connect_fn = void (*)(const char* call);
void set_fwd_connect(fwd_connect_fn fn);
// The start right after a mail was queued: nothing happens while no job is installed.
void fwd_start_connect(const char* call);  // may wait
// A start asked for by the round or SF: without an installed job the partner's queues are
// compacted and their counts traced, which is what a connection would begin with.
void fwd_start_job(const char* call);  // may wait

// The task body of "Forward": every partner up to the end mark is tested for personal mail,
// White Pages, bulletins, the m-queue and a poll, in that order (may wait).
void startfwd(char* arg);
// Starts "Forward" as a background task; its id, or -1 (may wait).
int fwd_start_all();
// 1 when a forward job for `call` was started for this kind (0 personal, 1 bulletins,
// 2 m-queue, 3 poll, 4 White Pages) (may wait).
int testfwd(const char* call, int kind);

}  // namespace velmora

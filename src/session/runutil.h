// External programs: the table of runutil.vel that ties command words to programs, the run
// of one with its run data and output files, the RUNUTILS listing, and the batch jobs of the
// crontab and the sysop. Programs run by argument vector while the other tasks go on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct runutil_t {
  char cmdword[12] = {};  // upper case, at most 11 characters
  char program[20] = {};  // at most 19 characters
  uint16_t minlen = 0;    // fewest characters of cmdword to type
  uint32_t flags = 0;     // option letters, bit n = 'A' + n
  char descr[66] = {};
};

// Reads one line of runutil.vel into an entry (the line is changed).
void runutil_parse(char* line, runutil_t& out);
// Reads runutil.vel into the table (start-up and NEW).
void runutils();  // may wait
const std::vector<runutil_t>& runutil_table();
// True when the line starts an entry that may run inside a TELL job (option I, no S).
bool runutil_for_tell(const char* line);
// RUNUTILS.
void listrunutils(char* args);  // may wait
// 1 when the line was taken (run or refused with a message), 0 when not.
int execrunutil(char* line);  // may wait
// Runs the batch file "<name>.bat" of the home directory as "/bin/sh ./<name>.bat" (an
// argument vector, never a shell string) with its output in "<name>.out" and "<name>.err",
// then imports "<name>.imp" when it exists. The name is cut at its first '.' and taken in
// lower case. Waits in the calling task; the crontab runs it in a task of its own.
void runbatch(char* name);  // may wait

// Runs `argv` (argv[0] a path, or with `search` a name looked up along PATH) with its standard
// output and error in temporary files, waiting while the other tasks run; what it wrote goes
// to the user. `env` ("NAME=value" or nullptr) is added to its environment. The exit code,
// -1 when it could not be started or overran.
int run_captured(const std::vector<std::string>& argv, bool search, const char* env);
// As run_captured, the output into the given files and nothing sent.
int run_program_to(const std::vector<std::string>& argv, bool search, const char* out_path,
                   const char* err_path, const char* env);  // may wait
// Waits for the started program `pid` in steps while the other tasks run, and returns its exit
// code; after `limit_ms` of real time (or when the waiting task is killed) it is ended, -1.
// `tag` and `name` name it in the trace.
int wait_program(long pid, int64_t limit_ms, const char* tag, const char* name);  // may wait

void runutil_install();

}  // namespace velmora

// The two exchanges in the user's language that listings and commands of every layer above
// the configuration need: the stop report of a listing the user broke off, and the yes/no
// question.
#pragma once

namespace velmora {

// The session's abort state after one time slice; reports a stop (message 156) once.
int breakcheck();  // may wait
// Message 155 with `question`, then one answer: 1 yes, 0 no, -1 anything else.
int askyes(const char* question);  // may wait

}  // namespace velmora

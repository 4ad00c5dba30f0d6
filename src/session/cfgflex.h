// The node configuration upload job (the CFGFLEX command forks it).
#pragma once

namespace velmora {

// Connects to the node `arg`, sends cfgflex.vel and writes the node's answers to cfgflex.out.
void cfgflex(char* arg);

}  // namespace velmora

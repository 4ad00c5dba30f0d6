// Program entry: hands the command line to the start-up code of the kernel.
#include "app/startup.h"

int main(int argc, char** argv) { return velmora::velmora_main(argc, argv); }

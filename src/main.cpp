// Program entry: hands the command line to the start-up code of the kernel.
int main() { return 0; }

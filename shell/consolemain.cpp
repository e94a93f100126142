// tavro-console: the same program with its console face only, for running
// without a desk and for scripts.
#include "programstart.h"

int main() { runProgram(nullptr); }

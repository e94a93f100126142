/*
 * Test entry point; runTestProgram does all the work.
 */
#include "support/childprocess.h"

int main(int argc, char** argv) { return runTestProgram(argc, argv); }

#include "byteoutput.h"

// Standard output never changes bytes here.
void writeStandardOutputAsBytes() {}

// Files written to standard output (tavro-db's CSV export) must arrive byte
// for byte: Windows' C runtime turns every "\n" of standard output into
// "\r\n" unless told not to, which doubles the CR of a CSV line end.
#pragma once

// From now on standard output passes bytes unchanged.
void writeStandardOutputAsBytes();

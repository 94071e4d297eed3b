// The nabort module's number scanner, as the program has it, for the fuzz
// targets; the module's other routines are renamed out of the way of the
// stand-ins in fuzz_support.cpp.
#define nabort unused_nabort
#define ntMalloc unused_ntMalloc
#define ntStringNew unused_ntStringNew
#define ntFree unused_ntFree
#include "../../src/nabort.cpp"

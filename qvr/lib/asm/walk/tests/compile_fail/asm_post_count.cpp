// Walker messages whose literal format reads another number of pairs than
// the call gives: each ROW must fail to compile, naming the count check;
// ROW 0, the same calls with the right counts, must compile.
#include "qvr/lib/asm/walk/asm_registry.h"

void calls()
{
#if ROW == 0
    asm_post(1, 0, false, "%s", ARGDESC_STRING, "a");
    asm_indicate(1, 10, "%s", ARGDESC_STRING, "a");
#elif ROW == 1
    asm_post(1, 0, false, "%s %s", ARGDESC_STRING, "a");
#elif ROW == 2
    asm_indicate(1, 10, "%s %s", ARGDESC_STRING, "a");
#endif
}

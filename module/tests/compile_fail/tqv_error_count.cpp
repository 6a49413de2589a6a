// Module errors whose literal format reads another number of pairs than
// the call gives: each ROW must fail to compile, naming the count check;
// ROW 0, the same call with the right count, must compile.
#include "module/util/tqv_error.h"

void calls()
{
#if ROW == 0
    tqv_error_raise("f", 1, 2, 3, "%s: %s", ARGDESC_STRING, "a", ARGDESC_STRING, "b");
#elif ROW == 1
    tqv_error_raise("f", 1, 2, 3, "%s: %s", ARGDESC_STRING, "a");
#endif
}

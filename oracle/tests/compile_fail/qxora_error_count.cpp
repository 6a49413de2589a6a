// SBT errors whose literal format reads another number of pairs than the
// call gives: each ROW must fail to compile, naming the count check; ROW 0,
// the same call with the right count, must compile.
#include "oracle/qxora_util.h"

void calls()
{
#if ROW == 0
    qxora_error_raise_code("f", 1, 2, 3, 4, "%s", ARGDESC_STRING, "a");
#elif ROW == 1
    qxora_error_raise_code("f", 1, 2, 3, 4, "%s", ARGDESC_STRING, "a", ARGDESC_STRING, "b");
#endif
}

// Job indications whose literal format reads another number of pairs than
// the call gives: each ROW must fail to compile, naming the count check;
// ROW 0, the same calls with the right counts, must compile.
#include "qvr/lib/jobs/jobind.h"

void calls()
{
#if ROW == 0
    job_indication(nullptr, nullptr, 0, "s", 1, 0, "%s", ARGDESC_STRING, "a");
    job_worker_indication(nullptr, "s", 1, 0, "%s", ARGDESC_STRING, "a");
#elif ROW == 1
    job_indication(nullptr, nullptr, 0, "s", 1, 0, "%s %s", ARGDESC_STRING, "a");
#elif ROW == 2
    job_worker_indication(nullptr, "s", 1, 0, "%s %s", ARGDESC_STRING, "a");
#endif
}

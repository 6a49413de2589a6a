// Console errors whose literal reads another number of pairs than the call
// gives: each ROW must fail to compile, naming the count check; ROW 0, the
// same calls with the right counts, must compile.
#include "cvn/libgtb/gt_error.h"

void calls(gt_obj_t *err, gt_obj_t **out)
{
#if ROW == 0
    gt_error_new(4, 46, 0, "77063:Failed for %s.", ARGDESC_STRING, "a");
    gt_error_new_errnum(4, 46, 2, 0, "77063:Failed for %s.", ARGDESC_STRING, "a");
    gt_error_add(out, 4, 46, 0, "77063:Failed for %s.", ARGDESC_STRING, "a");
    gt_error_setmsg(err, 0, "77063:Failed for %s.", ARGDESC_STRING, "a");
    gt_msgattr_create(0, "77063:Failed for %s.", ARGDESC_STRING, "a");
#elif ROW == 1
    gt_error_new(4, 46, 0, "77063:Failed for %s and %s.", ARGDESC_STRING, "a");
#elif ROW == 2
    gt_error_new_errnum(4, 46, 2, 0, "77063:Failed.", ARGDESC_STRING, "a");
#elif ROW == 3
    gt_error_add(out, 4, 46, 0, "77063:Failed for %s and %s.", ARGDESC_STRING, "a");
#elif ROW == 4
    gt_error_setmsg(err, 0, "77063:Failed for %s and %s.", ARGDESC_STRING, "a");
#elif ROW == 5
    gt_msgattr_create(0, "77063:Failed for %s and %s.", ARGDESC_STRING, "a");
#endif
    (void)err;
    (void)out;
}

// Library errors whose literal format reads another number of arguments
// than the call's pairs and the two it appends (the error number and the
// library's text): each ROW must fail to compile, naming the count check;
// ROW 0, the same calls with the right counts, must compile.
#include "qvr/lib/fsys/zvcl_err.h"

void calls()
{
#if ROW == 0
    zvcl_lib_error(1, 5, "Opening '%s' failed [%d] (%s).", ARGDESC_STRING, "f");
    zvcl_lib_error(1, 5, "Failed ([%d] %s).");
    zvcl_lib_error_code(1, 11000, 5, "Copy of '%s' to '%s' failed [%d] (%s).", ARGDESC_STRING, "a",
                        ARGDESC_STRING, "b");
#elif ROW == 1
    // nargs 3 with one pair, as the old front let through.
    zvcl_lib_error(1, 5, "%s %s %s [%d] (%s).", ARGDESC_STRING, "f");
#elif ROW == 2
    zvcl_lib_error(1, 5, "Opening '%s' failed.", ARGDESC_STRING, "f");
#elif ROW == 3
    zvcl_lib_error_code(1, 11000, 5, "Copy of '%s' failed [%d] (%s).", ARGDESC_STRING, "a",
                        ARGDESC_STRING, "b");
#endif
}

// Message calls whose literal format reads another number of (kind, value)
// pairs than the call gives: each ROW must fail to compile, naming the
// count check; ROW 0, the same calls with the right counts, must compile.
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/structext.h"

void calls(structext *st, char *buf, const char *held)
{
#if ROW == 0
    msg_create(1, 0, "%s %s %s", ARGDESC_STRING, "x", ARGDESC_STRING, "y", ARGDESC_STRING, "z");
    msg_create(1, 0, "no arguments, 100%%");
    msg_create(1, 0, "%2$s %1$s", ARGDESC_STRING, "x", ARGDESC_STRING, "y");
    msg_create(1, 0, "%*s", ARGDESC_INT, "3", ARGDESC_STRING, "y");
    msg_create(1, 0, held, ARGDESC_STRING, "x");  // a held format is taken as it is
    msg_create(1, 0, buf, ARGDESC_STRING, "x");
    msg_structext_create(1, "%s", ARGDESC_STRING, "x");
    msg_structext_populate(st, 1, "%s", ARGDESC_STRING, "x");
    msg_print(1, 0, 0, "%s", ARGDESC_STRING, "x");
    render_string(1, nullptr, "%s", ARGDESC_STRING, "x");
    msg_stbuf_create(1, "%s", ARGDESC_STRING, "x");
    msg_stbuf_populate(1, buf, 8, "%s", ARGDESC_STRING, "x");
    msg_xmlstr_create(1, "%s", ARGDESC_STRING, "x");
    msg_xmlbuf_create(1, "%s", ARGDESC_STRING, "x");
#elif ROW == 1
    msg_create(1, 0, "%s %s %s", ARGDESC_STRING, "x");
#elif ROW == 2
    msg_create(1, 0, "%s", ARGDESC_STRING, "x", ARGDESC_STRING, "y");
#elif ROW == 3
    msg_create(1, 0, "no arguments", ARGDESC_STRING, "x");
#elif ROW == 4
    msg_create(1, 0, "%2$s", ARGDESC_STRING, "x");
#elif ROW == 5
    msg_create(1, 0, "%*s", ARGDESC_STRING, "y");
#elif ROW == 6
    msg_structext_create(1, "%s %s", ARGDESC_STRING, "x");
#elif ROW == 7
    msg_structext_populate(st, 1, "%s %s", ARGDESC_STRING, "x");
#elif ROW == 8
    msg_print(1, 0, 0, "%s %s", ARGDESC_STRING, "x");
#elif ROW == 9
    render_string(1, nullptr, "%s %s", ARGDESC_STRING, "x");
#elif ROW == 10
    msg_stbuf_create(1, "%s %s", ARGDESC_STRING, "x");
#elif ROW == 11
    msg_stbuf_populate(1, buf, 8, "%s %s", ARGDESC_STRING, "x");
#elif ROW == 12
    msg_xmlstr_create(1, "%s %s", ARGDESC_STRING, "x");
#elif ROW == 13
    msg_xmlbuf_create(1, "%s %s", ARGDESC_STRING, "x");
#endif
    (void)st;
    (void)buf;
    (void)held;
}

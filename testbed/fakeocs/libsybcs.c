/* The stand-in CS-Library: context allocation, configuration and locales. */
#include <stdlib.h>

#include "testbed/fakeocs/fakeocs.h"

#define CS_SUCCEED 1
#define CS_FAIL 0
#define CS_SET 34
#define CS_MESSAGE_CB 9119

/* Hands out a zeroed fo_context that the caller owns until cs_ctx_drop. The zeros matter: the CT
   calls count connects and callback changes in it from 0. A version below 15000 is refused. */
CS_RETCODE cs_ctx_alloc(CS_INT version, void **context)
{
    if (!context || version < 15000)
        return CS_FAIL;
    *context = calloc(1, sizeof(fo_context));
    return *context ? CS_SUCCEED : CS_FAIL;
}

CS_RETCODE cs_ctx_drop(void *context)
{
    free(context);
    return CS_SUCCEED;
}

/* Takes one setting only, CS_SET of CS_MESSAGE_CB, and keeps the pointer in csmsg; any other
   action or property gets CS_FAIL. */
CS_RETCODE cs_config(void *context, CS_INT action, CS_INT property, void *buffer, CS_INT length, CS_INT *out)
{
    (void)length;
    (void)out;
    if (!context)
        return CS_FAIL;
    if (action == CS_SET && property == CS_MESSAGE_CB) {
        ((fo_context *)context)->csmsg = buffer;
        return CS_SUCCEED;
    }
    return CS_FAIL;
}

/* The locale is 16 zeroed bytes that cs_locale never touches; cs_loc_drop frees them. */
CS_RETCODE cs_loc_alloc(void *context, void **locale)
{
    (void)context;
    *locale = calloc(1, 16);
    return *locale ? CS_SUCCEED : CS_FAIL;
}

CS_RETCODE cs_locale(void *context, CS_INT action, void *locale, CS_INT type, char *buffer, CS_INT length,
                     CS_INT *out)
{
    (void)context;
    (void)action;
    (void)locale;
    (void)type;
    (void)buffer;
    (void)length;
    (void)out;
    return CS_SUCCEED;
}

CS_RETCODE cs_loc_drop(void *context, void *locale)
{
    (void)context;
    free(locale);
    return CS_SUCCEED;
}

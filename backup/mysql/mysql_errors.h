// The unnumbered error records (code 53000) and the entry/exit-logged calls
// that the MySQL client layers share.
#pragma once

#include <functional>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"

namespace mysql_errors {

// A new record of the text (the caller frees it).
inline errinfo *fail(const char *text)
{
    return msg_create(0, 53000, "%s", ARGDESC_STRING, text);
}

// Runs `body` between the entry and exit lines of `fn`; its result.
inline errinfo *logged(tqv_logger_t logger, const char *fn, const std::function<errinfo *()> &body)
{
    tqv_logger_entry_msg(logger, fn);
    errinfo *err = body();
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

}  // namespace mysql_errors

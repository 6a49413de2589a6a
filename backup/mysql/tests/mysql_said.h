// What an error record of the MySQL layers says, taken and freed at once.
#pragma once

#include <string>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/render.h"

namespace mysqltest {

// The record's English text ("" for none); the record is freed.
inline std::string said(errinfo *e)
{
    if (!e)
        return std::string();
    const char *text = render_structext("C", &e->structext);
    std::string out = text ? text : "";
    err_free(e);
    return out;
}

// The record's message number (0 for none); the record is freed.
inline int said_number(errinfo *e)
{
    int number = e ? static_cast<int>(e->structext.id) : 0;
    err_free(e);
    return number;
}

}  // namespace mysqltest

// The Sybase options record's own life: its details list and its release.
#include "backup/sybase/syb_options.h"

#include <algorithm>
#include <new>

std::unique_ptr<syb_details_list> syb_string_list_new()
{
    return std::unique_ptr<syb_details_list>(new (std::nothrow) syb_details_list());
}

void syb_free_options(syb_options *o)
{
    if (!o)
        return;
    // The secrets leave no copy in freed memory.
    for (std::string &text : o->texts)
        if (text.c_str() == o->password || text.c_str() == o->dump_password ||
            text.c_str() == o->userkey)
            std::fill(text.begin(), text.end(), '\0');
    if (o->logger)
        tqv_logger_destroy(o->logger);
    o->logger = nullptr;
    if (o->message_logger)
        tqv_logger_destroy(o->message_logger);
    o->message_logger = nullptr;
    syb_ssname_list_free(&o->ssname_list);
    delete o;
}

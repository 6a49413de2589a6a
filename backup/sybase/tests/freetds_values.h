// What FreeTDS's headers say, carried as plain numbers to the tests.
#pragma once

#include <cstddef>

struct freetds_values {
    int end_results, end_data, row_result, cursor_result, param_result, status_result, cmd_done,
        cmd_succeed, cmd_fail, lang_cmd, cursor_declare, cursor_open, cursor_rows, cursor_close,
        dealloc, username, password, appname, message_cb, extended_encryption, cancel_current,
        cancel_all, nullterm, unused, version_150;
    size_t servermsg_size, servermsg_text, servermsg_svrname, clientmsg_size, clientmsg_osstring,
        datafmt_size, datafmt_count;
};

freetds_values read_freetds_values();

// FreeTDS's public Open Client headers, read in a file of their own (their
// names clash with ours): the values and layouts the session layer shares.
#include <cstddef>

#include <ctpublic.h>

#include "backup/sybase/tests/freetds_values.h"

freetds_values read_freetds_values()
{
    return freetds_values{
        .end_results = CS_END_RESULTS,
        .end_data = CS_END_DATA,
        .row_result = CS_ROW_RESULT,
        .cursor_result = CS_CURSOR_RESULT,
        .param_result = CS_PARAM_RESULT,
        .status_result = CS_STATUS_RESULT,
        .cmd_done = CS_CMD_DONE,
        .cmd_succeed = CS_CMD_SUCCEED,
        .cmd_fail = CS_CMD_FAIL,
        .lang_cmd = CS_LANG_CMD,
        .cursor_declare = CS_CURSOR_DECLARE,
        .cursor_open = CS_CURSOR_OPEN,
        .cursor_rows = CS_CURSOR_ROWS,
        .cursor_close = CS_CURSOR_CLOSE,
        .dealloc = CS_DEALLOC,
        .username = CS_USERNAME,
        .password = CS_PASSWORD,
        .appname = CS_APPNAME,
        .message_cb = CS_MESSAGE_CB,
        .extended_encryption = CS_SEC_ENCRYPTION,
        .cancel_current = CS_CANCEL_CURRENT,
        .cancel_all = CS_CANCEL_ALL,
        .nullterm = CS_NULLTERM,
        .unused = CS_UNUSED,
        .version_150 = CS_VERSION_150,
        .servermsg_size = sizeof(CS_SERVERMSG),
        .servermsg_text = offsetof(CS_SERVERMSG, text),
        .servermsg_svrname = offsetof(CS_SERVERMSG, svrname),
        .clientmsg_size = sizeof(CS_CLIENTMSG),
        .clientmsg_osstring = offsetof(CS_CLIENTMSG, osstring),
        .datafmt_size = sizeof(CS_DATAFMT),
        .datafmt_count = offsetof(CS_DATAFMT, count),
    };
}

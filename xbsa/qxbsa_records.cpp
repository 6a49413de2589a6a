// The check of the save set record the save path hangs on a session.
#include "xbsa/qxbsa_records.h"

#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"

int _qxbsa_check_qxbsa_saveset_t(qxbsa_session_t *s, const qxbsa_saveset_t *ss)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_check_qxbsa_saveset_t"), ss)) {
        _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 0);
        return r;
    }
    int r = 0;
    if (!ss || ss->magic != QXBSA_MAGIC) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "qxbsa_saveset_t",
                       ss ? "(has a bad magic number)" : "NULL");
        r = QXBSA_RC_BAD_PARAMETER;
    }
    return _qxbsa_return(s, r, ss);
}

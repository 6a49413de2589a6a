// The ends of an object and of a transaction over the save and restore paths.
#include "xbsa/qxbsa_ops.h"

#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"

int qxbsa_end_data(qxbsa_session_t *s)
{
    return qxbsa_restore_end(s) ? 0 : qxbsa_save_end_data(s);
}

int qxbsa_end_txn(qxbsa_session_t *s, BSA_Vote vote)
{
    qxbsa_restore_end(s);
    return qxbsa_save_end_txn(s, vote);
}

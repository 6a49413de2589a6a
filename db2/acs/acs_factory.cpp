// The session factory: one new session of each kind.
#include "db2/acs/acs_backup.h"
#include "db2/acs/acs_delete.h"
#include "db2/acs/acs_query.h"
#include "db2/acs/acs_restore.h"

// Hands out a new heap session for backup, restore, delete or query behind the common Session
// pointer; nothing is kept here, so the caller owns it.
Session *SnapSessionFactory::createBackupInstance()
{
    return new BackupSnapshot();
}

Session *SnapSessionFactory::createRestoreInstance()
{
    return new RestoreSnapshot();
}

Session *SnapSessionFactory::createDeleteInstance()
{
    return new DeleteSnapshot();
}

Session *SnapSessionFactory::createQueryInstance()
{
    return new QuerySnapshot();
}

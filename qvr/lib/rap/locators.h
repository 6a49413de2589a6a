// Installation directory locators: every directory and file of the
// installation (logs, resources, temporary, lock, cache and certificate
// places) is named here and nowhere else.
//
// State: the backup server type `Backup_server_paths` (0 at start) and one
// slot per locator, filled once with a text that is never freed (tests that
// move the system root get the slot refilled under the new root; earlier
// texts stay valid). Fixed system texts ("/qvr/run", "/opt/vorapps/...",
// "/var/opt/zvxa") are taken through qj_syspath; the default product root is
// find_appdir("qvr"). No locator creates, checks or opens what it names; only
// the instance file is read and only the media directory is resolved.
//
// Every locator is safe from any thread and never fails unless the table
// gives it an absent answer: "server only" locators answer absent for any
// type but 0; "agent" locators answer the agent's path for types 1-3 (looked
// at on every call, uncached). Callers neither free nor change the texts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "liblocal/fs/qjshared.h"

// 0: the backup client's own tree; 1: the appliance-direct database agent;
// 2: the file-system snapshot agent; 3: the virtual-machine agent.
typedef int32_t qvr_backup_server_type_t;
enum : qvr_backup_server_type_t {
    QVR_BACKUP_SERVER_PATHS_QVR = 0,
    QVR_BACKUP_SERVER_PATHS_ZVXA = 1,
    QVR_BACKUP_SERVER_PATHS_FSAGENT = 2,
    QVR_BACKUP_SERVER_PATHS_VORVMAGENT = 3,
};

// The process-wide backup server type (atomic: set from any thread).
extern std::atomic<qvr_backup_server_type_t> Backup_server_paths;

qvr_backup_server_type_t qvr_backup_server_type_get();
// Stores the type; a type other than 0 also puts COMSSL_NOOP=1 into the
// environment (kept there, also when 0 is set later).
void qvr_backup_server_type_set(qvr_backup_server_type_t type);

// The product root: the cached type-0 root if any, else the agent root for
// types 1-3 (uncached), else QVR_DIR_PATH (as it is, even empty), else
// find_appdir("qvr"). QVR_DIR_PATH is read once.
const char *find_qvrdir();
// The product root joined with the first line of "use_qvr_instance_dir"
// under it (leading blanks and tabs and one line feed removed; a blank line,
// empty or unreadable file: "qvr_instance_default"); the root itself when
// that file does not exist. Read once.
const char *find_qvrinstancedir();

const char *find_qvrappsdir();
// The applications' temporary, logs and cores directories and the ad hoc
// job directories are every user's (mode 1777): their paths are shared paths,
// opened, changed and looked at only through liblocal/fs/qjshared.h. Empty
// where the table gives no answer.
qj_shared_path find_qvrapps_tmpdir();
qj_shared_path find_qvrapps_logsdir();
const char *find_qvrapps_resdir();
qj_shared_path find_qvrapps_coresdir();
const char *find_qvrapplogsdir();
const char *find_qvrlogsdir();
const char *find_qvrlogfile();
const char *find_qvrRendLogFile();
const char *find_qvrcorvne();
const char *find_qvrraplogfile();
const char *find_qvr_qvrimlogfile();
qj_shared_path find_qvradhoclogdir();
const char *find_qvrpolicylogdir();
const char *find_qvrpolicymigrationlogdir();
const char *find_qvrrecoverlogdir();
const char *find_qvrclientfixlogdir();
const char *find_qvrss_count_logdir();
const char *find_qvrclonelogdir();
const char *find_qvrskvlogdir();
const char *find_qvrcplogsdir();
const char *find_qvrresdir();
// The server's and the local agent's resource databases (server only).
const char *find_qvrlaresdb();
const char *find_qvrresdb();
const char *find_qvrresfile();
const char *find_qvrjbresfile();
const char *find_qvrlaresfile();
const char *find_qvrlockboxdir();
const char *find_qvrtmpdir();
// "tmp" under find_appdir("qvr"): QVR_DIR_PATH and the instance are ignored.
const char *find_qvrdefaulttmpdir();
const char *find_qvrsecuredir();
const char *find_qvrtokendir();
const char *find_qvrsgprgrss();
const char *find_qvrlockdir();
const char *find_qvrsgoutputdir();
qj_shared_path find_qvrtempadhoclogdir();
const char *find_qvrpolicyoutputdir();
// The debug, cores and cls directories stay under the product root, not the
// instance.
const char *find_qvrdebugdir();
const char *find_qvrcoresdir();
const char *find_clsdir();
// "/qvr/run" (through qj_syspath), never under QVR_DIR_PATH; server only.
const char *find_qvrrundir();
const char *find_qvrrapdir();
const char *find_qvrmmdir();
// Files of the media directory, joined to its resolved full path (the
// directory itself when it cannot be resolved).
const char *find_qvrmmvolume_wiss();
const char *find_qvrmmvolume_sqlite();
const char *find_qvrmmvolumetemplate();
const char *find_qvrimcheck();
const char *find_qvrindexdir();
const char *find_jbconfigfile();
const char *find_qvrguidir();
const char *find_qvrdedupdir();
const char *find_qvrdeduplogsdir();
const char *find_qvrdedupcachedir();
const char *find_qvrsecdir();
const char *find_qvrcertsdir();
const char *find_qvrcachelocation();
const char *find_qvrskvcachelocation();

// The appliance-direct database agent.
const char *find_zvxadir();
const char *find_zvxahomedir();
const char *find_zvxalibs();
const char *find_zvxalogsdir();
const char *find_zvxalogfile();
const char *find_zvxatmpdir();
const char *find_zvxaconfigdir();
const char *find_zvxacoredir();
const char *find_app_agent_breadcrumb_dir();

// The file-system snapshot agent.
const char *find_fsagentdir();
const char *find_fsagentlibs();
const char *find_fsagentlogsdir();
const char *find_fsagentlogfile();
const char *find_fsagenttmpdir();
const char *find_fsagentconfigdir();
const char *find_fsagentcoredir();
const char *find_fsagentlockboxdir();

// The virtual-machine agent: its root is the empty text, so its directories
// are "/logs", "/tmp", ... and its library directory "/". Its log file and
// lock-box directory are always absent.
const char *find_vorvmagentdir();
const char *find_vorvmagentlibs();
const char *find_vorvmagentlogsdir();
const char *find_vorvmagentlogfile();
const char *find_vorvmagenttmpdir();
const char *find_vorvmagentconfigdir();
const char *find_vorvmagentcoredir();
const char *find_vorvmagentlockboxdir();

const char *find_lockboxdir();
const char *find_lockboxdir_old();

// The library directory of the agent that runs the appliance process:
// find_fsagentlibs for type 2, find_zvxalibs otherwise.
const char *find_zv_process_libs();

// A product root named by a cluster configuration: always absent here.
const char *clu_get_specified_qvrdir();

// A new 12288-byte buffer holding "<debug dir>/DisableWorkflowAudit.conf";
// the caller frees it. Absent (errno ENOMEM, message 200129 posted) when
// the allocation fails.
char *get_disable_workflow_audit_file_path();
// "<debug dir>/qvr_disaster_recovery_mode" into buffer, truncated to size;
// nothing when buffer is absent or size is 0.
void get_fast_system_restart_file(char *buffer, size_t size);

// 1 when text is 8, 16 or 32 hexadecimal digits (either case), else 0.
int isWWN(const char *text);

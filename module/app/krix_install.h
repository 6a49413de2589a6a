// Where the module's files are installed: the install root read from the
// /usr/lib/qvr symbolic link, the save program, the library, sbin and
// message-catalogue directories, with fixed system directories as fallback.
// Every system path goes through qj_syspath. No state: safe from any thread.
#pragma once

#include "liblocal/fs/qjshared.h"

// The install root as a new text the caller frees, or none when the link is
// missing, unreadable or does not end in "/lib/qvr". In appliance-direct
// mode a copy of the agent's directory.
char *find_krix_install_root();

// <root or /usr>/bin/save as a new text; none when no file is there.
char *get_save_binary_pathname();
char *krix_get_save_binary_pathname();
char *kxsap_get_save_binary_pathname();

// <root or /usr>/sbin as a new text; none when it does not exist. In
// appliance-direct mode the agent's library directory instead.
char *find_krix_sbin_dir();
char *find_krix_kxsap_bin_dir();

// <root>/lib[/sub] when the root is known and the path exists, else
// /usr/lib[/sub] whether or not it exists; always a new text.
char *get_lib_pathname(const char *sub);
char *get_krix_lib_pathname(const char *sub);
char *get_kxsap_lib_pathname(const char *sub);

// The message-catalogue directories (new texts, none only without memory).
char *find_krix_mes_dir();
char *find_kxsap_mes_dir();

// Always 0: the module works with a backup server.
int get_backup_server_type();
// The applications' logs and tmp directories, shared paths (empty when unknown).
qj_shared_path get_da_logsdir();
qj_shared_path get_da_tmpdir();

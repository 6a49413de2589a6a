// The configuration password tool: asks for a password twice without echo,
// encrypts it with the module's cipher and stores it, in double quotes, as
// USER_PSWD in a module configuration file (NAME=value form, optionally per
// instance section, with UTILDB_PSWD for SAP IQ restores) or in the BACKUP
// section of an Ensemblo XML configuration document.
//
// State: one tool object per run. Files above Pwcrypt_max_bytes are refused
// before they are read. The XML document is read under an exclusive lock on
// the file, parsed without network access or document type, and replaced by
// a temporary file of the same owner and mode, synced and renamed over it:
// a reader or a crash sees the old document or the new one. Nothing is
// written when the password is not confirmed. Errors are ring records.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "module/parm/tqv_parms_list.h"

constexpr int64_t Pwcrypt_max_bytes = 1024000;

struct PwCryptTool {
    char *config_file = nullptr;
    int32_t iq_flag = 0;  // 15 when "-P iq" was given
    int32_t p_flag = 0;
    tqv_parms_list_t *parms = nullptr;

    ~PwCryptTool();
    // The command line; an unknown option prints the usage and exits with 1.
    errinfo *getParms(int argc, char **argv);
    // Detects the form and updates the file; prints 107537 on success.
    errinfo *launch();
    // 1 in *traditional unless both "<ENSB" and a later "</ENSB" line are there.
    errinfo *is_traditional_format(int *traditional);
    errinfo *launch_traditional_format();
    errinfo *launch_xml_format();
    // The encrypted password in double quotes, in *quoted (freed first).
    errinfo *get_quoted_password(char **quoted);
};

// The getopt option string of krixpwcrypt.
extern const char Pwcrypt_options[];
// The usage lines on standard error.
void pwcrypt_usage(const char *program);
// The whole program: 0, 1 for a command line with an unknown option or a
// missing value (named, with the usage, before anything is contacted), or
// 255 after the error was posted.
int pwcrypt_main(int argc, char **argv);

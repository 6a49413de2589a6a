// The credential service and the audit procedures of the client execution
// service (program 390113 version 1), as the stand-in serves them.
//
// Credentials (procedures 124 QJMO_AUTH, 125 QJMO_REAUTH, 126 QJMO_PARMS and
// their old forms 120 to 122): a credential is
//   8 header bytes ("QVRSIMD" and a 0), body checksum, credential checksum,
//   the issuing server's name (XDR string, this host's name),
//   body: the XDR identity list, scrambled with the credential key;
// the whole then scrambled with the requesting application's key. The
// identity list is the caller's as sent, its first entry stamped with the
// issue time and an expiry (see "lifetime").
//
// Keys, all exactly 32 raw bytes:
//   credential key: --keyfile, else STATEDIR/credkey; created (mode 0600,
//     random bytes) when absent; read once at start-up;
//   application keys: STATEDIR/appkey.<application id>, else STATEDIR/appkey,
//     read on every call. A caller whose application has no key gets an
//     error reply: the stand-in has no built-in keys.
//
// The service parameters of a fresh credential name the called service,
// except for the service "qvrindexd": program 390105 version 6 (indexd.h).
//
// Renewal (125, 121) takes only a credential this service issued, byte for
// byte (recorded in STATEDIR/issued). Procedure 123 answers a fresh random nonce; 127 answers whether the
// connection is to be encrypted.
//
// Audit (procedures 7 and 14): each message is appended to STATEDIR/audit.log
// as one line
//   proc=<7|14> server=<name> type=<type, 0 for 7> code=<code> text=<text>
// with newlines and backslashes in the name and text written as \n and \\.
//
// Control file STATEDIR/credsvc.conf, read on every call; absent means the
// defaults. One rule a line, words separated by blanks, "#" starts a
// comment. A rule applies to calls that arrive on 390113 version 1 unless it
// begins with "on <program> <version>" (the alternate service, 390113
// version 2, is served too and is a redirect target); the first matching
// rule of each kind wins:
//   redirect <host> <program> <version>  credential procedures answer a
//                                        redirect (kind 3) to that service
//   error <code>                         credential procedures and the nonce
//                                        answer an error (kind 2) with that
//                                        message code
//   encrypt yes|no                       answer of 127 (default no)
//   lifetime <seconds>                   credential expiry after issue
//                                        (default 43200)
//   issue nocred|badsum|nosum            a success reply without credential,
//                                        with a wrong credential checksum, or
//                                        without checksums (an old server)
//   audit refuse                         7 and 14 answer "refused" (1)
//   audit noproc14                       14 is unavailable (an older service)
//   mmd vers <version>                   the "qvrmmd" binding's media daemon
//                                        version (default 5; program 390104)
//   mmd host <name>|-                    the host the "qvrmmd" binding names
//                                        ("-": none, an empty name; default
//                                        localhost)
//   mmdattr <name>=<value>               an attribute of the "qvrmmd" binding
//   parmsattr <name>=<value>             an attribute the parameters reply
//                                        (126, 122) adds to the caller's entry
//                                        (a name's later rules add values)
//   refuseapp <application> <code>       credential and parameter requests
//                                        whose identity names that application
//                                        answer an error with that code
//   errorx <n> <code>                    the first n parameter requests
//                                        (while the file's text stays the
//                                        same) answer an error with that code
//   credx <n> <code> [<service>]         the first n credential requests
//                                        (124, 120; while the file's text
//                                        stays the same), for that service
//                                        only when one is named, answer an
//                                        error with that code
//
// STATEDIR/credsvc.log: one line "parms app=<application> attrs=<A=V,..;..>"
// for each parameter request (126, 122), the application its identity names
// (-1 without one) and its attributes, whatever the answer; one line
// "auth service=<service> attrs=<A=V,..;..>" for each credential request
// (124, 120; "-" without a service) with the attributes of its identity,
// and " refused" after it when a credx rule refused it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_EXECD_PROG = 390113;
constexpr unsigned long QVRSIMD_EXECD_VERS = 1;
// The alternate issuing service that redirects can name.
constexpr unsigned long QVRSIMD_CREDSVC_ALT_VERS = 2;
constexpr unsigned QVRSIMD_CRED_LIFETIME = 43200;

constexpr const char *QVRSIMD_CREDKEY_FILE = "credkey";
constexpr const char *QVRSIMD_APPKEY_FILE = "appkey";
constexpr const char *QVRSIMD_CREDSVC_CONF = "credsvc.conf";
constexpr const char *QVRSIMD_AUDIT_LOG = "audit.log";
constexpr const char *QVRSIMD_CREDSVC_LOG = "credsvc.log";
// Directory of the credentials issued (one empty file per credential, named
// by the SHA-256 of its bytes); renewal honours only those.
constexpr const char *QVRSIMD_ISSUED_DIR = "issued";

// The rules that apply to one call.
struct qvrsimd_credsvc_rules {
    bool redirect = false;
    std::string redirect_host;
    unsigned long redirect_prog = 0;
    unsigned long redirect_vers = 0;
    bool error = false;
    int32_t error_code = 0;
    bool encrypt = false;
    unsigned lifetime = QVRSIMD_CRED_LIFETIME;
    enum issue_mode { ISSUE_NORMAL, ISSUE_NOCRED, ISSUE_BADSUM, ISSUE_NOSUM };
    issue_mode issue = ISSUE_NORMAL;
    bool audit_refuse = false;
    bool audit_noproc14 = false;
    unsigned long mmd_vers = 5;
    bool mmd_host_set = false;
    std::string mmd_host;
    std::vector<std::pair<std::string, std::string>> mmd_attrs;
    std::vector<std::pair<std::string, std::string>> parms_attrs;
    std::map<uint32_t, int32_t> refused_apps;  // application id -> message code
    long errorx_count = 0;                     // errorx: the first that many parameter requests
    int32_t errorx_code = 0;
    long credx_count = 0;  // credx: the first that many credential requests
    int32_t credx_code = 0;
    std::string credx_service;  // credx: only requests for this service
    std::string text;           // the control text the rules came from
};

// Parses control text for a call on (program, version); malformed lines
// are skipped.
qvrsimd_credsvc_rules qvrsimd_credsvc_parse(const std::string &text, unsigned long prog,
                                            unsigned long vers);

// Reads a 32-byte key file; with `create`, a missing file is made (0600,
// random bytes). False with a message on standard error.
bool qvrsimd_read_key(const std::string &path, bool create, unsigned char key[32]);

// For the server program's dispatcher (390109 version 2, which serves the
// credential procedures as the backup server does): true when the procedure
// is one of 120 to 126 and has been answered here.
bool qvrsimd_credsvc_dispatch(svc_req *request, SVCXPRT *xprt);

// The identity list of a credential this service's key opens (absent when
// it opens none): how the other programs learn what a caller was granted.
struct qjmoauth_parms;
qjmoauth_parms *qvrsimd_credsvc_identity(const char *bytes, uint32_t len);
// The identity list of the caller's AUTH_QJMO token (absent for another
// flavour or a token this service's key does not open); the caller frees it.
qjmoauth_parms *qvrsimd_credsvc_caller(const SVCXPRT *xprt);

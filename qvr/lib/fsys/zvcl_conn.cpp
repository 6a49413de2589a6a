// Appliance connections and the cache of appliance certificates.
#include "qvr/lib/fsys/zvcl_conn.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/zvcl_callbacks.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_lib.h"

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr int CERT_BUFFER = 4096;

// Writes v lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Makes the bare library call: serialises config into a record, connects, and turns a library
// error number into a message. It neither checks compatibility nor counts the connection;
// qx_zvcl_connect_with_config_ex adds both. On failure *cd keeps the caller's value.
errinfo *connect_with_config(int32_t *cd, const char *host, const zv_connect_config *config)
{
    if (libzvp.instance == -1)
        return msg_create(108339, CODE_MISUSE,
                          "Unable to connect to '%s' (ZVCL library not initialized).", ARGDESC_HOST,
                          host);
    if (!libzvp.connect_with_config_fn)
        return msg_create(108340, CODE_MISUSE,
                          "LibZvlink does not support zvp_connect_with_config_fn function.");
    const time_t t0 = qj_time(nullptr);
    DPRINTF(5, "calling libzvp.connect_with_config_fn(host=%s) t0=%lu\n", host,
            static_cast<unsigned long>(t0));
    // Sized for version 4 but used for version 1 too; zvcl_config_record fills only the part that
    // belongs to the version. A return of 0 here means the version is neither 1 nor 4.
    unsigned char record[ZV_RECORD_V4_SIZE];
    if (zvcl_config_record(config, record, sizeof record) == 0)
        return msg_create(108341, CODE_MISUSE,
                          "Unable connect to '%s' (version %d is not supported).", ARGDESC_HOST,
                          host, ARGDESC_INT, inttostr(static_cast<int>(config->version)));
    int32_t descriptor = -1;
    int e = libzvp.connect_with_config_fn(libzvp.instance, host, 0, config->version, record,
                                          &descriptor);
    // Result 6006 on a version 4 record gets exactly one more try with the same record, so the
    // record may be wiped only after this.
    if (e == 6006 && config->version == 4)
        e = libzvp.connect_with_config_fn(libzvp.instance, host, 0, config->version, record,
                                          &descriptor);
    // The record holds the password in clear. explicit_bzero is used because a plain memset on a
    // buffer that is not read again may be optimised away.
    explicit_bzero(record, sizeof record);
    errinfo *err = nullptr;
    char *text = nullptr;
    if (e == 0) {
        *cd = descriptor;
    } else {
        qx_zvcl_get_last_error_info(e, &text);
        const std::string number = std::to_string(e);
        if (e == 5040 && std::strstr(text, "Can't connect to NFS server")) {
            // The code keeps the last three digits of the library's number: 5040 gives 292000 + 40
            // = 292040. This case must be tested before the general 5040 branch below, which would
            // otherwise take it.
            err = msg_create(166407, 292000 + e % 1000,
                             "NFS host error: Unable to connect to '%s' ([%d] %s).", ARGDESC_HOST,
                             host, ARGDESC_INT, number.c_str(), ARGDESC_STRING, text);
        } else if (e == 5075) {
            err = msg_create(138836, CODE_MISUSE,
                             "Unable to connect to '%s' because user '%s' does not have "
                             "sufficient access rights.",
                             ARGDESC_HOST, host, ARGDESC_USER, config->user);
            // Replaces the code given to msg_create, so callers can tell missing access rights (1)
            // from the other connection failures.
            if (err)
                err->code = 1;
        } else if (e == 5094) {
            err = msg_create(138837, CODE_MISUSE,
                             "Unable to connect to '%s' due to an invalid username or password.",
                             ARGDESC_HOST, host);
        } else if (e == 5040) {
            err = msg_create(138838, CODE_MISUSE,
                             "Unable to connect to '%s'. A system function call returned an "
                             "error. Ensure that Zvlink is enabled on the Stovane host.",
                             ARGDESC_HOST, host);
        } else {
            err = msg_create(138839, CODE_MISUSE, "Unable to connect to '%s' ([%d] %s).",
                             ARGDESC_HOST, host, ARGDESC_INT, number.c_str(), ARGDESC_STRING, text);
        }
    }
    DPRINTF(5,
            "connect_with_config: after libzvp.connect_with_config_fn, duration=%lu cd=%d for "
            "host=%s err_str='%s'\n",
            static_cast<unsigned long>(qj_time(nullptr) - t0), descriptor, host, text ? text : "");
    // The error text belongs to this function once fetched. It is freed only after the messages
    // and the debug line have used it; after a successful connect it is still null, which free
    // accepts.
    std::free(text);
    return err;
}

// A cache file name must stay inside the cache directory.
bool cache_name_ok(const char *name)
{
    return *name && !std::strchr(name, '/') && !std::strstr(name, "..");
}

// Copies src only if it fits with its terminator, so a value is refused rather than shortened: a
// 32-byte field takes 31 characters, and 31 is the maximum the message reports. With name_it the
// message also quotes shown; the password calls leave it off so that the password never reaches a
// message.
errinfo *copy_field(char *dst, size_t size, const char *src, int msgnum, const char *format,
                    bool name_it, const char *shown)
{
    if (std::strlen(src) >= size) {
        if (name_it)
            return msg_create(msgnum, CODE_MISUSE, format, ARGDESC_INT,
                              inttostr(static_cast<int>(size - 1)), ARGDESC_USER, shown);
        return msg_create(msgnum, CODE_MISUSE, format, ARGDESC_INT,
                          inttostr(static_cast<int>(size - 1)));
    }
    qj_strlcpy(dst, src, size);
    return nullptr;
}

// The connections of one appliance (su absent) and of a scale-out system.
errinfo *connect_common(int32_t *cd, const char *host, const char *su, const char *user,
                        const char *password, zv_compat_check_fn check)
{
    // A non-null su selects the scale-out variant, even when it is empty. That choice decides the
    // messages, the record version (4 or 1), and the name under which the certificate is cached.
    const bool gs = su != nullptr || false;
    if (!user || !*user)
        return gs ? msg_create(202402, CODE_MISUSE,
                               "The username is missing for the connection to the Stovane "
                               "Gridvane system.")
                  : msg_create(159389, CODE_MISUSE,
                               "The username is missing for the connection to the Stovane host.");
    if (!password || !*password)
        return gs ? msg_create(202403, CODE_MISUSE,
                               "The password is missing for the connection to the Stovane "
                               "Gridvane system.")
                  : msg_create(159390, CODE_MISUSE,
                               "The password is missing for the connection to the Stovane host.");
    if (gs && !*su)
        return msg_create(202404, CODE_MISUSE,
                          "The Storage Unit name is missing for the connection to the Stovane "
                          "Gridvane system.");
    if (gs)
        DPRINTF(5, "qx_zvcl_gs_connect entry: fun_server=%s\n", host);
    else
        DPRINTF(5, "qx_zvcl_connect entry: host=%s\n", host);
    if (!check)
        check = qx_zvcl_zvos_compatible;

    // Zero-filled, so the certificate fields stay zero unless the loop below sets them, and an
    // attempt without a certificate sends none.
    zv_connect_config config{};
    config.version = gs ? 4 : 1;
    errinfo *err = gs ? copy_field(config.user, sizeof config.user, user, 202405,
                                   "The username is too long for the connection to the Stovane "
                                   "Gridvane system. The username must be a maximum of %d "
                                   "characters: %s\n",
                                   true, user)
                      : copy_field(config.user, sizeof config.user, user, 159391,
                                   "The username is too long for the connection to the Stovane "
                                   "host. The username must be a maximum of %d characters: %s\n",
                                   true, user);
    if (!err)
        err = gs ? copy_field(config.password, sizeof config.password, password, 202406,
                              "The password is too long for the connection to the Stovane "
                              "Gridvane system. The password must be a maximum of %d "
                              "characters.\n",
                              false, nullptr)
                 : copy_field(config.password, sizeof config.password, password, 159392,
                              "The password is too long for the connection to the Stovane host. "
                              "The password must be a maximum of %d characters.\n",
                              false, nullptr);
    if (!err && gs)
        err = copy_field(config.storage_unit, sizeof config.storage_unit, su, 202407,
                         "The storage unit name is too long for the connection to the Stovane "
                         "Gridvane system. The storage unit name must be a maximum of %d "
                         "characters.\n",
                         false, nullptr);
    // The copies above stop at the first error. The password may already be in config by then, so
    // it is wiped on this path as well.
    if (err) {
        explicit_bzero(&config, sizeof config);
        return err;
    }
    const char *mode = std::getenv("ZVLINK_IP_FAMILY_MODE");
    config.family_mode = zvcl_family_mode(mode);
    if (mode && *mode && *mode != ' ')
        DPRINTF(5, "qx_zvcl_connect_with_config call: IP='%s' (x%x)\n", mode, config.family_mode);

    // A scale-out system's certificate is requested and cached under its storage unit name, not
    // the host used to reach it, so connecting to the same unit through another host finds the
    // same cache file.
    const char *name = gs ? su : host;
    const char *restype = gs ? "QVR Gridvane Shiftunit" : "QVR Stovane";
    zv_certificate_fn supplier = qx_zvcl_certificate_supplier();
    const char *dir = qx_zvcl_qvr_dir_path();
    bool another = true, used_certificate = false;
    err = nullptr;
    // The name matters only when a cache file will be built from it. Without a supplier or a
    // directory the loop is skipped and the name goes unchecked.
    if (supplier && *dir && !cache_name_ok(name)) {
        explicit_bzero(&config, sizeof config);
        return msg_create(209951, CODE_MISUSE,
                          "The certificate cache name '%s' is not a valid file name.",
                          ARGDESC_STRING, name);
    }
    // Tries the cached certificate first. If that connection fails, the file is deleted, so the
    // next pass misses the cache and asks the supplier for a new one. A pass that had to ask the
    // supplier clears another and is therefore the last.
    while (supplier && *dir && another) {
        char path[12288 + 512];
        // With directory "/opt/q" and name "box1" the path is "/opt/q/sec/zvcerts/box1_cer.pem".
        // The 512 extra bytes leave room for the fixed parts and the name after the longest
        // directory, 12287 characters.
        std::snprintf(path, sizeof path, "%s%c%s%c%s%c%s_%s.pem", dir, '/', "sec", '/', "zvcerts",
                      '/', name, "cer");
        // Must start zeroed: read_cert_file leaves the buffer alone when the file is missing or
        // can't be opened, and the first byte is the test for "nothing cached". An empty file
        // counts as not cached too.
        std::vector<char> certificate(CERT_BUFFER, 0);
        read_cert_file(path, certificate.data(), CERT_BUFFER);
        const bool cached = certificate[0] != '\0';
        if (!cached) {
            another = false;
            create_cert_file(restype, name, path, certificate.data(), CERT_BUFFER);
        }
        if (!certificate[0]) {
            DPRINTF(5, "qx_zvcl_connect_with_config call: No certificates to connect.\n");
            // Here another is already false, so this ends the loop. If an earlier pass failed with
            // a cached certificate, its error is still in err and is what the caller gets.
            continue;
        }
        config.cert_flag = 1;
        config.cert_mode = 2;
        config.cert_count = 1;
        // The library is handed the path of the cache file, not the bytes in certificate; those
        // serve only to tell whether there is a certificate at all.
        qj_strlcpy(config.cert_paths[0], path, sizeof config.cert_paths[0]);
        DPRINTF(5, "qx_zvcl_connect_with_config call: Using certificates to connect.\n");
        // Drops the error of the failed cached attempt before the next result overwrites the
        // pointer.
        if (err)
            err_free(err);
        used_certificate = true;
        err = qx_zvcl_connect_with_config_ex(cd, host, &config, check);
        if (!err) {
            DPRINTF(5, "qx_zvcl_connect_with_config_ex call: Connected using certificate.\n");
            break;
        }
        DPRINTF(5,
                "qx_zvcl_connect_with_config_ex call: Fail to connect using certificate. "
                "Error: %s",
                err->text ? err->text : "");
        DPRINTF(5, "qx_zvcl_connect_with_config_ex call: Retrying by fetching certificate from "
                   "ZV resource.\n");
        // This certificate has just come from the supplier, so fetching it again is not tried and
        // the error stands.
        if (!cached)
            break;
        // Removing the file is what makes the next pass go to the supplier instead of reading the
        // same certificate again.
        unlink(path);
    }
    // A connection that tried a certificate never falls back to none.
    if (!used_certificate) {
        DPRINTF(5, "qx_zvcl_connect_with_config call: Connecting without certificate.\n");
        err = qx_zvcl_connect_with_config_ex(cd, host, &config, check);
    }
    // Only now may the password go, since the same config serves each attempt above.
    explicit_bzero(&config, sizeof config);
    return err;
}

}  // namespace

// Matches the whole word without regard to case: "only_ipv6" gives ZV_FAMILY_ONLY_IPV6. Null,
// empty, a leading space or an unknown word such as "IPV6" gives ZV_FAMILY_PREFER_ANY without an
// error.
uint32_t zvcl_family_mode(const char *value)
{
    if (!value || !*value || *value == ' ')
        return ZV_FAMILY_PREFER_ANY;
    static const struct {
        const char *text;
        uint32_t mode;
    } modes[] = {{"PREFER_ANY", ZV_FAMILY_PREFER_ANY},
                 {"PREFER_IPV4", ZV_FAMILY_PREFER_IPV4},
                 {"PREFER_IPV6", ZV_FAMILY_PREFER_IPV6},
                 {"ONLY_IPV4", ZV_FAMILY_ONLY_IPV4},
                 {"ONLY_IPV6", ZV_FAMILY_ONLY_IPV6}};
    for (const auto &m : modes)
        if (strcasecmp(value, m.text) == 0)
            return m.mode;
    return ZV_FAMILY_PREFER_ANY;
}

// Lays config out at fixed byte offsets, so the result does not depend on how the compiler pads
// the struct. Returns the number of bytes written, or 0, with buf untouched, for a version other
// than 1 or 4 or a buffer that is too small.
int zvcl_config_record(const zv_connect_config *c, unsigned char *buf, int size)
{
    const bool v4 = c->version == 4;
    const int need = v4 ? ZV_RECORD_V4_SIZE : ZV_RECORD_V1_SIZE;
    if ((c->version != 1 && !v4) || size < need)
        return 0;
    // Clears the gaps as well, such as bytes 97 to 99 of a version 1 record, so no stack contents
    // reach the library.
    std::memset(buf, 0, static_cast<size_t>(need));
    std::memcpy(buf, c->user, 32);
    std::memcpy(buf + 32, c->password, 64);
    // Version 4 inserts the 51-byte storage unit after the password, which moves the flag byte
    // from 96 to 96 + 51 = 147.
    const int base = v4 ? 147 : 96;
    if (v4)
        std::memcpy(buf + 96, c->storage_unit, 51);
    buf[base] = static_cast<unsigned char>(c->cert_flag);
    // The 32-bit fields start at the next multiple of four after the flag byte: 100 for version 1,
    // 148 for version 4. Everything below is relative to this, so the family mode lands at 100 + 8
    // + 4104 = 4212 or at 4260.
    const int words = v4 ? 148 : 100;
    put32(buf + words, c->cert_mode);
    put32(buf + words + 4, c->cert_count);
    std::memcpy(buf + words + 8, c->cert_paths, sizeof c->cert_paths);
    put32(buf + words + 8 + 4100, c->reserved);
    put32(buf + words + 8 + 4104, c->family_mode);
    return need;
}

// Strips the brackets of an IPv6 literal in the caller's own buffer, so host must be writable,
// then connects with the default compatibility check.
errinfo *qx_zvcl_connect(int32_t *cd, char *host, const char *user, const char *password)
{
    const size_t n = host ? std::strlen(host) : 0;
    // Brackets go only if the first ']' is the last character: "[fe80::1]" (n = 9) has 7
    // characters moved down and becomes "fe80::1", while "[::1]:80" stays as it is.
    if (n >= 2 && host[0] == '[' && std::strchr(host, ']') == host + n - 1) {
        std::memmove(host, host + 1, n - 2);
        host[n - 2] = '\0';
    }
    return qx_zvcl_connect_ex(cd, host, user, password, nullptr);
}

errinfo *qx_zvcl_connect_ex(int32_t *cd, const char *host, const char *user, const char *password,
                            zv_compat_check_fn check)
{
    return connect_common(cd, host, nullptr, user, password, check);
}

errinfo *qx_zvcl_gs_connect_ex(int32_t *cd, const char *host, const char *storage_unit,
                               const char *user, const char *password, zv_compat_check_fn check)
{
    // A null storage unit becomes an empty string, because connect_common takes null to mean a
    // single appliance. The caller thus gets the missing-name error instead of a connection of the
    // wrong kind.
    return connect_common(cd, host, storage_unit ? storage_unit : "", user, password, check);
}

errinfo *qx_zvcl_connect_with_config(int32_t *cd, const char *host, zv_connect_config *config)
{
    return qx_zvcl_connect_with_config_ex(cd, host, config, nullptr);
}

// Connects, runs the compatibility check on the open descriptor, and counts the connection only
// once both have succeeded. The returned error belongs to the caller. After a failed check the
// connection is closed and *cd is -1.
errinfo *qx_zvcl_connect_with_config_ex(int32_t *cd, const char *host, zv_connect_config *config,
                                        zv_compat_check_fn check)
{
    DPRINTF(5, "qx_zvcl_connect_with_config entry: host=%s\n", host);
    if (errinfo *err = connect_with_config(cd, host, config))
        return err;
    // connect_common has already filled this in, but qx_zvcl_connect_with_config passes null.
    if (!check)
        check = qx_zvcl_zvos_compatible;
    if (errinfo *bad = check(*cd)) {
        // Kept aside because *cd is reset to -1 before the debug line below still needs the
        // number.
        const int32_t descriptor = *cd;
        // Never counted, so not through qx_zvcl_disconnect, which lowers the count.
        DPRINTF(5, "qx_zvcl_disconnect: cd=%d\n", descriptor);
        libzvp.disconnect_fn(descriptor);
        *cd = -1;
        DPRINTF(1, "ZVOS compatibility check to ZVR host %s failed, cd=%d: %s\n", host, descriptor,
                bad->text ? bad->text : "");
        // The new message carries the check's code and includes its error, so bad may be freed
        // only after this call.
        errinfo *err = msg_create(130149, bad->code,
                                  "Connecting to '%s' failed due to incompatibility: %s",
                                  ARGDESC_HOST, host, ARGDESC_ERRINFO, bad);
        err_free(bad);
        return err;
    }
    DPRINTF(5, "qx_zvcl_connect_with_config exit, cd=%d for host=%s\n", *cd, host);
    // The counter may be absent; the connection then still succeeds, and 0 is logged as the number
    // of active connections.
    const int32_t active = ZvpConnectCnt ? qj_atomic_increment(ZvpConnectCnt) : 0;
    DPRINTF(5, "qx_zvcl_connect_with_config_ex call: Number of active connections (%d).\n", active);
    return nullptr;
}

// Closes a connection that qx_zvcl_connect_with_config_ex counted and takes it off the count, even
// when the library reports an error for the close. If the library is not initialised it returns
// early and the count stays as it was.
errinfo *qx_zvcl_disconnect(int32_t cd)
{
    if (libzvp.instance == -1)
        return msg_create(79170, CODE_MISUSE,
                          "Disconnecting from a ZVR failed (ZVCL library not initialized).");
    DPRINTF(5, "qx_zvcl_disconnect: cd=%d\n", cd);
    errinfo *err = nullptr;
    if (int e = libzvp.disconnect_fn(cd))
        err = zvcl_lib_error(107484, e, "Disconnecting from a ZVR failed [%d] (%s).");
    else
        DPRINTF(5, "Disconnected from ZVR\n");
    if (ZvpConnectCnt)
        qj_atomic_decrement(ZvpConnectCnt);
    return err;
}

// Connects with user name and password alone: no configuration record, certificate or
// compatibility check, and no change to ZvpConnectCnt. *cd is written only on success.
errinfo *qx_zvcl_connect_test_debug(int32_t *cd, const char *host, const char *user,
                                    const char *password)
{
    DPRINTF(1,
            "WARNING: qx_zvcl_connect_test_debug function is intended for testing/debugging "
            "only: ZVR host=%s\n",
            host);
    if (libzvp.instance == -1)
        return msg_create(79166, CODE_MISUSE,
                          "Connecting to '%s' failed (ZVCL library not initialized).", ARGDESC_HOST,
                          host);
    DPRINTF(5,
            "connect_user_password: calling libzvp.connect_with_user_pwd_fn(host [%s], user "
            "[%s])\n",
            host, user);
    int32_t descriptor = -1;
    int e = libzvp.connect_with_user_pwd_fn(libzvp.instance, host, 0, user, password, &descriptor);
    DPRINTF(5, "connect_user_password: after libzvp.connect_with_user_pwd_fn, cd=%d for host=%s\n",
            descriptor, host);
    // These two name the cause themselves: the library's number and text are not shown.
    if (e == 5075)
        return msg_create(79167, zvcl_err_code(e),
                          "Connecting to '%s' failed (user '%s' does not have sufficient "
                          "access rights).",
                          ARGDESC_HOST, host, ARGDESC_USER, user);
    if (e == 5094)
        return msg_create(79168, zvcl_err_code(e),
                          "Connecting to '%s' failed (an invalid username/password "
                          "combination was given).",
                          ARGDESC_HOST, host);
    if (e)
        return zvcl_lib_error(107483, e, "Connecting to '%s' failed [%d] (%s).", ARGDESC_HOST,
                              host);
    *cd = descriptor;
    return nullptr;
}

// Reports problems only in the debug log. A file that is missing or can't be opened leaves buffer
// as it was, so the caller must clear it beforehand to recognise that case.
void read_cert_file(const char *path, char *buffer, int length)
{
    DPRINTF(5, "Reading Certificate file path '%s'\n", path);
    struct stat sb;
    if (stat(path, &sb) != 0) {
        DPRINTF(5, "Certificate file '%s' does not exist.\n", path);
        return;
    }
    FILE *fp = std::fopen(path, "r");
    if (!fp) {
        DPRINTF(5, "Cannot read certificate file '%s'.\n", path);
        return;
    }
    std::memset(buffer, 0, static_cast<size_t>(length));
    // One byte is kept for the terminator: with the 4096-byte buffer of connect_common at most
    // 4095 bytes are read, and a longer file is cut there.
    size_t n = std::fread(buffer, 1, static_cast<size_t>(length - 1), fp);
    buffer[n] = '\0';
    std::fclose(fp);
}

// Asks the supplier for the certificate and saves it at path for later connections. Nothing is
// returned: failures of the supplier, the directory or the open are printed and freed here, and
// the caller looks at buffer to see whether a certificate arrived.
void create_cert_file(const char *restype, const char *name, const char *path, char *buffer,
                      int length)
{
    zv_certificate_fn supplier = qx_zvcl_certificate_supplier();
    if (!supplier)
        return;
    DPRINTF(5, "Getting ZV Certificate from the Corvane server.\n");
    if (errinfo *err = supplier(restype, name, buffer, length)) {
        errinfo *posted = msg_create(204007, 15000 + errno,
                                     "Unable to query ZV certificate for ZV host '%s' : %s.\n",
                                     ARGDESC_HOST, name, ARGDESC_STRING,
                                     err->text ? err->text : "");
        err_print(posted);
        err_free(posted);
        // The supplier's error is owned here; it goes last because posted was built from its text.
        err_free(err);
        return;
    }
    // An empty answer creates no file.
    if (!buffer[0])
        return;
    std::string dir(path);
    // Cuts the file name off: "/opt/q/sec/zvcerts/box1_cer.pem" leaves "/opt/q/sec/zvcerts". The
    // path must contain a '/', since resize with the "not found" value of rfind would throw.
    dir.resize(dir.rfind('/'));
    if (!qj_mkdirpath(dir.c_str(), 0755)) {
        errinfo *posted = msg_create(204223, 15000 + errno,
                                     "Unable to create directorie(s) '%s' : '%s'.\n", ARGDESC_FILE,
                                     dir.c_str(), ARGDESC_ERRSTR, std::strerror(errno));
        err_print(posted);
        err_free(posted);
        return;
    }
    DPRINTF(5, "Opening Certificate file '%s'.\n", path);
    FILE *fp = std::fopen(path, "w");
    if (!fp) {
        errinfo *posted = msg_create(204009, 15000 + errno, "Unable to open file '%s' : '%s'.\n",
                                     ARGDESC_FILE, path, ARGDESC_ERRSTR, std::strerror(errno));
        err_print(posted);
        err_free(posted);
        return;
    }
    // Writes up to the first zero byte, and the bound keeps strnlen inside the buffer even if the
    // supplier filled it without a terminator.
    std::fwrite(buffer, 1, strnlen(buffer, static_cast<size_t>(length)), fp);
    std::fclose(fp);
}

// Adding 0 reads the shared counter atomically without changing it. Returns 0 when there is no
// counter.
int32_t qx_zvcl_connect_count()
{
    return ZvpConnectCnt ? qj_atomic_exchange_add(ZvpConnectCnt, 0) : 0;
}

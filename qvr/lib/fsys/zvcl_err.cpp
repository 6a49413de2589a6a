// Appliance library errors, versions and capability tests.
#include "qvr/lib/fsys/zvcl_err.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"

namespace {

// Turns failures of the Zvlink library into errinfo messages and decides whether the loaded
// library and the appliance behind a connection are new enough for a feature. A failed library
// call goes through the zvcl_lib_error engines to lib_error_v, which appends the error number and
// the library's text to the caller's pairs. Version tests take the library version, or parse the
// ZVOS version out of the system info text, and compare it in zvcl_version_at_least. The library
// is reached through the function pointers of the shared libzvp, and the calls on a connection
// refuse to run while its instance is -1. A null errinfo means success; the capability tests that
// return int give 0 on a failure.
constexpr int CODE_MISUSE = 10022;
// Used where a version is below the wanted minimum, and where the ZVOS version cannot be parsed
// far enough to compare it.
constexpr int CODE_SHORT = 11000;
// Used for a malformed minimum version text and for a library that does not fit the appliance.
constexpr int CODE_BAD_MIN = 12022;

bool initialised()
{
    return libzvp.instance != -1;
}

// The engine reads as many (tag, value) pairs as the format has arguments;
// the caller's pairs were checked by the zvcl_lib_error fronts.
errinfo *create_with_pairs(int msgnum, int code, const char *format,
                           const std::vector<std::pair<int, const char *>> &args)
{
    // Unused slots stay (0, null), so the call below can pass eight pairs whatever the format
    // needs. Pairs beyond the eighth are dropped; since lib_error_v adds two, a caller has room
    // for six. qx_zvcl_zvos_compatible, for example, gives three and ends up with five.
    std::pair<int, const char *> p[8] = {};
    for (size_t i = 0; i < args.size() && i < 8; ++i)
        p[i] = args[i];
    return msg_engine::msg_create(msgnum, code, format, p[0].first, p[0].second, p[1].first,
                                  p[1].second, p[2].first, p[2].second, p[3].first, p[3].second,
                                  p[4].first, p[4].second, p[5].first, p[5].second, p[6].first,
                                  p[6].second, p[7].first, p[7].second);
}

// Reads nargs pairs of int and const char * from ap, so a wrong count or argument type is
// undefined behaviour. The caller does va_start and va_end.
errinfo *lib_error_v(int msgnum, int code, int e, const char *format, int nargs, va_list ap)
{
    std::vector<std::pair<int, const char *>> args;
    for (int i = 0; i < nargs; ++i) {
        int tag = va_arg(ap, int);
        const char *value = va_arg(ap, const char *);
        args.emplace_back(tag, value);
    }
    char *text = nullptr;
    // The returned pointer and text are the same allocation, hence the single free below, after
    // the content has been copied.
    qx_zvcl_get_last_error_info(e, &text);
    std::string number = std::to_string(e);
    std::string copy = text ? text : "";
    std::free(text);
    // The pairs hold bare pointers into number and copy, so both strings must live until
    // create_with_pairs has returned.
    args.emplace_back(ARGDESC_INT, number.c_str());
    args.emplace_back(ARGDESC_STRING, copy.c_str());
    return create_with_pairs(msgnum, code, format, args);
}

std::string version_text(const zvp_version_t &v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v.major, v.minor, v.patch, v.engineering);
    return buf;
}

}  // namespace

// The results are Linux errno values: 2 is ENOENT, 5 EIO, 17 EEXIST, 39 ENOTEMPTY, 103
// ECONNABORTED and 116 ESTALE.
int zvcl_errno_map(int e)
{
    switch (e) {
    case 5004:
        return 2;
    case 5009:
        return 5;
    case 5028:
        return 103;
    case 5043:
        return 39;
    case 5056:
        return 17;
    case 5057:
        return 116;
    // An unlisted number becomes EINVAL. 5005, for instance, ends as code 10022, the same as
    // CODE_MISUSE, so the code alone does not tell an unmapped library error from an uninitialised
    // library; the message number does.
    default:
        return 22;
    }
}

// The one place where the class is chosen; the class, number and code functions below all go
// through it and so cannot disagree. 5034 gives 29 and 34, 5004 gives 1 and 2.
void zvcl_err_split(int e, int *cls, int *number)
{
    if (e == 5034 || e == 5040) {
        *cls = 29;
        *number = e % 1000;
    } else {
        *cls = 1;
        *number = zvcl_errno_map(e);
    }
}

int zvcl_err_class(int e)
{
    int c, n;
    zvcl_err_split(e, &c, &n);
    return c;
}

int zvcl_err_number(int e)
{
    int c, n;
    zvcl_err_split(e, &c, &n);
    return n;
}

// 5034 becomes 29 * 10000 + 34 = 290034, and 5004 becomes 10002.
int zvcl_err_code(int e)
{
    int c, n;
    zvcl_err_split(e, &c, &n);
    return c * 10000 + n;
}

// Tries the library's detailed error record first and falls back to the plain text for e. The
// record is not selected by e, because get_error_info_fn takes no error number. The return value
// and *text are one allocation, so it must be freed once.
char *qx_zvcl_get_last_error_info(int e, char **text)
{
    char *result = nullptr;
    if (libzvp.get_error_info_fn) {
        // Sized for the largest number of entries that is read below and filled with zeros.
        std::vector<char> buffer(static_cast<size_t>(ZVP_ERRINFO_ENTRIES) * ZVP_ERRINFO_ENTRY, 0);
        int32_t count = 1;
        if (libzvp.get_error_info_fn(&count, buffer.data()) == 0 && count >= 1) {
            // The reported count is cut to what the buffer holds, because the last entry is the
            // one used and its address is computed from count.
            if (count > ZVP_ERRINFO_ENTRIES)
                count = ZVP_ERRINFO_ENTRIES;
            char *entry = buffer.data() + static_cast<size_t>(count - 1) * ZVP_ERRINFO_ENTRY;
            // strnlen bounds the copy to one entry, so text that fills its entry without a
            // terminator does not run into the next one.
            result = xstrdup(std::string(entry, strnlen(entry, ZVP_ERRINFO_ENTRY)).c_str());
        }
    } else {
        DPRINTF(5, "libZvlink version does not support get error info function.\n");
    }
    if (!result) {
        // Reached when the function is absent, fails or reports no entry. An unknown number gives
        // an empty string rather than null, so the result can be printed directly.
        const char *s = libzvp.errstr_fn ? libzvp.errstr_fn(e) : nullptr;
        result = xstrdup(s ? s : "");
    }
    if (text)
        *text = result;
    return result;
}

errinfo *msg_engine::zvcl_lib_error(int msgnum, int e, const char *format, int nargs, ...)
{
    va_list ap;
    va_start(ap, nargs);
    errinfo *err = lib_error_v(msgnum, zvcl_err_code(e), e, format, nargs, ap);
    va_end(ap);
    return err;
}

errinfo *msg_engine::zvcl_lib_error_code(int msgnum, int code, int e, const char *format, int nargs,
                                         ...)
{
    va_list ap;
    va_start(ap, nargs);
    errinfo *err = lib_error_v(msgnum, code, e, format, nargs, ap);
    va_end(ap);
    return err;
}

bool zvcl_version_at_least(const zvp_version_t *v, unsigned major, unsigned minor, unsigned patch,
                           unsigned engineering)
{
    const unsigned have[4] = {v->major, v->minor, v->patch, v->engineering};
    // The wanted numbers are cut to eight bits like the stored ones, so a wanted 256 would compare
    // as 0.
    const unsigned want[4] = {major & 0xFF, minor & 0xFF, patch & 0xFF, engineering & 0xFF};
    for (int i = 0; i < 4; ++i)
        if (have[i] != want[i])
            return have[i] > want[i];
    return true;
}

bool zvcl_version_equal(const zvp_version_t *a, const zvp_version_t *b, int depth)
{
    if (depth < 0 || depth > 3)
        return true;
    const uint8_t x[4] = {a->major, a->minor, a->patch, a->engineering};
    const uint8_t y[4] = {b->major, b->minor, b->patch, b->engineering};
    for (int i = 0; i <= depth; ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

errinfo *qx_zvcl_log_to_zvos(int32_t cd, const char *text)
{
    if (!initialised())
        return msg_create(170289, CODE_MISUSE,
                          "Sending text to the ZVOS log failed (ZVCL library not initialized).");
    if (!libzvp.log_to_zvos_fn)
        return msg_create(170287, CODE_MISUSE,
                          "LibZvlink does not support zvp_log_to_zvos function.");
    // A null text is sent as an empty one.
    int e = libzvp.log_to_zvos_fn(cd, text ? text : "");
    if (e)
        return zvcl_lib_error(170288, e, "log_to_zvos failed ([%d] %s).");
    return nullptr;
}

errinfo *qx_zvcl_version(zvp_version_t *out)
{
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return msg_create(79162, CODE_MISUSE,
                          "Accessing the library version failed (ZVCL library not initialized).");
    // The library fills a local record, so a failing call cannot leave half a version in out.
    zvp_version_t v{};
    int e = libzvp.get_version_fn(&v);
    if (e)
        return zvcl_lib_error(107479, e, "Accessing the library version failed [%d] (%s).");
    out->major = v.major;
    out->minor = v.minor;
    out->patch = v.patch;
    out->engineering = v.engineering;
    std::memcpy(out->build, v.build, sizeof out->build);
    DPRINTF(2, "zvcl_version %d.%d.%d.%d\n", out->major, out->minor, out->patch, out->engineering);
    return nullptr;
}

namespace {

// The minimum test; *flag (may be absent) 1 when reached; report_short: a
// shortfall is an error.
errinfo *min_version(const char *minimum, int *flag, bool report_short)
{
    // Numbers missing from the text stay 0, so "3.3" means 3.3.0.0. One number is enough; a text
    // that does not begin with a number is refused.
    unsigned m[4] = {0, 0, 0, 0};
    if (!minimum || !*minimum ||
        std::sscanf(minimum, "%u.%u.%u.%u", &m[0], &m[1], &m[2], &m[3]) < 1)
        return msg_create(96619, CODE_BAD_MIN, "Invalid minimum ZVCL version '%s'", ARGDESC_STRING,
                          minimum ? minimum : "<NULL>");
    // This test brings the library up itself, so it can run before the caller has initialised it.
    if (errinfo *err = qx_zvcl_init())
        return err;
    zvp_version_t v{};
    errinfo *err = qx_zvcl_version(&v);
    // Comes before the test of err, so the init above is matched on the failure path too.
    qx_zvcl_fini_and_unload_lib(0);
    if (err)
        return err;
    if (zvcl_version_at_least(&v, m[0], m[1], m[2], m[3])) {
        if (flag)
            *flag = 1;
        return nullptr;
    }
    // In this mode a library that is too old is an answer and not an error: *flag keeps the 0 that
    // qx_zvcl_min_version_v2 stored.
    if (!report_short) {
        DPRINTF(1, "libZvlink version is '%u.%u.%u.%u'; version '%s' or later is required.\n",
                v.major, v.minor, v.patch, v.engineering, minimum);
        return nullptr;
    }
    return msg_create(96620, CODE_SHORT,
                      "libZvlink version is '%u.%u.%u.%u'; version '%s' or later is required.",
                      ARGDESC_UINT, uinttostr(v.major), ARGDESC_UINT, uinttostr(v.minor),
                      ARGDESC_UINT, uinttostr(v.patch), ARGDESC_UINT, uinttostr(v.engineering),
                      ARGDESC_STRING, minimum);
}

}  // namespace

errinfo *qx_zvcl_min_version(const char *minimum)
{
    return min_version(minimum, nullptr, true);
}

// The flag pointer is required here. A 0 can mean too old or failed; the returned errinfo tells
// which.
errinfo *qx_zvcl_min_version_v2(const char *minimum, int *flag)
{
    *flag = 0;
    return min_version(minimum, flag, false);
}

errinfo *qx_zvcl_get_system_info(int32_t cd, zvp_sysinfo_t *out)
{
    if (!out)
        return msg_create(83216, CODE_MISUSE,
                          "Retrieving system information failed (no buffer provided).");
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return msg_create(83217, CODE_MISUSE,
                          "Retrieving system information failed (ZVCL library not initialized).");
    // Older libraries may lack this entry, so the pointer is tested before use.
    if (!libzvp.get_system_info_fn)
        return zvcl_not_supported("zvp_get_system_info");
    zvp_sysinfo_t info{};
    int e = libzvp.get_system_info_fn(cd, &info);
    // The code is fixed here instead of mapped from e: 5004 gives 10022, not 10002. The number and
    // text from the library still reach the message.
    if (e)
        return zvcl_lib_error_code(107493, CODE_MISUSE, e,
                                   "Retrieving system information failed [%d] (%s).");
    *out = info;
    return nullptr;
}

int parse_zvos_version(const char *text, int *major, int *minor, int *patch, int *eng, int *build)
{
    int n = std::sscanf(text, "Stovane OS %d.%d.%d.%d-%d", major, minor, patch, eng, build);
    // sscanf returns EOF, a negative number, when the text ends before the first conversion;
    // callers expect a count.
    return n < 0 ? 0 : n;
}

// Since it returns a count, an error from the system info query is logged and freed here, and the
// caller sees 0.
int qx_zvcl_get_zvos_version(int32_t cd, int *major, int *minor, int *patch, int *eng, int *build)
{
    if (cd == -1 || !major || !minor || !patch || !eng || !build) {
        DPRINTF(0, "Invalid parameters to qx_get_zvos_version.");
        return 0;
    }
    zvp_sysinfo_t info{};
    if (errinfo *err = qx_zvcl_get_system_info(cd, &info)) {
        DPRINTF(0, "Failed to get ZV OS version [%s].\n", err->text ? err->text : "?");
        err_free(err);
        return 0;
    }
    char text[65];
    qj_strlcpy(text, info.texts[2], sizeof text);
    if (!*text)
        return 0;
    DPRINTF(2, "ZV OS version [%s].\n", text);
    return parse_zvos_version(text, major, minor, patch, eng, build);
}

namespace {

// The flag pointer selects the mode: without it a version that is too old is an error, with it the
// result is a null errinfo and an unchanged *flag. A version that cannot be parsed is an error in
// both modes.
errinfo *min_zvos(int32_t cd, unsigned major, unsigned minor, int *flag)
{
    int v[5] = {0, 0, 0, 0, 0};
    if (qx_zvcl_get_zvos_version(cd, &v[0], &v[1], &v[2], &v[3], &v[4]) < 4)
        return msg_create(158318, CODE_SHORT, "Failed to parse ZVOS version.");
    // The numbers are narrowed to the eight bits of the version record so that the library
    // comparison can be reused.
    zvp_version_t have{static_cast<uint8_t>(v[0]),
                       static_cast<uint8_t>(v[1]),
                       static_cast<uint8_t>(v[2]),
                       static_cast<uint8_t>(v[3]),
                       {}};
    if (zvcl_version_at_least(&have, major, minor, 0, 0)) {
        if (flag)
            *flag = 1;
        return nullptr;
    }
    if (flag) {
        DPRINTF(1, "ZVOS version is '%u.%u.%u.%u'; version '%u.%u.0.0' or later is required.", v[0],
                v[1], v[2], v[3], major, minor);
        return nullptr;
    }
    return msg_create(158319, CODE_SHORT,
                      "ZVOS version is '%u.%u.%u.%u'; version '%u.%u.0.0' or later is required.",
                      ARGDESC_UINT, uinttostr(v[0]), ARGDESC_UINT, uinttostr(v[1]), ARGDESC_UINT,
                      uinttostr(v[2]), ARGDESC_UINT, uinttostr(v[3]), ARGDESC_UINT,
                      uinttostr(major), ARGDESC_UINT, uinttostr(minor));
}

// Both the library and the appliance must reach their minimum for *flag to become 1. The library
// is tested first, and if it is too old the appliance is not asked and the result is 0 without an
// error.
errinfo *two_step(int32_t cd, const char *library, unsigned major, unsigned minor, int *flag)
{
    *flag = 0;
    int have = 0;
    if (errinfo *err = qx_zvcl_min_version_v2(library, &have))
        return err;
    if (have)
        return qx_zvcl_min_zvos_version_v2(cd, major, minor, flag);
    return nullptr;
}

// Major and minor numbers of the connection's ZVOS, or false.
bool zvos_pair(int32_t cd, int *major, int *minor, int *patch, int *eng, int *count)
{
    // Zeros stand in for fields that the parse does not reach; *count tells how many are real.
    int v[5] = {0, 0, 0, 0, 0};
    *count = qx_zvcl_get_zvos_version(cd, &v[0], &v[1], &v[2], &v[3], &v[4]);
    *major = v[0];
    *minor = v[1];
    *patch = v[2];
    *eng = v[3];
    return *count > 0;
}

}  // namespace

errinfo *qx_zvcl_min_zvos_version(int32_t cd, unsigned major, unsigned minor)
{
    return min_zvos(cd, major, minor, nullptr);
}

errinfo *qx_zvcl_min_zvos_version_v2(int32_t cd, unsigned major, unsigned minor, int *flag)
{
    *flag = 0;
    return min_zvos(cd, major, minor, flag);
}

errinfo *qx_zvcl_is_zvct_capable(int32_t cd, int *flag)
{
    return two_step(cd, "3.3.0.0", 6, 0, flag);
}

errinfo *qx_zvcl_is_zvcr_capable(int32_t cd, int *flag)
{
    return two_step(cd, "3.0.0.0", 5, 5, flag);
}

// Unlike the two flag tests above, a shortfall is an error here, so qx_zvcl_open_ex_with_iflags_su
// can return it as the reason for refusing an open.
errinfo *qx_zvcl_is_fss_capable(int32_t cd)
{
    if (errinfo *err = qx_zvcl_min_version("3.2.0.0"))
        return err;
    return qx_zvcl_min_zvos_version(cd, 5, 7);
}

// Reports 0 whatever the connection is.
errinfo *qx_zvcl_is_zvct_recall_throw_overflow_error_capable(int32_t, int *flag)
{
    *flag = 0;
    return nullptr;
}

// Reads the system info directly instead of calling qx_zvcl_get_zvos_version, so that the errinfo
// reaches the caller and the version text can be shown in the message.
errinfo *qx_zvcl_is_smt_capable(int32_t cd)
{
    if (!initialised())
        return msg_create(108022, CODE_MISUSE,
                          "ZVOS Secure Multi-Tenancy capability check failed (ZVCL library not "
                          "initialized).");
    zvp_sysinfo_t info{};
    if (errinfo *err = qx_zvcl_get_system_info(cd, &info)) {
        DPRINTF(1, "qx_zvcl_is_smt_capable: get_system_info failed: %s\n",
                err->text ? err->text : "");
        return err;
    }
    char text[65];
    qj_strlcpy(text, info.texts[2], sizeof text);
    int v[5] = {0, 0, 0, 0, 0};
    // One field is enough, and a missing minor number counts as 0: a version of just 6 passes, a
    // version of just 5 does not.
    if (parse_zvos_version(text, &v[0], &v[1], &v[2], &v[3], &v[4]) < 1)
        return msg_create(108023, CODE_MISUSE,
                          "Unable to get ZVOS version information to check Secure Multi-Tenancy "
                          "capability.");
    // The first accepted version is 5.5.
    if (v[0] < 5 || (v[0] == 5 && v[1] <= 4))
        return msg_create(108024, CODE_MISUSE, "'%s' does not support Secure Multi-Tenanacy",
                          ARGDESC_STRING, text);
    return nullptr;
}

int qx_zvcl_is_vsr_capable(int32_t cd_a, int32_t cd_b)
{
    zvp_version_t lib{};
    if (errinfo *err = qx_zvcl_version(&lib)) {
        DPRINTF(0, "Failed to get Zvlink version [%s].\n", err->text ? err->text : "");
        err_free(err);
        return 0;
    }
    if (lib.major <= 2) {
        DPRINTF(0, "Zvlink does not support VSR API.\n");
        return 0;
    }
    int v[5] = {0, 0, 0, 0, 0};
    if (qx_zvcl_get_zvos_version(cd_a, &v[0], &v[1], &v[2], &v[3], &v[4]) < 4)
        return 0;
    zvp_version_t a{static_cast<uint8_t>(v[0]),
                    static_cast<uint8_t>(v[1]),
                    static_cast<uint8_t>(v[2]),
                    static_cast<uint8_t>(v[3]),
                    {}};
    bool a_ok = zvcl_version_at_least(&a, 5, 6, 0, 4) ||
                (a.minor == 5 && zvcl_version_at_least(&a, 5, 5, 2, 1));
    if (qx_zvcl_get_zvos_version(cd_b, &v[0], &v[1], &v[2], &v[3], &v[4]) < 4)
        return 0;
    zvp_version_t b{static_cast<uint8_t>(v[0]),
                    static_cast<uint8_t>(v[1]),
                    static_cast<uint8_t>(v[2]),
                    static_cast<uint8_t>(v[3]),
                    {}};
    bool b_ok = zvcl_version_at_least(&b, 5, 6, 0, 3) ||
                (b.minor == 5 && zvcl_version_at_least(&b, 5, 5, 2, 0));
    return a_ok && b_ok ? 1 : 0;
}

int qx_zvcl_skip_fastcopy(int32_t cd)
{
    int major, minor, patch, eng, count;
    zvos_pair(cd, &major, &minor, &patch, &eng, &count);
    // Major and minor are all that is compared, so two fields suffice. An unreadable version gives
    // 0, the same answer as an old one.
    if (count < 2)
        return 0;
    zvp_version_t v{static_cast<uint8_t>(major), static_cast<uint8_t>(minor), 0, 0, {}};
    return zvcl_version_at_least(&v, 7, 11, 0, 0) ? 1 : 0;
}

errinfo *qx_zvcl_zvos_compatible(int32_t cd)
{
    if (!initialised())
        return msg_create(101326, CODE_MISUSE,
                          "ZVOS compatiblity check failed (ZVCL library not initialized).");
    zvp_version_t lib{};
    if (errinfo *err = qx_zvcl_version(&lib))
        return err;
    char build[33];
    qj_strlcpy(build, lib.build, sizeof build);
    std::string libtext = version_text(lib) + "." + build;
    // Without the library's own check the pair counts as compatible.
    if (!libzvp.zvos_compatible_fn) {
        DPRINTF(1, "libZvlink version '%s' does not support zvp_zvos_compatible function.\n",
                libtext.c_str());
        return nullptr;
    }
    zvp_sysinfo_t info{};
    char zvos[65] = "";
    // The error is dropped on purpose: the text serves the messages and the exception for library
    // 2.5 below, and the library's own check does not depend on it.
    if (errinfo *err = qx_zvcl_get_system_info(cd, &info))
        err_free(err);
    else
        qj_strlcpy(zvos, info.texts[2], sizeof zvos);
    uint8_t compatible = 0;
    int e = libzvp.zvos_compatible_fn(cd, &compatible);
    DPRINTF(2, "zvos_compatible, cd=%d returned errnum=%d, compatible=%d\n", cd, e, compatible);
    if (e)
        return zvcl_lib_error(
            101327, e,
            "Unable to check compatiblity for libZvlink version '%s' with '%s' on connection %d "
            "([%d] %s).\n",
            ARGDESC_STRING, libtext.c_str(), ARGDESC_STRING, zvos, ARGDESC_INT, inttostr(cd));
    // Overrides the library's refusal for library 2.5 with ZVOS 5.1 to 5.4: 5.3 is accepted, while
    // 5.0 and 5.5 stay refused.
    if (!compatible && lib.major == 2 && lib.minor == 5) {
        int v[5] = {0, 0, 0, 0, 0};
        if (parse_zvos_version(zvos, &v[0], &v[1], &v[2], &v[3], &v[4]) >= 2 && v[0] == 5 &&
            v[1] >= 1 && v[1] <= 4) {
            DPRINTF(5, "libZvlink '%s' accepted with '%s'\n", libtext.c_str(), zvos);
            compatible = 1;
        }
    }
    if (!compatible)
        return msg_create(101328, CODE_BAD_MIN,
                          "libZvlink version '%s' is incompatible with '%s' on connection %d.\n",
                          ARGDESC_STRING, libtext.c_str(), ARGDESC_STRING, zvos, ARGDESC_INT,
                          inttostr(cd));
    DPRINTF(2, "libZvlink '%s' compatible with '%s'\n", libtext.c_str(), zvos);
    return nullptr;
}

// *word is left unwritten when the library is not initialised or lacks the function. Otherwise it
// gets the bits within the mask: a raw 0xFF is handed on as 0x3B. A capability bit outside the
// mask does not reach callers until the mask is widened.
errinfo *qx_zvcl_get_capability(int32_t cd, uint32_t *word)
{
    if (!initialised())
        return msg_create(108354, CODE_MISUSE,
                          "get capability  failed (ZVCL library not initialized)).");
    if (!libzvp.get_capability_fn)
        return msg_create(108355, CODE_MISUSE,
                          "LibZvlink does not support zvp_get_capability function.");
    uint32_t w = 0;
    int e = libzvp.get_capability_fn(cd, &w);
    errinfo *err = nullptr;
    if (e) {
        err = zvcl_lib_error(108356, e, "get capability failed ([%d] %s).");
        // The word is still stored after a failure, as 0, so a caller that looks at it finds no
        // capability set.
        w = 0;
    }
    *word = w & 0x1600B3Bu;
    DPRINTF(2, "zvr_capability 0x%x\n", *word);
    return err;
}

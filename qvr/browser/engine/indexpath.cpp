// The path forms of the client file index per client name space.
#include "qvr/browser/engine/indexpath.h"

#include <cctype>
#include <cstring>
#include <string>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// The bufferless calls each write to their own buffer, so the result of one conversion survives a
// call of another. The exception is the NS_NT dispatch: it calls `nt_to_index` or `nt_from_index`
// without a buffer, which also overwrites NtToBuf or NtFromBuf.
char ToIndexBuf[RECOVER_PATH_MAX];
char FromIndexBuf[RECOVER_PATH_MAX];
char NtToBuf[RECOVER_PATH_MAX];
char NtFromBuf[RECOVER_PATH_MAX];
char ToNativeBuf[RECOVER_PATH_MAX];
char FromNativeBuf[RECOVER_PATH_MAX];
std::string SybaseServer;

// The text is a finished std::string before anything is written, so a caller may convert a path in
// place. A caller's buffer passed with size 0 must hold RECOVER_PATH_MAX bytes.
char *emit(const std::string &text, char *out, size_t size, char *own)
{
    if (!out) {
        out = own;
        size = RECOVER_PATH_MAX;
    } else if (size == 0) {
        size = RECOVER_PATH_MAX;
    }
    qj_strlcpy(out, text.c_str(), size);
    return out;
}

std::string slashes_to(const char *s, char from, char to)
{
    std::string r(s);
    for (char &c : r)
        if (c == from)
            c = to;
    return r;
}

// Every "/" after the first character becomes "./", except before "<" or after ">": "/db/tbl"
// gives "MSSQL:/db./tbl". A slash at the end is split too, since the terminator read behind it is
// not "<".
std::string mssql_to_index(const char *src)
{
    std::string r = "MSSQL:";
    size_t n = strlen(src);
    for (size_t i = 0; i < n; i++) {
        char c = src[i];
        bool split = i > 0 && c == '/' && src[i + 1] != '<' && src[i - 1] != '>';
        if (split)
            r += "./";
        else
            r += c;
    }
    return r;
}

// The text behind the first ":", or nothing with the name space's message.
bool behind_colon(const char *src, int msgnum, const char *text, std::string &rest)
{
    // The text before the colon is dropped without being compared to the name space's prefix.
    const char *colon = strchr(src, ':');
    if (!colon) {
        msg_print(msgnum, 0, MSG_STDERR, text);
        return false;
    }
    rest = colon + 1;
    return true;
}

std::string mssql_from_index(const char *src)
{
    std::string rest;
    if (!behind_colon(src, 16247, "Malformed MSSQL path\n", rest))
        return {};
    std::string r;
    if (rest.empty() || rest[0] != '/')
        r += '/';
    // A dot gets a slash behind it unless one follows already: "MSSQL:db.tbl" and "MSSQL:/db./tbl"
    // both give "/db./tbl".
    for (size_t i = 0; i < rest.size(); i++) {
        r += rest[i];
        if (rest[i] == '.' && (i + 1 >= rest.size() || rest[i + 1] != '/'))
            r += '/';
    }
    return r;
}

std::string to_index_form(const char *src)
{
    switch (get_client_namespace()) {
    case NS_NT:
        return nt_to_index(src, nullptr, 0);
    case NS_MSSQL:
        return mssql_to_index(src);
    case NS_MSEXCH:
        return std::string("MSEXCH:") + src;
    case NS_NOTES:
        return std::string("NOTES:") + src;
    case NS_SYBASE:
        if (SybaseServer.empty())
            return {};
        // With the server set to "SRV", "/db" becomes "/SRV:/db".
        return "/" + SybaseServer + ":" + src;
    case NS_MEDI:
        return std::string("MEDI:") + src;
    default:
        return src;
    }
}

std::string from_index_form(const char *src)
{
    std::string rest;
    switch (get_client_namespace()) {
    case NS_NT:
        return nt_from_index(src, nullptr, 0);
    case NS_MSSQL:
        return mssql_from_index(src);
    case NS_MSEXCH:
        return behind_colon(src, 16246, "Malformed exchange path\n", rest) ? rest : "";
    case NS_MEDI:
        return behind_colon(src, 47428, "Malformed MEDITECH path\n", rest) ? rest : "";
    // Notes and Sybase index paths have no case above, so they come back with their prefix.
    default:
        return src;
    }
}

}  // namespace

char *indexbr_to_index_path(const char *src, char *out, size_t size)
{
    return emit(src ? to_index_form(src) : std::string(), out, size, ToIndexBuf);
}

char *indexbr_from_index_path(const char *src, char *out, size_t size)
{
    return emit(src ? from_index_form(src) : std::string(), out, size, FromIndexBuf);
}

char *nt_to_index(const char *src, char *out, size_t size)
{
    std::string r;
    // Without this case the root would lose its slash, gain a colon and come out as ":\".
    if (src && strcmp(src, "/") == 0) {
        r = "/";
    } else if (src) {
        const char *p = src;
        if (*p == '/') {
            while (*p == '/')
                p++;
            // A UNC path has no drive, so only its separators change; the slash in front belongs
            // to the browse form.
            if (is_unc_path(p))
                return emit(slashes_to(p, '/', '\\'), out, size, NtToBuf);
            // The drive name ends at "/" or ":", so "/c/dir" and "/c:/dir" both give "C:\dir". The
            // cast keeps bytes above 127 from reaching toupper as negative values, which is
            // undefined.
            while (*p && *p != '/' && *p != ':')
                r += static_cast<char>(toupper(static_cast<unsigned char>(*p++)));
            r += ':';
            if (*p == ':')
                p++;
        }
        r += slashes_to(p, '/', '\\');
        // A drive alone, "/c", becomes "C:\": on Windows "C:" would mean the current directory of
        // that drive, not its root.
        if (!r.empty() && r.back() == ':')
            r += '\\';
    }
    return emit(r, out, size, NtToBuf);
}

char *nt_from_index(const char *src, char *out, size_t size)
{
    std::string r;
    if (!src)
        return emit(r, out, size, NtFromBuf);
    if (is_unc_path(src)) {
        r = std::string("/") + src;
        // Server and share keep their backslashes; only the file part behind the share gets
        // slashes. The 1 in the offset counts the slash put in front of the copy.
        if (get_unc_obj_type(src) == UNC_OBJ_SHARE) {
            const char *file = get_unc_file_path(src);
            if (file && file >= src) {
                size_t at = 1 + static_cast<size_t>(file - src);
                for (size_t i = at; i < r.size(); i++)
                    if (r[i] == '\\')
                        r[i] = '/';
            }
        }
        return emit(r, out, size, NtFromBuf);
    }
    // This is the browse form of a UNC path already, so it passes unchanged.
    if (src[0] == '/' && is_unc_path(src + 1))
        return emit(src, out, size, NtFromBuf);
    const char *p = src;
    // "C:\dir" and "c:dir" both give "/C/dir". A path without a colon only has its backslashes
    // turned.
    if (const char *colon = strchr(src, ':')) {
        r += '/';
        for (; p < colon; p++)
            r += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
        p = colon + 1;
        if (*p && *p != '/' && *p != '\\')
            r += '/';
    }
    r += slashes_to(p, '\\', '/');
    return emit(r, out, size, NtFromBuf);
}

char *to_native_path(const char *src, char *out, size_t size)
{
    return emit(src ? src : "", out, size, ToNativeBuf);
}

char *from_native_path(const char *src, char *out, size_t size)
{
    return emit(src ? src : "", out, size, FromNativeBuf);
}

void indexbr_set_sybase_server(const char *name)
{
    SybaseServer = name ? name : "";
}

// Parsing and matching of user-list entries.
#include "rpc/lib/svc/userlist.h"

#include <netdb.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

constexpr size_t STATE_STACK_START = 200;
constexpr size_t STATE_STACK_MAX = 10000;

// ---- Words and symbols ----

enum tok_kind { T_SYM, T_NAME, T_KEYWORD };

enum keyword {
    KW_NONE,
    KW_USER,
    KW_GROUP,
    KW_DOMAIN,
    KW_DOMAINTYPE,
    KW_HOST,
    KW_DOMAINSID,
    KW_USERSID,
    KW_DOMAINPDC,
    KW_ISROOT,
    KW_INSTNAME,
};

struct token {
    tok_kind kind;
    char sym;
    keyword kw;
    const char *word;  // text kept in the state's word list
};

keyword keyword_of(const char *w)
{
    static const struct {
        const char *name;
        keyword kw;
    } table[] = {
        {"user", KW_USER},           {"group", KW_GROUP},
        {"domain", KW_DOMAIN},       {"domaintype", KW_DOMAINTYPE},
        {"host", KW_HOST},           {"domainsid", KW_DOMAINSID},
        {"usersid", KW_USERSID},     {"domainpdc", KW_DOMAINPDC},
        {"isroot", KW_ISROOT},       {"qxinstancename", KW_INSTNAME},
        {"qxinstname", KW_INSTNAME},
    };
    for (const auto &k : table)
        if (strcasecmp(k.name, w) == 0)
            return k.kw;
    return KW_NONE;
}

bool is_symbol(char c)
{
    return c == '#' || c == '=' || c == '&' || c == '@' || c == '/' || c == ',';
}

bool is_blank_lead(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// 0, or 2 when memory or the token budget runs out.
int tokenize(userlist_parse_state *st, std::vector<token> &out)
{
    const char *p = st->text ? st->text : "";
    val *tail = nullptr;
    for (val *v = st->words; v; v = v->next)
        tail = v;
    size_t budget = STATE_STACK_START;
    for (;;) {
        while (is_blank_lead(*p))
            ++p;
        if (!*p)
            return 0;
        if (out.size() >= budget) {
            if (budget >= STATE_STACK_MAX)
                return 2;
            budget = std::min(budget * 2, STATE_STACK_MAX);
        }
        if (is_symbol(*p)) {
            out.push_back({T_SYM, *p, KW_NONE, nullptr});
            ++p;
            continue;
        }
        const char *start = p;
        size_t len;
        if (*p == '"' || *p == '\'') {
            char q = *p++;
            start = p;
            while (*p && *p != q)
                ++p;
            len = static_cast<size_t>(p - start);
            if (*p)
                ++p;
        } else {
            while (*p && !is_symbol(*p) && *p != '\t' && *p != '\n')
                ++p;
            len = static_cast<size_t>(p - start);
        }
        if (len > USERLIST_WORD_MAX)
            len = USERLIST_WORD_MAX;
        std::string w(start, len);
        val *before = tail;
        vallist_append(&st->words, &tail, w.c_str());
        if (tail == before || !tail)
            return 2;
        keyword kw = keyword_of(tail->text);
        out.push_back({kw == KW_NONE ? T_NAME : T_KEYWORD, 0, kw, tail->text});
    }
}

char *dup_or_null(const char *s, bool &oom)
{
    if (!s)
        return nullptr;
    char *d = strdup(s);
    if (!d)
        oom = true;
    return d;
}

bool is_sym(const token &t, char c)
{
    return t.kind == T_SYM && t.sym == c;
}
bool is_name(const token &t)
{
    return t.kind == T_NAME;
}

// One item from tokens [b, e); 1 on a syntax error.
int parse_item(const token *b, const token *e, user_entry_item *item, bool &oom)
{
    size_t n = static_cast<size_t>(e - b);
    if (n == 0) {
        item->kind = USER_ITEM_EMPTY;
        return 0;
    }
    if (n == 1 && b[0].kind == T_KEYWORD && b[0].kw == KW_ISROOT) {
        item->kind = USER_ITEM_ISROOT;
        return 0;
    }
    if (n == 5 && is_name(b[0]) && is_sym(b[1], '/') && is_name(b[2]) && is_sym(b[3], '@') &&
        is_name(b[4])) {
        item->kind = USER_ITEM_USERHOSTDOMAIN;
        item->user = dup_or_null(b[0].word, oom);
        item->host = dup_or_null(b[2].word, oom);
        item->domain = dup_or_null(b[4].word, oom);
        return 0;
    }
    if (n == 3 && b[0].kind == T_KEYWORD && is_sym(b[1], '=') && is_name(b[2])) {
        char **slot = nullptr;
        switch (b[0].kw) {
        case KW_USER:
            item->kind = USER_ITEM_USER;
            slot = &item->user;
            break;
        case KW_GROUP:
            item->kind = USER_ITEM_GROUP;
            slot = &item->group;
            break;
        case KW_HOST:
            item->kind = USER_ITEM_HOST;
            slot = &item->host;
            break;
        case KW_DOMAIN:
            item->kind = USER_ITEM_DOMAIN;
            slot = &item->domain;
            break;
        case KW_DOMAINTYPE:
            item->kind = USER_ITEM_DOMAINTYPE;
            slot = &item->domaintype;
            break;
        case KW_DOMAINSID:
            item->kind = USER_ITEM_DOMAINSID;
            slot = &item->domainsid;
            break;
        case KW_USERSID:
            item->kind = USER_ITEM_USERSID;
            slot = &item->usersid;
            break;
        case KW_DOMAINPDC:
            item->kind = USER_ITEM_DOMAINPDC;
            slot = &item->domainpdc;
            break;
        case KW_INSTNAME:
            item->kind = USER_ITEM_INSTNAME;
            slot = &item->instname;
            break;
        default:
            return 1;
        }
        *slot = dup_or_null(b[2].word, oom);
        return 0;
    }
    return 1;
}

void free_items(user_entry_item *item)
{
    while (item) {
        user_entry_item *next = item->next;
        free(item->user);
        free(item->host);
        free(item->domain);
        free(item->group);
        free(item->domaintype);
        free(item->domainsid);
        free(item->usersid);
        free(item->domainpdc);
        free(item->instname);
        free(item);
        item = next;
    }
}

// ---- Process-wide lists ----

struct domain_lists {
    std::mutex lock;
    std::vector<std::string> trusted;
    std::vector<std::string> untrusted;
};

domain_lists &domains()
{
    static domain_lists *lists = [] {
        auto *l = new domain_lists;
        char name[256] = {};
        if (qj_getdomainname(name, 255) == 0 && name[0])
            l->trusted.emplace_back(name);
        return l;
    }();
    return *lists;
}

bool is_trusted_domain(const char *name)
{
    if (!name)
        return true;
    domain_lists &d = domains();
    std::lock_guard<std::mutex> g(d.lock);
    for (const auto &t : d.trusted)
        if (t == name)
            return true;
    bool cached = false;
    for (const auto &u : d.untrusted)
        if (u == name) {
            cached = true;
            break;
        }
    if (!cached)
        d.untrusted.emplace_back(name);
    return false;
}

const std::string &process_user()
{
    static const std::string *name = [] {
        auto *s = new std::string;
        char buf[4096];
        passwd pw{}, *res = nullptr;
        if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
            *s = res->pw_name;
        return s;
    }();
    return *name;
}

// ---- Check context ----

struct check_ctx {
    const qjmoauth_parms *parms;
    const char *host;
    bool host_is_me;
    userlist_host_cmp_fn host_cmp;
    bool plain_users;
    bool validate;
    int flags;
    errinfo *warning;
    errinfo *error;
    char pattern_buf[USERLIST_MATCHBUF];
    char subject_buf[USERLIST_MATCHBUF];
};

void set_error(check_ctx &c, errinfo *err)
{
    if (c.error)
        msg_free(c.error);
    c.error = err;
}

void set_warning(check_ctx &c, errinfo *err)
{
    if (c.warning)
        msg_free(c.warning);
    c.warning = err;
}

void lower_into(char *buf, const char *s)
{
    size_t i = 0;
    for (; s[i] && i < USERLIST_MATCHBUF - 1; ++i)
        buf[i] = static_cast<char>(tolower(static_cast<unsigned char>(s[i])));
    buf[i] = '\0';
}

bool pattern_match(check_ctx &c, const char *pattern, const char *subject)
{
    if (!subject || !*subject || !pattern)
        return false;
    lower_into(c.pattern_buf, pattern);
    lower_into(c.subject_buf, subject);
    return fmatch(c.pattern_buf, c.subject_buf) != 0;
}

const char *first_attr_value(const qjmoauth_parms *p, const char *name)
{
    if (!p)
        return nullptr;
    attr *a = attrlist_find(p->attrs, name);
    return a && a->values ? a->values->text : nullptr;
}

bool has_wild(const char *s)
{
    return strpbrk(s, "*[]$") != nullptr;
}

bool valid_hostname(const char *s)
{
    std::string copy(s);
    return is_validhostname(copy.data()) != 0;
}

bool host_match(check_ctx &c, const char *p)
{
    const char *h = c.host;
    if (!p || !h)
        return true;
    if (strcasecmp(p, "localhost") == 0)
        return c.host_is_me;
    if (pattern_match(c, p, h))
        return true;
    if (strchr(p, '*'))
        return false;
    if (valid_hostname(p))
        return (c.host_cmp ? c.host_cmp : samehost)(p, h) != 0;
    set_error(c, msg_create(75804, 35005, "Host name %s is not valid", ARGDESC_HOST, p));
    return false;
}

bool domain_match(check_ctx &c, const char *d)
{
    if (!d)
        return true;
    const qjmoauth_parms *p = c.parms;
    if (!p->domain || !*p->domain || !p->domaintype || !*p->domaintype)
        return false;
    if (strcasecmp(p->domaintype, "winlocal") == 0)
        return false;
    if (!pattern_match(c, d, p->domain))
        return false;
    if (strncasecmp(p->domaintype, "win", 3) == 0) {
        const char *usid = first_attr_value(p, "user SID");
        const char *dsid = first_attr_value(p, "domain SID");
        if (usid && dsid && strncmp(usid, dsid, strlen(dsid)) != 0) {
            if (c.flags & USERLIST_TRACE)
                msg_print(75805, 12013, MSG_STDERR, "Inconsistent Domain and User SID\n");
            return false;
        }
    }
    return true;
}

bool is_kerberos_ntlm(const qjmoauth_parms *p)
{
    return p->domaintype &&
           (strcasecmp(p->domaintype, "Kerberos") == 0 || strcasecmp(p->domaintype, "NTLM") == 0);
}

bool host_or_domain_match(check_ctx &c, const char *x)
{
    if (!x)
        return true;
    bool krb = is_kerberos_ntlm(c.parms);
    if (host_match(c, x) && (krb || !is_trusted_domain(x)))
        return true;
    if (!domain_match(c, x))
        return false;
    if (!valid_hostname(x) || is_trusted_domain(x) || krb)
        return true;
    if (c.flags & USERLIST_TRACE)
        msg_print(108505, 15013, MSG_STDERR,
                  "The domain %s used by user %s is not accepted because\nit is only a known "
                  "host name and not a trusted domain name",
                  ARGDESC_STRING, x, ARGDESC_USER, c.parms->user ? c.parms->user : "");
    return false;
}

bool user_in_groups(const qjmoauth_parms *p, const char *name)
{
    for (uint32_t i = 0; i < p->groups.groups_len; ++i)
        if (p->groups.groups_val[i] && strcasecmp(p->groups.groups_val[i], name) == 0)
            return true;
    return false;
}

bool userat_match(check_ctx &c, const char *u, const char *x)
{
    if (c.validate) {
        if (x && !has_wild(x) && !valid_hostname(x) && !is_trusted_domain(x))
            set_warning(c, msg_create(75803, 35005,
                                      "'%s' is not a known host or trusted domain.\nCorvane "
                                      "cannot validate the identity of these users.\nRe-apply "
                                      "the change if that is okay.",
                                      ARGDESC_STRING, x));
        return false;
    }
    if (u && strcmp(u, "*") != 0 && !(c.parms->user && strcasecmp(u, c.parms->user) == 0) &&
        !user_in_groups(c.parms, u))
        return false;
    return host_or_domain_match(c, x);
}

bool netgroup_match(check_ctx &c, const char *group)
{
    char domain[256] = {};
    if (qj_getdomainname(domain, 255) != 0)
        domain[0] = '\0';
    const char *dom = domain[0] ? domain : nullptr;
    const char *user = c.parms->user;
    if (innetgr(group, c.host, user, dom))
        return true;
    if (!c.host)
        return false;
    addrinfo hints{}, *res = nullptr;
    hints.ai_flags = AI_CANONNAME;
    if (getaddrinfo(c.host, nullptr, &hints, &res) != 0 || !res)
        return false;
    bool ok = res->ai_canonname && innetgr(group, res->ai_canonname, user, dom);
    freeaddrinfo(res);
    return ok;
}

void unknown_element(check_ctx &c)
{
    set_error(c, msg_create(85288, 30005,
                            "An unknown element was encountered when parsing the user list."));
}

bool item_holds(check_ctx &c, const user_entry_item *it)
{
    const qjmoauth_parms *p = c.parms;
    switch (it->kind) {
    case USER_ITEM_USERHOSTDOMAIN:
        return pattern_match(c, it->user, p->user) && host_match(c, it->host) &&
               domain_match(c, it->domain);
    case USER_ITEM_ISROOT:
        return is_local_root(p) != 0;
    case USER_ITEM_USER:
        return pattern_match(c, it->user, p->user);
    case USER_ITEM_GROUP:
        for (uint32_t i = 0; i < p->groups.groups_len; ++i)
            if (pattern_match(c, it->group, p->groups.groups_val[i]))
                return true;
        return false;
    case USER_ITEM_HOST:
        return host_match(c, it->host);
    case USER_ITEM_DOMAIN:
        if (c.validate && !has_wild(it->domain) && !is_trusted_domain(it->domain))
            set_warning(c, msg_create(75800, 35005,
                                      "'%s' is not a trusted domain.\nCorvane cannot validate "
                                      "users in this domain.\nRe-apply the change if that is "
                                      "okay.",
                                      ARGDESC_STRING, it->domain));
        return domain_match(c, it->domain);
    case USER_ITEM_DOMAINTYPE:
        return pattern_match(c, it->domaintype, p->domaintype);
    case USER_ITEM_DOMAINSID: {
        const char *v = first_attr_value(p, "domain SID");
        return v && pattern_match(c, it->domainsid, v);
    }
    case USER_ITEM_USERSID: {
        const char *v = first_attr_value(p, "user SID");
        return v && pattern_match(c, it->usersid, v);
    }
    case USER_ITEM_DOMAINPDC: {
        const char *v = first_attr_value(p, "domain PDC");
        return v && pattern_match(c, it->domainpdc, v);
    }
    case USER_ITEM_INSTNAME: {
        const char *m = first_attr_value(p, "authentication method");
        const char *v = first_attr_value(p, "QX instance Name");
        return m && strcmp(m, "GSS Zentro") == 0 && v && pattern_match(c, it->instname, v);
    }
    case USER_ITEM_EMPTY:
        return false;
    default:
        unknown_element(c);
        return false;
    }
}

void set_directive(check_ctx &c, const char *name)
{
    static const struct {
        const char *name;
        int flag;
    } table[] = {
        {"TRACE", USERLIST_TRACE},
        {"LogAccessGrant", USERLIST_LOGGRANT},
        {"LogAccessDeny", USERLIST_LOGDENY},
        {"LogUser", USERLIST_LOGUSER},
    };
    for (const auto &d : table)
        if (strcasecmp(d.name, name) == 0) {
            c.flags |= d.flag;
            return;
        }
    set_error(c, msg_create(75801, 30005, "Unknown directive '#%s'\n", ARGDESC_STRING, name));
}

bool entry_matches(check_ctx &c, const user_entry *e)
{
    switch (e->kind) {
    case USER_ENTRY_NETGROUP:
        if (c.validate)
            return false;
        return netgroup_match(c, e->first);
    case USER_ENTRY_PLAIN:
        return c.plain_users ? userat_match(c, e->first, nullptr)
                             : userat_match(c, nullptr, e->first);
    case USER_ENTRY_USERAT:
        return userat_match(c, e->first, e->second);
    case USER_ENTRY_DIRECTIVE:
        set_directive(c, e->first);
        return false;
    case USER_ENTRY_ATTRLIST: {
        bool all = e->items != nullptr;
        for (const user_entry_item *it = e->items; it; it = it->next)
            if (it->kind == USER_ITEM_EMPTY)
                return false;
        for (const user_entry_item *it = e->items; it && all; it = it->next)
            all = item_holds(c, it);
        return all;
    }
    default:
        unknown_element(c);
        return false;
    }
}

// Parses one value; the entry (or none) and the parser result.
int parse_value(const char *text, user_entry **entry)
{
    userlist_parse_state st{text, nullptr, nullptr};
    int rc = qj_userlist_parse(&st);
    vallist_free(st.words);
    *entry = st.entry;
    return rc;
}

void ctx_init(check_ctx &c, const qjmoauth_parms *parms, const char *host, userlist_host_cmp_fn cmp,
              bool plain_users, bool validate)
{
    c.parms = parms;
    c.host = host;
    c.host_is_me = host && is_myname(host);
    c.host_cmp = cmp;
    c.plain_users = plain_users;
    c.validate = validate;
    c.flags = 0;
    c.warning = nullptr;
    c.error = nullptr;
    c.pattern_buf[0] = c.subject_buf[0] = '\0';
}

void ctx_clear(check_ctx &c)
{
    set_error(c, nullptr);
    set_warning(c, nullptr);
}

bool vallist_equal_nocase(const val *a, const val *b)
{
    for (; a && b; a = a->next, b = b->next)
        if (strcasecmp(a->text, b->text) != 0)
            return false;
    return !a && !b;
}

// The list of the previous check that ended with a warning, and its part
// from the warning entry on.
val *Warned_list;
val *Warned_rest;

// The calling process as a caller record.
errinfo *own_parms(qjmoauth_parms **out)
{
    *out = nullptr;
    qj_authgen_id id{};
    if (errinfo *err = fill_qj_authgen_id(nullptr, 0, &id))
        return err;
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    if (!p) {
        free_qj_authgen_id(&id);
        return msg_create(85287, 10012, "Out of memory.");
    }
    p->time = p->exptime = time(nullptr);
    p->user = id.user, id.user = nullptr;
    p->machname = id.host, id.host = nullptr;
    p->domaintype = id.grouptype, id.grouptype = nullptr;
    p->domain = id.domain, id.domain = nullptr;
    p->groups.groups_len = id.groupcount > 0 ? static_cast<uint32_t>(id.groupcount) : 0;
    p->groups.groups_val = id.groups, id.groups = nullptr;
    id.groupcount = 0;
    p->application = 0;
    p->attrs = id.attrs, id.attrs = nullptr;
    free_qj_authgen_id(&id);
    *out = p;
    return nullptr;
}

bool str_agree(const char *a, const char *b)
{
    return !a || !b || strcasecmp(a, b) == 0;
}

bool host_agree(const char *a, const char *b)
{
    return !a || !b || strcasecmp(a, b) == 0 || samehost(a, b);
}

bool items_agree(const user_entry_item *x, const user_entry_item *y)
{
    return str_agree(x->user, y->user) && host_agree(x->host, y->host) &&
           str_agree(x->domain, y->domain) && str_agree(x->group, y->group) &&
           str_agree(x->domaintype, y->domaintype) && str_agree(x->domainsid, y->domainsid) &&
           str_agree(x->usersid, y->usersid) && str_agree(x->domainpdc, y->domainpdc) &&
           str_agree(x->instname, y->instname);
}

// User and host of a non-attribute-list entry.
void entry_user_host(const user_entry *e, const char **user, const char **host)
{
    *user = *host = nullptr;
    if (e->kind == USER_ENTRY_USERAT) {
        *user = e->first;
        *host = e->second;
    } else if (e->kind == USER_ENTRY_PLAIN) {
        *user = e->first;
    }
}

bool entries_overlap(const user_entry *a, const user_entry *b)
{
    if (a->kind == USER_ENTRY_ATTRLIST && b->kind == USER_ENTRY_ATTRLIST) {
        for (const user_entry_item *x = a->items; x; x = x->next)
            for (const user_entry_item *y = b->items; y; y = y->next)
                if (!items_agree(x, y))
                    return false;
        return true;
    }
    if (a->kind == USER_ENTRY_ATTRLIST || b->kind == USER_ENTRY_ATTRLIST) {
        const user_entry *list = a->kind == USER_ENTRY_ATTRLIST ? a : b;
        const user_entry *other = list == a ? b : a;
        const char *user, *host;
        entry_user_host(other, &user, &host);
        for (const user_entry_item *it = list->items; it; it = it->next)
            if (!str_agree(user, it->user) || !str_agree(user, it->group) ||
                !host_agree(host, it->host) || !str_agree(host, it->domain))
                return false;
        return true;
    }
    const char *ua, *ha, *ub, *hb;
    entry_user_host(a, &ua, &ha);
    entry_user_host(b, &ub, &hb);
    return str_agree(ua, ub) && host_agree(ha, hb);
}

}  // namespace

int qj_userlist_parse(userlist_parse_state *st)
{
    st->entry = nullptr;
    std::vector<token> t;
    try {
        if (int rc = tokenize(st, t))
            return rc;
    } catch (const std::bad_alloc &) {
        return 2;
    }
    auto *e = static_cast<user_entry *>(calloc(1, sizeof(user_entry)));
    if (!e)
        return 2;
    bool oom = false;
    size_t n = t.size();
    if (n == 2 && is_sym(t[0], '&') && is_name(t[1])) {
        e->kind = USER_ENTRY_NETGROUP;
        e->first = dup_or_null(t[1].word, oom);
    } else if (n == 2 && is_sym(t[0], '#') && is_name(t[1])) {
        e->kind = USER_ENTRY_DIRECTIVE;
        e->first = dup_or_null(t[1].word, oom);
    } else if (n == 1 && is_name(t[0])) {
        e->kind = USER_ENTRY_PLAIN;
        e->first = dup_or_null(t[0].word, oom);
    } else if (n == 3 && is_name(t[0]) && is_sym(t[1], '@') && is_name(t[2])) {
        e->kind = USER_ENTRY_USERAT;
        e->first = dup_or_null(t[0].word, oom);
        e->second = dup_or_null(t[2].word, oom);
    } else if (n == 3 && is_name(t[0]) && is_sym(t[1], '/') && is_name(t[2])) {
        e->kind = USER_ENTRY_USERAT;
        e->first = dup_or_null(t[2].word, oom);
        e->second = dup_or_null(t[0].word, oom);
    } else {
        e->kind = USER_ENTRY_ATTRLIST;
        user_entry_item **link = &e->items;
        const token *b = t.data(), *end = t.data() + n;
        for (const token *p = b;; ++p) {
            if (p == end || is_sym(*p, ',') || is_sym(*p, '&')) {
                auto *it = static_cast<user_entry_item *>(calloc(1, sizeof(user_entry_item)));
                if (!it) {
                    oom = true;
                    break;
                }
                *link = it;
                link = &it->next;
                if (parse_item(b, p, it, oom)) {
                    free_user_entry(e);
                    return 1;
                }
                if (p == end)
                    break;
                b = p + 1;
            }
        }
    }
    if (oom) {
        free_user_entry(e);
        return 2;
    }
    st->entry = e;
    return 0;
}

void free_user_entry(user_entry *entry)
{
    if (!entry)
        return;
    free(entry->first);
    free(entry->second);
    free_items(entry->items);
    free(entry);
}

void free_user_entry_list(user_entry **list)
{
    if (!list)
        return;
    for (user_entry **p = list; *p; ++p)
        free_user_entry(*p);
    free(list);
}

int is_local_root(const qjmoauth_parms *p)
{
    if (!p)
        return 0;
    if (attr *a = attrlist_find(p->attrs, "LocalOS_Admin"))
        for (val *v = a->values; v; v = v->next)
            if (strcmp(v->text, "Yes") == 0)
                return 1;
    const char *dt = p->domaintype, *dom = p->domain;
    if (p->user && strcmp(p->user, "root") == 0) {
        if (!dom || !dt || strcasecmp(dt, "nis") == 0 || !*dom || !*dt ||
            (strcasecmp(dt, "Kerberos") == 0 && is_trusted_domain(dom)))
            return 1;
    }
    if (dt &&
        (strcasecmp(dt, "NTLM") == 0 || strcasecmp(dt, "Kerberos") == 0 ||
         strncasecmp(dt, "win", 3) == 0) &&
        user_in_groups(p, "Administrators"))
        return 1;
    return 0;
}

int is_in_userlist(const qjmoauth_parms *parms, const val *list, const char *host,
                   userlist_host_cmp_fn host_compare, const char *access, int local_grant,
                   int plain_users)
{
    if (!parms)
        return 0;
    domains();
    if (!host)
        host = parms->machname;
    auto c = std::make_unique<check_ctx>();
    ctx_init(*c, parms, host, host_compare, plain_users != 0, false);
    const char *user = parms->user ? parms->user : "";
    const char *hname = host ? host : "";
    const char *what = access ? access : "";
    for (const val *v = list; v; v = v->next) {
        user_entry *e = nullptr;
        if (parse_value(v->text, &e) != 0 || !e) {
            free_user_entry(e);
            continue;
        }
        bool hit = entry_matches(*c, e);
        free_user_entry(e);
        if (hit) {
            if (c->flags & USERLIST_LOGGRANT)
                msg_print(85172, 11000, MSG_STDERR,
                          "User '%s' on host '%s' was granted '%s' access by '%s'\n", ARGDESC_USER,
                          user, ARGDESC_HOST, hname, ARGDESC_STRING, what, ARGDESC_STRING, v->text);
            ctx_clear(*c);
            return 1;
        }
    }
    ctx_clear(*c);
    if (local_grant && c->host_is_me) {
        const std::string &me = process_user();
        if ((me != "qvrconvane" && parms->user && me == parms->user) || is_local_root(parms)) {
            if (c->flags & USERLIST_LOGGRANT)
                msg_print(85173, 11000, MSG_STDERR,
                          "User '%s' on host '%s' was granted '%s' access\n", ARGDESC_USER, user,
                          ARGDESC_HOST, hname, ARGDESC_STRING, what);
            return 1;
        }
    }
    if (c->flags & USERLIST_LOGDENY)
        msg_print(85174, 15013, MSG_STDERR, "User '%s' on host '%s' was denied '%s' access\n",
                  ARGDESC_USER, user, ARGDESC_HOST, hname, ARGDESC_STRING, what);
    return 0;
}

errinfo *userlist_check(const val *list, const val *accepted, void *)
{
    if (!list)
        return nullptr;
    const val *start = list;
    if (Warned_list && vallist_equal_nocase(list, Warned_list)) {
        // Resume behind the entry that warned last time.
        uint32_t skip = vallist_count(Warned_list) - vallist_count(Warned_rest) + 1;
        for (uint32_t i = 0; i < skip && start; ++i)
            start = start->next;
    }
    vallist_free(Warned_list);
    vallist_free(Warned_rest);
    Warned_list = Warned_rest = nullptr;

    qjmoauth_parms *me = nullptr;
    if (errinfo *err = own_parms(&me))
        return err;
    domains();
    auto c = std::make_unique<check_ctx>();
    ctx_init(*c, me, "", nullptr, true, true);
    errinfo *result = nullptr;
    for (const val *v = start; v && !result; v = v->next) {
        user_entry *e = nullptr;
        int rc = parse_value(v->text, &e);
        if (rc == 1) {
            result = msg_create(0, 30005, "Cannot parse '%s'", ARGDESC_STRING, v->text);
            break;
        }
        if (!e) {
            result = msg_create(85287, 10012, "Out of memory.");
            break;
        }
        entry_matches(*c, e);
        free_user_entry(e);
        if (c->error) {
            result = c->error;
            c->error = nullptr;
        } else if (c->warning) {
            bool known = false;
            for (const val *a = accepted; a && !known; a = a->next)
                known = strcasecmp(a->text, v->text) == 0;
            if (!known) {
                Warned_list = vallist_dup(list);
                Warned_rest = vallist_dup(v);
                result = c->warning;
                c->warning = nullptr;
            } else {
                set_warning(*c, nullptr);
            }
        }
    }
    ctx_clear(*c);
    free_qjmoauth_parms(me);
    return result;
}

user_entry **vallist_to_userentry(const val *list)
{
    uint32_t n = vallist_count(list);
    auto **out = static_cast<user_entry **>(calloc(n + 1, sizeof(user_entry *)));
    if (!out)
        return nullptr;
    uint32_t i = 0;
    for (const val *v = list; v; v = v->next, ++i) {
        if (parse_value(v->text, &out[i]) != 0 || !out[i]) {
            free_user_entry(out[i]);
            out[i] = nullptr;
            free_user_entry_list(out);
            return nullptr;
        }
    }
    return out;
}

int userentry_list_match(user_entry *const *a, user_entry *const *b)
{
    if (!a || !b || !a[0] || !b[0])
        return 0;
    for (user_entry *const *y = b; *y; ++y)
        if ((*y)->kind == USER_ENTRY_NETGROUP)
            return 1;
    for (user_entry *const *x = a; *x; ++x) {
        if ((*x)->kind == USER_ENTRY_NETGROUP)
            return 1;
        for (user_entry *const *y = b; *y; ++y)
            if (entries_overlap(*x, *y))
                return 1;
    }
    return 0;
}

void print_qjmoauth_parms(const qjmoauth_parms *p)
{
    if (!p)
        return;
    auto s = [](const char *t) { return t ? t : "<NULL>"; };
    fprintf(stderr, " clientcred = %s\n", p->clientcred ? "<set>" : "<NULL>");
    fprintf(stderr, "       time = %lu\n", static_cast<unsigned long>(p->time));
    fprintf(stderr, "    exptime = %lu\n", static_cast<unsigned long>(p->exptime));
    fprintf(stderr, " domaintype = %s\n", s(p->domaintype));
    fprintf(stderr, "     domain = %s\n", s(p->domain));
    fprintf(stderr, "canonclient = %s\n", p->canonclient ? "TRUE" : "FALSE");
    fprintf(stderr, "   machname = %s\n", s(p->machname));
    fprintf(stderr, "application = %lu\n", static_cast<unsigned long>(p->application));
    fprintf(stderr, "       user = %s\n", s(p->user));
    fprintf(stderr, " groups_len = %u\n", p->groups.groups_len);
    fprintf(stderr, "     groups =");
    for (uint32_t i = 0; i < p->groups.groups_len; ++i)
        fprintf(stderr, " %s", s(p->groups.groups_val[i]));
    fprintf(stderr, "\n");
    for (const attr *a = p->attrs; a; a = a->next) {
        fprintf(stderr, "%s:", a->name);
        for (const val *v = a->values; v; v = v->next)
            fprintf(stderr, " %s", v->text);
        fprintf(stderr, "\n");
    }
}

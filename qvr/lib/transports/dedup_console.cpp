// Administrative operations on a dedup node through the product's console tools.
#include "qvr/lib/transports/dedup_console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjargv.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjhostid.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/argvutil.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/transports/dedup_proc.h"

int32_t Dedup_delete_batch = 20;

namespace {

constexpr size_t ENTRY_MAX = 1023;
const char *const MARKER = "qvrdedvane_ss_deletion";

errinfo *fail(int msgnum, const char *text)
{
    return msg_create(msgnum, 55000, text);
}

errinfo *fail_s(int msgnum, const char *text, const std::string &a,
                msg_text_kind kind = ARGDESC_STRING)
{
    return msg_create(msgnum, 55000, text, kind, a.c_str());
}

errinfo *too_long()
{
    return fail(86554, "Unable to execute a command: cannot form the argument string.");
}

// An argument vector of owned texts; entries made from a format that would
// be longer than the tools read are refused rather than cut.
struct Vec {
    std::vector<std::string> items;
    bool overlong = false;

    Vec &add(const std::string &s)
    {
        items.push_back(s);
        return *this;
    }
    Vec &opt(const char *name, const char *value)
    {
        std::string s = std::string(name) + "=" + value;
        overlong |= s.size() > ENTRY_MAX;
        items.push_back(std::move(s));
        return *this;
    }
    Vec &debug()
    {
        if (Debug > 0)
            items.push_back("-D " + std::to_string(Debug));
        return *this;
    }
    std::vector<char *> argv()
    {
        std::vector<char *> v;
        for (auto &s : items)
            v.push_back(s.data());
        v.push_back(nullptr);
        return v;
    }
};

bool here(const char *host)
{
    return !host || is_myname(host);
}

errinfo *run(Vec &v, const char *host, int mode, int fd = -1)
{
    if (v.overlong)
        return too_long();
    auto a = v.argv();
    return run_spawn_cmd(a.data(), host, nullptr, nullptr, 0, 0, fd, mode);
}

std::string ciphered(const char *password)
{
    setrapcryptkey(Rap_builtin_legacy_key);
    val *v = val_new(password);
    rap_crypt(v);
    std::string out = v->text;
    std::memset(v->text, 0, std::strlen(v->text));
    val_free(v);
    return out;
}

std::string this_host()
{
    char name[257] = "";
    if (gethostname(name, 256) != 0)
        name[0] = '\0';
    name[256] = '\0';
    return name;
}

}  // namespace

errinfo *run_dedvane_dvcli(const char *host, const char *command, int fd, int mode)
{
    DPRINTF(3, "Enter run_dedvane_dvcli\n");
    if (!command)
        return fail(86529, "Unable to start a dvcli command: the command is missing.");
    if (std::strpbrk(command, ";|&$`<>\n\r"))
        return fail_s(86530,
                      "Unable to start a dvcli command: command '%s' is not correct. Remove ';' "
                      "from the command.",
                      command);
    if (mode < 0 || mode > 9)
        return fail_s(86531,
                      "Unable to start a dvcli command: the given parse mode [%d] is not "
                      "correct.\n",
                      std::to_string(mode), ARGDESC_INT);
    Vec v;
    if (here(host)) {
        v.add("qvrdvcli");
        std::string words = command;
        size_t i = 0;
        while (i < words.size()) {
            const size_t j = words.find(' ', i);
            const std::string w = words.substr(i, j == std::string::npos ? j : j - i);
            if (!w.empty())
                v.add(w);
            if (j == std::string::npos)
                break;
            i = j + 1;
        }
    } else {
        v.add("qvrdedvane").add("-A").add(command);
        if (mode != DEDUP_MODE_PLAIN)
            v.debug();
        if (mode == DEDUP_MODE_NONE || mode == DEDUP_MODE_PLAIN)
            v.add("-P");
    }
    errinfo *e = run(v, host, mode, fd);
    DPRINTF(3, "Leave run_dedvane_dvcli\n");
    return e;
}

errinfo *delete_dedvane_ss(const char *client, const char *host, const char *time,
                           const char *label, const char *domain, const char *user,
                           const char *password)
{
    DPRINTF(3, "Enter delete_dedvane_ss\n");
    const char *pre = "Unable to delete a dvsnap from Dedvane server: ";
    auto m = [&](int n, const char *rest) { return fail(n, (std::string(pre) + rest).c_str()); };
    if (!client)
        return m(86532, "the De-duplication backup client's name is missing.");
    if (!time)
        return m(86533, "the De-duplication backup's dvsnap time is missing.");
    if (!label)
        return m(86534, "the De-duplication backup's session ID is missing.");
    if (!domain)
        return m(86535, "the De-duplication backup's domain name is missing.");
    if (std::strlen(domain) <= 10)
        return m(86536, "the De-duplication backup's domain name is incorrect.");
    Vec v;
    int mode = DEDUP_MODE_DELETE;
    if (here(host) && strncasecmp(domain, "/REPLICATE/", 11) == 0) {
        if (!user)
            return m(107920, "the Replication backup's user name is missing.");
        if (!password)
            return m(107898, "the Replication backup's password is missing.");
        std::tm tm{};
        char after[20] = "";
        if (strptime(time, "%F", &tm)) {
            std::time_t t = std::mktime(&tm) - 144000;
            std::tm back{};
            localtime_r(&t, &back);
            std::strftime(after, sizeof after, "%F", &back);
        }
        v.add("qvrdvagent_local").add("--delete").add("--force");
        v.opt("--server", this_host().c_str()).opt("--id", user).opt("--after", after);
        v.opt("--password", ciphered(password).c_str()).opt("--label", label);
        v.opt("--path", (std::string(domain) + "/" + client).c_str());
        mode = DEDUP_MODE_AGENT;
    } else if (here(host)) {
        v.add("qvrdvcli").add("dvsnap").add("delete").opt("--name", client);
        v.opt("--created", time).opt("--labelNum", label).opt("--domain", domain);
    } else {
        v.add("qvrdedvane").add("-d").add("-c").add(client).add("-t").add(time);
        v.add("-i").add(label).add("-O").add(domain).debug();
    }
    errinfo *e = run(v, host, mode);
    DPRINTF(3, "Leave delete_dedvane_ss\n");
    return e;
}

errinfo *verify_dedvane_user(const char *host, const char *user, const char *password,
                             const char *domain)
{
    DPRINTF(3, "Enter verify_dedvane_user\n");
    if (!user || !password)
        return fail(86539, "Unable to verify user name and password on Dedvane server: the "
                           "De-duplication username and/or password is missing.");
    Vec v;
    if (here(host)) {
        v.add("qvrdvcli").add("user").add("authenticate").opt("--name", user);
        v.opt("--password", ciphered(password).c_str())
            .opt("--client-domain", domain ? domain : "/");
    } else {
        v.add("qvrdedvane").add("-U").add("-u").add(user).add("-p").add(password);
        if (domain)
            v.add("-O").add(domain);
        v.debug();
    }
    errinfo *e = run(v, host, DEDUP_MODE_USER);
    DPRINTF(3, "Leave verify_dedvane_user\n");
    return e;
}

errinfo *create_dedvane_client(const char *client, const char *host, const char *domain)
{
    DPRINTF(3, "Enter create_dedvane_client\n");
    if (!client)
        return fail(86540, "Unable to create a new Dedvane client: the De-duplication client "
                           "name is missing.");
    if (!domain)
        return fail(86541, "Unable to create a new Dedvane client: the De-duplication client "
                           "domain name is missing.");
    Vec v;
    if (here(host))
        v.add("qvrdvcli").add("client").add("add").opt("--name", client).opt("--domain", domain);
    else
        v.add("qvrdedvane").add("-a").add("-c").add(client).add("-O").add(domain).debug();
    errinfo *e = run(v, host, DEDUP_MODE_CLIENT);
    DPRINTF(3, "Leave create_dedvane_client\n");
    return e;
}

errinfo *create_dedvane_domain(const char *host, const char *domain)
{
    DPRINTF(3, "Enter create_dedvane_domain\n");
    if (!domain)
        return fail(86542, "Unable to create a new Dedvane domain: the De-duplication client "
                           "domain name is missing.");
    Vec v;
    if (here(host))
        v.add("qvrdvcli").add("domain").add("add").opt("--name", domain);
    else
        v.add("qvrdedvane").add("-o").add("-O").add(domain).debug();
    errinfo *e = run(v, host, DEDUP_MODE_DOMAIN);
    DPRINTF(3, "Leave create_dedvane_domain\n");
    return e;
}

errinfo *create_dedvane_node(const char *node, const char *user, const char *password,
                             const char *domain)
{
    DPRINTF(3, "Enter create_dedvane_node\n");
    if (!user || !password)
        return fail(86549, "Unable to create a de-duplication node: the username and/or "
                           "password is missing.");
    if (!domain)
        return fail(86550,
                    "Unable to create a de-duplication node: the client domain name is missing.");
    if (!node)
        return fail(86551, "Unable to create a de-duplication node: the node name is missing.");
    Vec v;
    v.add("qvrdedvane").add("-C").add("-u").add(user).add("-p").add(password);
    v.add("-O").add(domain).debug();
    errinfo *e = run(v, node, DEDUP_MODE_USER);
    DPRINTF(3, "Leave create_dedvane_node\n");
    return e;
}

errinfo *update_dedvane_node(const char *node, const char *user, const char *password,
                             const char *domain)
{
    DPRINTF(3, "Enter update_dedvane_node\n");
    if (!user || !password)
        return fail(86552,
                    "Update a de-duplication node: the username and/or password is missing.");
    if (!node)
        return fail(86553, "Update a de-duplication node: the node name is missing.");
    Vec v;
    v.add("qvrdedvane").add("-M").add("-u").add(user).add("-p").add(password);
    if (domain)
        v.add("-O").add(domain);
    v.debug();
    errinfo *e = run(v, node, DEDUP_MODE_USER);
    DPRINTF(3, "Leave update_dedvane_node\n");
    return e;
}

namespace {

// marker token, blank, save-set id, comma, status, comma, message.
bool result_line(const char *line, std::string *ssid, uint32_t *status, std::string *message)
{
    char token[1023], rest[1023], id[1023], rest2[1023], st[1023], msg[1023];
    if (!seperate_value_by_key(line, token, rest, ' ') ||
        !seperate_value_by_key(rest, id, rest2, ',') || !seperate_value_by_key(rest2, st, msg, ','))
        return false;
    *ssid = id;
    *status = static_cast<uint32_t>(std::strtoul(st, nullptr, 10));
    *message = msg;
    return true;
}

}  // namespace

dedvane_ss_list *delete_dedvane_ssl(const char *node, const char *user, const char *password,
                                    const val *labels)
{
    DPRINTF(3, "Enter delete_dedvane_ssl\n");
    auto *list = static_cast<dedvane_ss_list *>(std::calloc(1, sizeof(dedvane_ss_list)));
    if (!list)
        return nullptr;
    errinfo *err = nullptr;
    char *name = nullptr;
    int fd = -1;
    if (!node) {
        err = fail(86543, "Unable to delete Dedvane save-sets: the De-duplication node name is "
                          "missing.");
    } else if (!labels) {
        err = fail(86544, "Unable to delete Dedvane save-sets: the De-duplication backup list "
                          "is missing.");
    } else {
        name = gen_filename(this_host().c_str(), "qvrdedvane");
        fd = qj_mkstemp(name);
        if (fd < 0)
            err = msg_create(86545, 55000, "Cannot create log file '%s': %s", ARGDESC_STRING, name,
                             ARGDESC_STRING, std::strerror(errno));
    }
    if (!err) {
        uint32_t sent = 0;
        const val *l = labels;
        const int batch = Dedup_delete_batch > 0 ? Dedup_delete_batch : 20;
        while (l) {
            Vec v;
            v.add("qvrdedvane").debug();
            if (user && password)
                v.add("-u").add(user).add("-p").add(password);
            for (int n = 0; l && n < batch; ++n, l = l->next, ++sent)
                v.add("-N").add(l->text);
            auto a = v.argv();
            pid_t pid = -1;
            int remote = 1;
            errinfo *e = spawn_cmd(a.data(), node, nullptr, nullptr, 0, 0, fd, 0, &pid, nullptr,
                                   &remote);
            if (!e) {
                Dedup_delete_child.pid.store(pid);
                e = dedup_waitchild_for_delete(pid, name, 0, 1);
            }
            if (e) {
                list->failed = 1;
                DPRINTF(2, "got a error message %s \n", e->text ? e->text : "");
            }
        }
        ::close(fd);
        fd = -1;
        list->entries = static_cast<dedvane_ss_entry *>(
            std::calloc(sent ? sent : 1, sizeof(dedvane_ss_entry)));
        if (!list->entries) {
            list->failed = 1;
            err = msg_create(86546, 15000 + ENOMEM,
                             "Unable to allocate memory for deleting Dedvane save-sets: %s",
                             ARGDESC_STRING, std::strerror(ENOMEM));
        } else {
            list->allocated = sent;
            FILE *f = std::fopen(name, "r");
            if (!f) {
                err = msg_create(86547, 55000, "Unable to open log file '%s': %s", ARGDESC_STRING,
                                 name, ARGDESC_STRING, std::strerror(errno));
            } else {
                char line[1024];
                while (std::fgets(line, sizeof line, f)) {
                    if (!std::strstr(line, MARKER))
                        continue;
                    DPRINTF(2, "saveset list entry is %s \n", line);
                    std::string id, msg;
                    uint32_t status = 0;
                    if (!result_line(line, &id, &status, &msg))
                        continue;
                    // More results than labels sent: nowhere to store them.
                    if (static_cast<uint32_t>(list->count) >= list->allocated) {
                        list->failed = 1;
                        continue;
                    }
                    dedvane_ss_entry &e = list->entries[list->count++];
                    e.ssid = strdup(id.c_str());
                    e.status = status;
                    e.message = strdup(msg.c_str());
                }
                std::fclose(f);
                DPRINTF(2, "allocated is %d, and count is %d \n", static_cast<int>(list->allocated),
                        list->count);
                if (static_cast<uint32_t>(list->count) != list->allocated) {
                    list->failed = 1;
                    err = msg_create(60831, 52000,
                                     "Could not get the full saveset list. Received %d, but "
                                     "expected %d.\n",
                                     ARGDESC_INT, std::to_string(list->count).c_str(), ARGDESC_INT,
                                     std::to_string(list->allocated).c_str());
                }
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (name) {
        ::unlink(name);
        std::free(name);
    }
    if (err && !list->message) {
        list->failed = 1;
        list->message = strdup(err->text ? err->text : "");
    }
    if (list->failed && !list->message)
        list->message = strdup("De-duplication node failed to delete all backup successfully, "
                               "status of each saveset must be checked.\n");
    if (list->message)
        DPRINTF(3, "message is %s", list->message);
    return list;
}

void free_dedvane_ssl(dedvane_ss_list *list)
{
    if (!list) {
        DPRINTF(3, "ss_list is empty. \n");
        return;
    }
    for (int32_t i = 0; list->entries && i < list->count; ++i) {
        std::free(list->entries[i].ssid);
        std::free(list->entries[i].message);
    }
    std::free(list->message);
    std::free(list->entries);
    std::free(list);
}

errinfo *parse_dvcli_server_call_result(const char *path, int mode, void *, char *node)
{
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f)
        return msg_create(86548, 55000, "Cannot open log file '%s': %s", ARGDESC_STRING,
                          path ? path : "", ARGDESC_STRING, std::strerror(path ? errno : ENOENT));
    bool found = false;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        DPRINTF(2, "%s", line);
        if (line[0] == '\0' || line[0] == '\n' || mode != DEDUP_MODE_DESTINATION)
            continue;
        int want = 0;
        if (std::strstr(line, "Destination Address"))
            want = 3;
        else if (std::strstr(line, "Destination:"))
            want = 2;
        else
            continue;
        line[std::strcspn(line, "\r\n")] = '\0';
        int32_t count = 0;
        char **tokens = nullptr;
        errinfo *e = tokenize(line, &count, &tokens, " ", 0);
        // A node field of only "(" or "()" splits into an empty name.
        if (!e && count == want && node && tokens[want - 1][0] != '\0') {
            std::snprintf(node, 256, "%s", tokens[want - 1]);
            found = true;
            DPRINTF(3, "replication node is %s\n", node);
        }
        std::free(tokens);
        break;
    }
    std::fclose(f);
    if (!found)
        return fail(60832, "Could not get replication node information from the "
                           "de-duplication node");
    return nullptr;
}

// Localised names of resources and attributes, and the type table a resource editor asks.
#include "qvr/lib/rap/rap_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"

namespace {

// --- translation chains ------------------------------------------------------

struct chain_entry {
    const char *text;  // compared with case
    // Stands before the colon when a literal is built, as 2350 does in "2350:access"; add_chain
    // and rendered_literal both build that form.
    int number;
    const char *english;  // rendered text; absent: the text itself
};

// i18n_qvrattr searches this chain before Rapattr, so an entry added here under a name that
// Rapattr also holds would hide that one. find_chain takes the length from the array type, so
// entries need neither a count nor an end marker.
const chain_entry Qvrattr[] = {
    {"remote access", 2378, nullptr},
    {"contact name", 2318, nullptr},
    {"company", 2319, nullptr},
    {"street address", 2320, nullptr},
    {"email address", 2328, nullptr},
    {"city/town", 2322, nullptr},
    {"phone", 2326, nullptr},
    {"state/province", 2323, nullptr},
    {"server OS type", 2822, nullptr},
    {"zip/postal code", 2324, nullptr},
    {"fax", 2327, nullptr},
    {"country", 2325, nullptr},
    {"client OS type", 2975, nullptr},
    {"Corvane version", 2976, nullptr},
    {"CPUs", 2977, nullptr},
};

// The operating-system rows set the third field because the key and the shown text differ: "AixOS"
// is what a resource holds, while "3819:AIX" is what gets rendered. Where the field is absent the
// key does both jobs, as in "2868:Label".
const chain_entry Qvrval[] = {
    {"Yes", 2392, nullptr},
    {"No", 2393, nullptr},
    {"initialize unload", 3668, nullptr},
    {"eject initialize", 3669, nullptr},
    {"Load", 3671, nullptr},
    {"Unload", 3672, nullptr},
    {"Label", 2868, nullptr},
    {"Inventory", 3673, nullptr},
    {"Verify", 3674, nullptr},
    {"Add", 3811, nullptr},
    {"Remove", 3812, nullptr},
    {"Release Device", 3813, nullptr},
    {"Set cleaning cartridge uses left", 3814, nullptr},
    {"7g", 3815, nullptr},
    {"ADIC-1200c/ADIC-1200d", 3730, nullptr},
    {"ADIC-1200c", 3731, nullptr},
    {"ADIC-VLS", 3732, nullptr},
    {"ARC-DiamondBack", 3689, nullptr},
    {"Disabled", 2401, nullptr},
    {"Enabled", 2400, nullptr},
    {"scheduled", 3735, nullptr},
    {"running", 3736, nullptr},
    {"completed", 3737, nullptr},
    {"failed", 3738, nullptr},
    {"Add Device", 3681, nullptr},
    {"Remove Device", 3682, nullptr},
    {"1", 3733, nullptr},
    {"AixOS", 3819, "AIX"},
    {"DecAxpOS", 3822, "Digital Unix"},
    {"DOS", 3823, "DOS"},
    {"HpOS", 3824, "HP-UX"},
    {"Linux", 3826, "Linux"},
    {"MacOS", 3827, "Macintosh OS"},
    {"NetWareOS", 3828, "NetWare"},
    {"SequentOS", 3832, "DYNIX"},
    {"SgiOS", 3833, "IRIX System"},
    {"Solaris on Intel", 3835, "Solaris x86"},
    {"Solaris", 3836, "Solaris"},
    {"Solaris PPC", 3837, "Solaris PPC"},
    {"SunOS", 3838, "SunOS"},
    {"Windows NT Server on Intel", 3842, "Windows NT Server for Intel"},
    {"Windows NT Workstation on Intel", 3843, "Windows NT Workstation for Intel"},
    {"Windows 2003 Server on Intel Itanium", 3844, "Windows 2000 Server for Intel Itanium"},
    {"Windows XP Workstation on Intel Itanium", 3845, "Windows 2000 Workstation for Itanium"},
    {"Windows NT Server on Alpha", 3846, "Windows NT Server for Alpha"},
    {"Windows NT Workstation on Alpha", 3847, "Windows NT Workstation for Alpha"},
};

// Reached directly through i18n_rapattr, and as the second stop for names that Qvrattr lacks:
// "phone" ends in Qvrattr, while "hostname" goes on to here and is rendered from "2337:hostname".
const chain_entry Rapattr[] = {
    {"access", 2350, nullptr},
    {"administrator", 2344, nullptr},
    {"all types", 2358, nullptr},
    {"arch", 2507, nullptr},
    {"RAP area", 2352, nullptr},
    {"type attributes", 2361, nullptr},
    {"ONC authentication type", 2340, nullptr},
    {"bitmap", 2367, nullptr},
    {"command", 2437, nullptr},
    {"types created", 2364, nullptr},
    {"default area", 2355, nullptr},
    {"default RAP expire time", 2508, nullptr},
    {"RAP expire time", 2365, nullptr},
    {"file", 2436, nullptr},
    {"first problem", 2509, nullptr},
    {"type help", 2362, nullptr},
    {"hostname", 2337, nullptr},
    {"icon", 2366, nullptr},
    {"last problem", 2510, nullptr},
    {"locale", 2369, nullptr},
    {"machine type", 2511, nullptr},
    {"Parent", 200968, nullptr},
    {"modtime", 2357, nullptr},
    {"name", 2335, nullptr},
    {"Option", 2334, nullptr},
    {"product", 2368, nullptr},
    {"ONC program number", 2338, nullptr},
    {"ONC version number", 2339, nullptr},
    {"protocol", 2433, nullptr},
    {"RAP create access", 2349, nullptr},
    {"RAP read access", 2348, nullptr},
    {"refresh", 2359, nullptr},
    {"resource identifier", 2356, nullptr},
    {"role", 2512, nullptr},
    {"server", 2353, nullptr},
    {"statistics", 2342, nullptr},
    {"status", 2343, nullptr},
    {"test attribute", 2513, nullptr},
    {"ONC transport", 2341, nullptr},
    {"type", 2336, nullptr},
    {"type name", 2360, nullptr},
    {"type registered", 2363, nullptr},
    {"user", 2434, nullptr},
    {"version", 2351, nullptr},
    {"wait", 2435, nullptr},
    {"encrypt", 2373, nullptr},
};

// Some names occur in other chains too, such as "type" in Rapattr and "Yes" in Qvrval, with the
// same number in both places. Keep them equal: i18n_qvrval looks in Qvrval first, but the
// resource-name table takes the Rapval entry first, so differing numbers would give one word two
// translations.
const chain_entry Rapval[] = {
    {"All", 2388, nullptr},     {"None", 2384, nullptr},      {"All Hosts", 2395, nullptr},
    {"DES", 2385, nullptr},     {"NETWARE", 2387, nullptr},   {"UNIX", 2386, nullptr},
    {"encrypt", 2373, nullptr}, {"date", 2431, nullptr},      {"Down", 2391, nullptr},
    {"dynamic", 2420, nullptr}, {"False", 2382, nullptr},     {"fixed", 2426, nullptr},
    {"help", 2389, nullptr},    {"hidden", 2421, nullptr},    {"internal", 201248, nullptr},
    {"Info", 2394, nullptr},    {"key", 2425, nullptr},       {"Parent", 200968, nullptr},
    {"No", 2393, nullptr},      {"nocreate", 2424, nullptr},  {"nullok", 2423, nullptr},
    {"radio", 2427, nullptr},   {"Read only", 2515, nullptr}, {"ro", 2417, nullptr},
    {"single", 2422, nullptr},  {"Child", 200967, nullptr},   {"template", 2429, nullptr},
    {"True", 2383, nullptr},    {"type", 2336, nullptr},      {"Up", 2390, nullptr},
    {"Yes", 2392, nullptr},     {"echombt", 2432, nullptr},
};

// Linear search for an exact spelling, first match winning. Null text and an unknown text both
// give null, which lets the i18n functions hand their input back unchanged, a null one included.
// The chain is passed by reference to array so that N is deduced from it.
template <size_t N>
const chain_entry *find_chain(const chain_entry (&chain)[N], const char *text)
{
    if (!text)
        return nullptr;
    for (const chain_entry &e : chain)
        if (std::strcmp(e.text, text) == 0)
            return &e;
    return nullptr;
}

// Used for the Qvr chains and the completion words: the number and the default text go to the
// renderer as separate arguments, without building the "number:text" string that rendered_literal
// needs.
const char *rendered(const chain_entry &e)
{
    return msg_lit_create(e.number, e.english ? e.english : e.text);
}

// The literal "number:text" rendered in the current locale.
const char *rendered_literal(const chain_entry &e)
{
    // For the Rapattr entry "name" this gives "2335:name". The string dies when the function
    // returns, so only the renderer's result may be handed out, never a pointer into lit.
    std::string lit = std::to_string(e.number) + ":" + (e.english ? e.english : e.text);
    return render_literal_id(nullptr, lit.c_str(), nullptr);
}

// --- resource-name table ------------------------------------------------------

struct rname_entry {
    // The search key, which need not match the text after the colon: "Interval end time" leads to
    // "72444:End time".
    const char *name;
    const char *literal;
};

// Display data: the names the type table and the chains use, and names of
// other texts shown to users. Of names equal without regard to case the
// first counts.
const rname_entry Rname_extra[] = {
    {"Volume", "3133:Volume"},
    {"volume", "2767:volume"},
    {"General", "3109:General"},
    {"Miscellaneous", "3098:Miscellaneous"},
    {"Encryption at rest", "203153:Encryption at rest"},
    {"QVR client", "33248:QVR client"},
    {"iso 8601", "73155:iso 8601"},
    {"objstr", "ASCII_MSG_ID:objstr"},
    {"alternate hostname", "98332:altername hostname"},
    {"Interval end time", "72444:End time"},
    {"succeeded", "3849:succeeded"},
    {"abandoned", "3850:abandoned"},
    {"was never started", "3851:was never started"},
};

// Makes the map treat names that differ only in case as one key, since neither sorts before the
// other. A search for "GENERAL" therefore finds "General", unlike the chain searches, which need
// the exact spelling.
struct case_blind_less {
    bool operator()(const std::string &a, const std::string &b) const
    {
        return qj_straicmp(a.c_str(), b.c_str()) < 0;
    }
};

using rname_map = std::map<std::string, std::string, case_blind_less>;

// Turns chain entries into the literal form the table stores, for example "HpOS" into
// "3824:HP-UX". emplace leaves a name that is already present alone, so the order of the calls
// decides which chain supplies a shared name.
template <size_t N>
void add_chain(rname_map &m, const chain_entry (&chain)[N])
{
    for (const chain_entry &e : chain)
        m.emplace(e.text, std::to_string(e.number) + ":" + (e.english ? e.english : e.text));
}

// The table is filled inside the initialiser of a function-local static and is const afterwards.
// That is what lets do_lookup_i18n_rname return pointers into it that stay good for the rest of
// the process.
const rname_map &rname_table()
{
    static const rname_map table = [] {
        rname_map m;
        // The extra names go in first and so win over a chain entry of the same name. Moving this
        // loop below the add_chain calls would reverse that.
        for (const rname_entry &e : Rname_extra)
            m.emplace(e.name, e.literal);  // emplace keeps the first of equal names
        add_chain(m, Qvrattr);
        add_chain(m, Rapattr);
        add_chain(m, Rapval);
        add_chain(m, Qvrval);
        return m;
    }();
    return table;
}

// --- type table --------------------------------------------------------------

struct layout_entry {
    const char *attr;
    const char *tab;
    const char *group;
    // Rises down each tab of the filled layout and starts again at 100 in the next tab ("name" in
    // General and "type" in System both have 100), so weights can only be compared within one tab.
    int weight;
};

using query_spec = std::vector<std::pair<const char *, std::vector<const char *>>>;

// Says that the value of attr names a resource of another type: query selects the candidates, and
// display is the attribute by which a candidate is shown.
struct reference {
    const char *attr;
    query_spec query;
    const char *display;
};

// Any of the three vectors may be empty. The look_up functions then answer as they do for an
// unknown type: the "Miscellaneous" texts for tab and group, weight 0, and absent lists for
// columns and references.
struct type_lookup {
    std::vector<layout_entry> layout;
    std::vector<const char *> columns;
    std::vector<reference> references;
};

// Each name gets an empty entry before layouts and references are filled in. Spelling and case
// must match the rows below exactly, because those rows are joined to the entries through
// operator[], which would silently add a new type for a name it does not find.
const char *const Types[] = {
    "QVR action",
    "QVR archive request",
    "QVR clone",
    "QVR client",
    "QVR data protection policy",
    "QVR Protection Policy",
    "QVR Rule",
    "QVR Protection policy workflow",
    "QVR Protection policy action",
    "QVR De-duplication Node",
    "QVR device",
    "QVR directive",
    "QVR Azure Subscription",
    "QVR group",
    "GUI screen metadata",
    "QVR hypervisor",
    "QVR jukebox",
    "QVRLA",
    "QVR label",
    "QVR lockbox",
    "QVR log",
    "QVR auditlog",
    "QVR migration",
    "QVR mount request",
    "QVR NAS device",
    "QVR NAS discovery task",
    "QVR notification",
    "QVR",
    "QVR operation status",
    "QVR peer information",
    "QVR policy",
    "QVR pool",
    "QVR system port ranges",
    "QVR recover",
    "QVR probe",
    "QVR Protection Group",
    "QVR schedule",
    "QVR service",
    "QVR Storage Node",
    "QVR stage",
    "QVR backup template",
    "QVR unconfigured library",
    "QVR usergroup",
    "QVR restricted data zone",
    "QVR VMware proxy",
    "QVR Snapshot Policy",
    "QVR Client Push Master",
    "QVR Software Selection",
    "QVR Distribution",
    "QVR CP Interface",
    "QVR Software Repository",
    "QVR Installed Software",
    "QVR Software Distribution Product",
    "QVR Software Distribution Package",
    "QVR Software Distribution Patch",
    "QVR Software Distribution Configuration",
};

// One row gives the same query to several attributes of a type; type_table expands it into one
// reference per attribute.
struct ref_row {
    const char *type;
    std::vector<const char *> attrs;
    query_spec query;
};

// Builds the rows as a temporary that is used once. The texts in them are string literals, so the
// pointers copied into the type table outlive the vector.
std::vector<ref_row> reference_rows()
{
    const query_spec policy{{"type", {"QVR policy"}}};
    const query_spec pool{{"type", {"QVR pool"}}};
    const query_spec schedule{{"type", {"QVR schedule"}}};
    const query_spec snode{{"type", {"QVR Storage Node"}}};
    // Every name in a query is a condition on the candidates: this one asks for the type "QVR
    // pool" and for the pool type "Backup", where the plain pool query asks for the type alone.
    const query_spec backup_pool{{"type", {"QVR pool"}}, {"pool type", {"Backup"}}};
    return {
        {"QVR action", {"browse policy", "retention policy"}, policy},
        {"QVR action", {"destination pool"}, pool},
        {"QVR action", {"schedule"}, schedule},
        {"QVR archive request", {"directive"}, {{"type", {"QVR directive"}}}},
        {"QVR archive request",
         {"archive pool"},
         {{"type", {"QVR pool"}}, {"enabled", {"Yes"}}, {"pool type", {"Archive"}}}},
        {"QVR archive request",
         {"archive clone pool"},
         {{"type", {"QVR pool"}}, {"enabled", {"Yes"}}, {"pool type", {"Archive Clone"}}}},
        {"QVR clone", {"groups"}, {{"type", {"QVR group"}}}},
        {"QVR clone", {"clients"}, {{"type", {"QVR client"}}}},
        {"QVR clone", {"source pools"}, pool},
        {"QVR clone", {"source storage node", "destination storage node"}, snode},
        {"QVR clone", {"browse policy", "retention policy"}, policy},
        {"QVR clone",
         {"destination pool"},
         {{"type", {"QVR pool"}}, {"pool type", {"Backup Clone", "Archive Clone"}}}},
        {"QVR client", {"schedule"}, schedule},
        {"QVR client", {"browse policy", "retention policy"}, policy},
        {"QVR client", {"directive"}, {{"type", {"QVR directive"}}}},
        {"QVR client", {"protection group list"}, {{"type", {"QVR Protection Group"}}}},
        {"QVR client", {"De-Duplication"}, {{"type", {"QVR De-duplication Node"}}}},
        {"QVR client", {"Probe resource name"}, {{"type", {"QVR probe"}}}},
        {"QVR client", {"Pool"}, backup_pool},
        {"QVR client", {"default template"}, {{"type", {"QVR backup template"}}}},
        {"QVR device", {"volume pool"}, pool},
        {"QVR group", {"clone pool"}, {{"type", {"QVR pool"}}, {"pool type", {"Backup Clone"}}}},
        {"QVR group", {"schedule"}, schedule},
        {"QVR group", {"browse policy", "retention policy"}, policy},
        {"QVR group", {"Snapshot Policy"}, {{"type", {"QVR Snapshot Policy"}}}},
        {"QVR group", {"Snapshot Pool"}, pool},
        {"QVR jukebox", {"operation volume pool", "operation source pool"}, pool},
        {"QVR pool", {"retention policy"}, policy},
        {"QVR pool", {"clients"}, {{"type", {"QVR client"}}}},
        {"QVR pool", {"devices"}, {{"type", {"QVR device"}}}},
        {"QVR pool", {"label template"}, {{"type", {"QVR label"}}}},
        {"QVR Protection Group", {"work items"}, {{"type", {"QVR client"}}}},
        {"QVR Protection Group", {"protection group list"}, {{"type", {"QVR Protection Group"}}}},
        {"QVR stage", {"destination pool"}, {{"type", {"QVR pool"}}, {"enabled", {"Yes"}}}},
        {"QVR stage",
         {"devices"},
         {{"type", {"QVR device"}}, {"media type", {"file", "adv_file", "Stovane", "objstr"}}}},
        {"QVR backup template", {"volume pool"}, backup_pool},
        {"QVR backup template",
         {"retention policy", "browse policy", "ZV retention lock time"},
         policy},
        {"QVR backup template", {"storage node"}, snode},
        {"QVR VMware proxy", {"QVR hypervisor"}, {{"type", {"QVR hypervisor"}}}},
        {"QVR Snapshot Policy", {"Snapshot Expiration Policy"}, policy},
    };
}

// Types that also refer to a restricted data zone. They are kept apart from reference_rows because
// the attribute, the query and the display attribute are the same for all of them.
const char *const Zone_types[] = {
    "QVR client",
    "QVR Protection Policy",
    "QVR Rule",
    "QVR Protection policy workflow",
    "QVR Protection policy action",
    "QVR device",
    "QVR directive",
    "QVR hypervisor",
    "QVR jukebox",
    "QVR label",
    "QVR pool",
    "QVR recover",
    "QVR Protection Group",
    "QVR Storage Node",
    "QVR VMware proxy",
};

using type_map = std::map<std::string, type_lookup>;  // type names compared with case

// Built once and const afterwards, so the pointers that find_type and find_reference return stay
// valid without a lock.
const type_map &type_table()
{
    static const type_map table = [] {
        type_map m;
        for (const char *t : Types)
            m.emplace(t, type_lookup{});
        // A reference into a std::map stays valid while other entries are added, so log can be
        // filled in steps.
        type_lookup &log = m["QVR log"];
        log.layout = {
            {"name", "General", "Identity", 100},
            {"owner", "General", "Identity", 105},
            {"maximum size MB", "General", "Configuration", 200},
            {"maximum versions", "General", "Configuration", 205},
            {"log path", "General", "Configuration", 210},
            {"runtime rendered log", "General", "Configuration", 215},
            {"runtime rollover by size", "General", "Configuration", 220},
            {"runtime rollover by time", "General", "Configuration", 225},
            {"type", "System", "Administration", 100},
            {"hostname", "System", "Administration", 105},
            {"administrator", "System", "Administration", 110},
            {"ONC program number", "System", "Protocol", 200},
            {"ONC version number", "System", "Protocol", 205},
            {"ONC transport", "System", "Protocol", 210},
        };
        log.columns = {"name",
                       "administrator",
                       "owner",
                       "maximum size MB",
                       "maximum versions",
                       "runtime rendered log",
                       "log path",
                       "runtime rollover by size",
                       "runtime rollover by time"};
        // The clone row with "browse policy" and "retention policy" becomes two references here,
        // each with its own copy of the policy query.
        for (ref_row &row : reference_rows())
            for (const char *a : row.attrs)
                m[row.type].references.push_back({a, row.query, "name"});
        // Runs after the rows, so the zone reference comes last for a type that has others and is
        // the only one for a type such as "QVR recover".
        for (const char *t : Zone_types)
            m[t].references.push_back(
                {"restricted data zone", {{"type", {"QVR restricted data zone"}}}, "name"});
        return m;
    }();
    return table;
}

// The type name must match in case, whereas attribute names are compared case-blind by the
// callers. Null and unknown names both give null.
const type_lookup *find_type(const char *type)
{
    if (!type)
        return nullptr;
    const type_map &m = type_table();
    auto it = m.find(type);
    return it == m.end() ? nullptr : &it->second;
}

// Makes a new list on each call, which the caller must release with attrlist_free. The spec in the
// table is only read, so one reference can serve many callers.
attr *build_query(const query_spec &spec)
{
    attr *list = nullptr;
    for (const auto &[name, values] : spec)
        for (const char *v : values)
            attrlist_add(&list, name, v);
    return list;
}

// Writes a query as one line for display. A list with type "QVR pool" followed by enabled "Yes"
// gives "type: QVR pool; enabled: Yes"; several values of one attribute follow each other with a
// space between. An empty list gives an empty text.
std::string query_text(const attr *query)
{
    std::string text;
    for (const attr *a = query; a; a = a->next) {
        if (!text.empty())
            text += "; ";
        text += a->name;
        text += ":";
        for (const val *v = a->values; v; v = v->next) {
            text += " ";
            text += v->text;
        }
    }
    return text;
}

// Returns the first reference of the type whose attribute matches without regard to case. Null
// covers an unknown type, a null attribute name and an attribute that refers to nothing.
const reference *find_reference(const char *type, const char *attr_name)
{
    const type_lookup *t = find_type(type);
    if (!t || !attr_name)
        return nullptr;
    for (const reference &r : t->references)
        if (qj_straicmp(r.attr, attr_name) == 0)
            return &r;
    return nullptr;
}

// Compares at most the length of the prefix and stops at the end of a shorter text, so "fail" is
// not taken for "failed" and nothing past its end is read.
bool starts_with(const char *text, std::string_view prefix)
{
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

}  // namespace

const char *i18n_rapattr(const char *name)
{
    const chain_entry *e = find_chain(Rapattr, name);
    return e ? rendered_literal(*e) : name;
}

const char *i18n_rapval(const char *value)
{
    const chain_entry *e = find_chain(Rapval, value);
    return e ? rendered_literal(*e) : value;
}

// Tries Qvrattr, then Rapattr, then gives the name back: "fax" is rendered with 2327, "locale"
// comes from Rapattr with 2369, and a name in neither chain returns as the same pointer.
const char *i18n_qvrattr(const char *name)
{
    const chain_entry *e = find_chain(Qvrattr, name);
    return e ? rendered(*e) : i18n_rapattr(name);
}

// The same two steps for values: "Load" is found in Qvrval, "encrypt" only in Rapval, and anything
// else comes back unchanged.
const char *i18n_qvrval(const char *value)
{
    const chain_entry *e = find_chain(Qvrval, value);
    return e ? rendered(*e) : i18n_rapval(value);
}

const char *i18n_fmsg(const char *text)
{
    if (!text)
        return text;
    static const chain_entry words[] = {
        {"succeeded", 3849, nullptr},
        {"failed", 3738, nullptr},
        {"abandoned", 3850, nullptr},
        {"was never started", 3851, nullptr},
    };
    // Only the start of the text is compared, with case, and the rest is dropped: "failed after 3
    // tries" gives the localised "failed", while "Failed" comes back whole. No word here begins
    // another, so their order does not matter.
    for (const chain_entry &e : words)
        if (starts_with(text, e.text))
            return rendered(e);
    return text;
}

// The result points either into the constant table or at the caller's own name, so it must not be
// freed, and in the second case it lives no longer than that name.
const char *do_lookup_i18n_rname(const char *name)
{
    if (!name)
        return name;
    const rname_map &m = rname_table();
    auto it = m.find(name);
    return it == m.end() ? name : it->second.c_str();
}

const char *lookup_i18n_rname(const char *name, const char *locale)
{
    const char *lit = do_lookup_i18n_rname(name);
    // Every literal in the table has a colon, so a result without one is the name itself, with no
    // translation. It is returned as it came and the renderer is not called.
    if (!lit || !std::strchr(lit, ':'))
        return name;
    return render_literal_id(locale, lit, nullptr);
}

const char *lookup_i18n_volop(const char *name)
{
    return lookup_i18n_rname(name, nullptr);
}

// Converts the text to the locale's encoding and counts characters there, as a byte count would be
// too wide for multibyte text.
int mbs_strlen(const char *text)
{
    if (!text)
        return 0;
    const size_t size = std::strlen(text) + 1;
    char *copy = strdup(text);
    // Leaves one byte beyond the terminator: for "abc" size is 4 and the buffer has 5 bytes, the
    // same figure the conversion gets as its limit.
    char *out = static_cast<char *>(std::malloc(size + 1));
    if (!copy || !out) {
        std::free(copy);
        std::free(out);
        return -1;
    }
    size_t len = 0;
    // When the text cannot be converted, the characters of the UTF-8 input are counted instead, so
    // a caller still gets a width to work with.
    ssize_t n = qj_utf8s_to_mbs(out, copy, size + 1, &len) == 0 ? qj_mbs_len(out)
                                                                : qj_utf8s_len(copy);
    std::free(copy);
    std::free(out);
    // A failed count becomes 0, which keeps -1 for lack of memory alone.
    return n < 0 ? 0 : static_cast<int>(n);
}

int get_longestlength(const reslist *resources, const char *attr_name)
{
    if (!attr_name)
        return 0;
    // These two attributes are measured as the localised date, not as the stored text. The names
    // are compared with case here.
    const bool is_date = std::strcmp(attr_name, "last start") == 0 ||
                         std::strcmp(attr_name, "start time") == 0;
    int longest = 0;
    for (const reslist *r = resources; r; r = r->next) {
        const attr *a = attrlist_find(r->res.attrs, attr_name);
        if (!a || !a->values)
            continue;
        const char *text = a->values->text;
        char buf[600];
        // text points at this iteration's buffer or at the resource's own value, and is measured
        // before either goes away.
        if (is_date)
            text = i18n_long_time(qvr_getdate(text), buf, sizeof buf);
        // longest starts at 0, so a -1 from mbs_strlen is ignored and the resource merely adds no
        // width.
        longest = std::max(longest, mbs_strlen(text));
    }
    return longest;
}

// Looks at the first value only. "no", "FALSE" and "0" give 0; everything else gives 1, including
// an empty text and "off". def counts only when there is no value at all.
int attr_to_bool(const attr *a, int def)
{
    if (!a || !a->values)
        return def;
    const char *v = a->values->text;
    if (qj_straicmp(v, "False") == 0 || qj_straicmp(v, "No") == 0 || std::strcmp(v, "0") == 0)
        return 0;
    return 1;
}

void look_up_info(const char *type, const char *attr_name, char **tab, char **group,
                  int64_t *weight)
{
    // Static because its address is handed out through tab and group; an automatic array would be
    // gone after the return.
    static const char misc[] = "Miscellaneous";
    const layout_entry *hit = nullptr;
    if (const type_lookup *t = find_type(type); t && attr_name)
        for (const layout_entry &l : t->layout)
            if (qj_straicmp(l.attr, attr_name) == 0) {
                // The first match counts. For "QVR log" and "onc transport" this finds the row
                // with tab "System", group "Protocol" and weight 210.
                hit = &l;
                break;
            }
    // Each output may be null when the caller does not want it. The cast only fits the parameter
    // type: the texts belong to the table and must not be written to.
    if (tab)
        *tab = const_cast<char *>(hit ? hit->tab : misc);
    if (group)
        *group = const_cast<char *>(hit ? hit->group : misc);
    if (weight)
        *weight = hit ? hit->weight : 0;
}

// Adds a tab the first time it appears: the 14 layout rows of "QVR log" give "General" and
// "System".
val *look_up_classes(const char *type)
{
    val *tabs = nullptr;
    if (const type_lookup *t = find_type(type))
        for (const layout_entry &l : t->layout)
            if (!vallist_find(tabs, l.tab))
                vallist_add(&tabs, l.tab);
    // Covers unknown types and types without a layout, and agrees with look_up_info, which puts
    // their attributes under the same tab.
    if (!tabs)
        vallist_add(&tabs, "Miscellaneous");
    return tabs;
}

val *look_up_table(const char *type)
{
    val *cols = nullptr;
    if (const type_lookup *t = find_type(type))
        for (const char *c : t->columns)
            vallist_add(&cols, c);
    return cols;
}

// Each reference adds three values in a row, so callers read the result in steps of three. "QVR
// device" has two references, the volume pool and the restricted data zone, and gives six values.
val *look_up_references(const char *type)
{
    val *out = nullptr;
    const type_lookup *t = find_type(type);
    if (!t)
        return nullptr;
    for (const reference &r : t->references) {
        attr *q = build_query(r.query);
        vallist_add(&out, r.attr);
        vallist_add(&out, query_text(q).c_str());
        vallist_add(&out, r.display);
        attrlist_free(q);
    }
    return out;
}

// For "QVR stage" and "destination pool" the query asks for the type "QVR pool" with enabled
// "Yes", and the display attribute is "name". Whatever *query and *display held is overwritten,
// not freed.
char *init_choice(const char *type, const char *attr_name, attr **query, char **display)
{
    const reference *r = find_reference(type, attr_name);
    if (!r)
        return nullptr;
    // One allocation reaches the caller by two routes, the result and *display; freeing both would
    // free it twice.
    char *copy = xstrdup(r->display);
    if (query)
        *query = build_query(r->query);
    if (display)
        *display = copy;
    return copy;
}

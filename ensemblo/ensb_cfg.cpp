// The Ensemblo configuration document's reader, the "-a" and "-o" options and the log copy.
#include "ensemblo/ensb_cfg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>

#include "liblocal/core/qjalloc.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/log/tqv_mask.h"
#include "module/parm/krix_passthrough.h"
#include "module/parm/tqv_parm_defs.h"

// Turns an XML configuration text into the parameter lists of one ensb_parms_t record. The path
// comes from the main list; the file is copied to the log, read up to a size bound, checked and
// fed to libxml2 line by line, and the resulting tree is walked twice, first for plain items, then
// for sections. The order matters: between the two walks the main list is copied to the backup and
// recover lists, and a backup section repeats the pattern for its three level lists. Command-line
// options bypass the document and write straight into a list or a small option record.
std::string ensb_trim(const std::string &text)
{
    size_t first = 0, last = text.size();
    // The cast keeps bytes above 127 from reaching isspace as negative values, for which its
    // behaviour is undefined. Text that is all white space ends with first == last and gives "".
    while (first < last && isspace(static_cast<unsigned char>(text[first])))
        first++;
    while (last > first && isspace(static_cast<unsigned char>(text[last - 1])))
        last--;
    return text.substr(first, last - first);
}

std::string ensb_unquote(const std::string &text)
{
    // The length check keeps a lone quote from counting as both its own opening and closing mark.
    // Just one pair goes: '"x"' becomes "x" with its double quotes kept, and a pair of two
    // different marks is left as it is.
    if (text.size() >= 2 && text.front() == text.back() &&
        (text.front() == '"' || text.front() == '\'' || text.front() == '`'))
        return text.substr(1, text.size() - 2);
    return text;
}

// Stands in for libxml2's default handler, which prints to standard error; it drops the report, so
// callers must rely on return codes and the parser context.
static void ignore_xml_error(void *, const char *, ...) {}

void ensb_xml_quiet()
{
    xmlSetGenericErrorFunc(nullptr, ignore_xml_error);
}

static std::string node_name(xmlNodePtr node)
{
    return ensb_trim(node->name ? reinterpret_cast<const char *>(node->name) : "");
}

static std::string node_text(xmlNodePtr node)
{
    // libxml2 hands back an allocated copy, which has to be released with xmlFree once the
    // std::string holds the text.
    xmlChar *content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    // Trimming comes first so that the quotes stand at the very ends; blanks inside the quotes
    // survive. The content [ " a " ] gives [ a ] with its two inner blanks.
    return ensb_unquote(ensb_trim(text));
}

// An element whose one child is a lone text node.
static bool is_item(xmlNodePtr node)
{
    // A comment beside the text is a second child, so <A>x<!-- c --></A> is no item. An empty
    // element has no child and is passed over as well.
    return node->type == XML_ELEMENT_NODE && node->children &&
           node->children->type == XML_TEXT_NODE && !node->children->next &&
           !node->children->children;
}

// An element with element content.
static bool is_section(xmlNodePtr node)
{
    // The usual indented section has a white space text node first, so it qualifies through its
    // next sibling; <A><B>x</B></A> without any blanks qualifies because B itself has a child.
    return node->type == XML_ELEMENT_NODE && node->children &&
           (node->children->children || node->children->next);
}

// Tells three outcomes apart: a null return lets the caller's walk go on, a returned record stops
// it, and an undefined name is parked in *unsupported with a null return. When several names are
// undefined, the record of the last one is what remains there.
static errinfo *set_item(tqv_logger_t logger, tqv_parms_list_t *list, const std::string &name,
                         const std::string &value, errinfo **unsupported)
{
    int32_t type = tqv_parms_list_get_type(list, name.c_str());
    if (type == 0) {
        *unsupported = ensb_msg_parm_invalid(logger, name.c_str(), nullptr);
        return nullptr;
    }
    tqv_error_t err;
    if (type == TQV_PARM_VALLIST) {
        val *values = nullptr, *tail = nullptr;
        size_t start = 0;
        // The bound is <= so that the end position still gets one pass: "a, b,,c" yields a, b and
        // c, with the empty entry dropped. The last pass sets start to size + 1, which ends the
        // loop; a trailing comma merely adds one more empty entry.
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos)
                comma = value.size();
            std::string entry = ensb_trim(value.substr(start, comma - start));
            if (!entry.empty())
                vallist_append(&values, &tail, entry.c_str());
            start = comma + 1;
        }
        err = tqv_parms_list_set(list, name.c_str(), values);
        vallist_free(values);
    } else {
        err = tqv_parms_list_set(list, name.c_str(), value.c_str());
    }
    // Counted as success, so a repeated item does not end the walk. The error object is destroyed
    // here because it is not turned into a message record.
    if (err && err->code == TQV_ERR_ALREADY_SET) {
        tqv_logger_msg_level(logger, 5, "The parameter '%s' has already been set.", name.c_str());
        tqv_error_destroy(err);
        return nullptr;
    }
    return ensb_from_tqv_error(err);
}

errinfo *ensb_get_cfg_file_item(tqv_logger_t logger, tqv_parms_list_t *list, xmlDocPtr,
                                xmlNodePtr first)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!list)
        return ensb_msg_parm_not_set(logger, "parms_list");
    // Kept until the end so that the remaining items are still set. The callers then treat it like
    // any other error: after an undefined top-level item no section is read.
    errinfo *unsupported = nullptr;
    for (xmlNodePtr node = first; node; node = node->next) {
        if (!is_item(node))
            continue;
        std::string name = node_name(node);
        if (name.empty())
            continue;
        tqv_logger_msg_level(logger, 5, "The item name is '%s'.", name.c_str());
        std::string value = node_text(node);
        // Blank text and a bare pair of quotes both end up here, so <X>""</X> leaves the parameter
        // untouched instead of setting it to an empty string.
        if (value.empty())
            continue;
        tqv_logger_msg_level(logger, 5, "The item is '%s=%s'.", name.c_str(),
                             tqv_masked_value(name.c_str(), value.c_str()).c_str());
        if (errinfo *err = set_item(logger, list, name, value, &unsupported))
            return err;
    }
    return unsupported;
}

static errinfo *copy_list(tqv_logger_t logger, const tqv_parms_list_t *from, tqv_parms_list_t **to,
                          const char *name)
{
    // The old list goes before the new one is made, so from must never be the same list as *to. If
    // the copy fails, *to is left null rather than pointing at the destroyed list.
    tqv_parms_list_destroy(*to);
    *to = tqv_parms_list_dupe(from);
    return *to ? nullptr : ensb_msg_parm_not_set(logger, name);
}

errinfo *ensb_get_backup_cfg_items(tqv_logger_t logger, ensb_backup_cfg_t *backup_cfg,
                                   xmlDocPtr doc, xmlNodePtr first)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!backup_cfg)
        return ensb_msg_parm_not_set(logger, "backup_parms");
    if (!doc)
        return ensb_msg_parm_not_set(logger, "doc");
    if (!first)
        return ensb_msg_parm_not_set(logger, "node");
    // The common items have to be complete before the copies below are taken. This walk covers all
    // siblings, so an item written after the FULL section still reaches each of the three level
    // lists.
    if (errinfo *err = ensb_get_cfg_file_item(logger, backup_cfg->backup_comm_parms_list, doc,
                                              first))
        return err;
    // Holds the addresses of the list pointers, not the lists, because copy_list replaces each
    // list. The target is therefore read through the pointer only after the copies are made.
    struct {
        tqv_parms_list_t **list;
        const char *section;
        const char *name;
    } levels[] = {
        {&backup_cfg->full_backup_parms_list, "FULL", "backup_parms->full_backup_parms_list"},
        {&backup_cfg->incr_backup_parms_list, "INCR", "backup_parms->incr_backup_parms_list"},
        {&backup_cfg->txnlog_backup_parms_list, "TXNLOG", "backup_parms->txnlog_backup_parms_list"},
    };
    for (auto &level : levels)
        if (errinfo *err = copy_list(logger, backup_cfg->backup_comm_parms_list, level.list,
                                     level.name))
            return err;
    for (xmlNodePtr node = first; node; node = node->next) {
        if (!is_section(node))
            continue;
        if (errinfo *err = ensb_check_interrupt())
            return err;
        std::string name = node_name(node);
        tqv_logger_msg_level(logger, 5, "The section name is '%s'.", name.c_str());
        tqv_parms_list_t *target = nullptr;
        for (auto &level : levels)
            if (name == level.section)
                target = *level.list;
        // An unknown section is merely logged, in contrast to an unknown item, whose record is
        // returned as an error.
        if (!target) {
            tqv_logger_msg_level(logger, 5, "The section name '%s' is not recognized.",
                                 name.c_str());
            continue;
        }
        // Adds to the copy made above, so two FULL sections in one BACKUP section fill the same
        // list. A second BACKUP section, however, runs this whole method again and starts from
        // fresh copies.
        if (errinfo *err = ensb_get_cfg_file_item(logger, target, doc, node->children))
            return err;
    }
    return nullptr;
}

errinfo *ensb_get_recover_cfg_items(tqv_logger_t logger, ensb_recover_cfg_t *recover_cfg,
                                    xmlDocPtr doc, xmlNodePtr first)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!recover_cfg)
        return ensb_msg_parm_not_set(logger, "recover_parms");
    if (!doc)
        return ensb_msg_parm_not_set(logger, "doc");
    if (!first)
        return ensb_msg_parm_not_set(logger, "node");
    // Only items are taken; a section nested in RECOVER fails is_item and is passed over without a
    // log entry.
    return ensb_get_cfg_file_item(logger, recover_cfg->recover_parms_list, doc, first);
}

// Writes the record's text at level 0 and hands the same record back, so that a refusal can be
// logged and returned in one expression. Ownership stays with whoever receives it.
static errinfo *logged(tqv_logger_t logger, errinfo *err)
{
    char text[4096];
    tqv_logger_msg_level(logger, 0, "%s", ensb_errinfo_text(err, text, sizeof text));
    return err;
}

// The format must contain exactly one %s, since the path is the one argument passed along.
static errinfo *cfg_error(tqv_logger_t logger, int number, int code, const char *format,
                          const char *path)
{
    return logged(logger, msg_create(number, code, format, ARGDESC_FILE, path));
}

// A document type declaration is where entities are defined; none is accepted.
static bool has_doctype(const char *text, size_t size)
{
    // sizeof counts the terminating zero, hence the - 1, which gives a length of 9. The comparison
    // is case-sensitive, as XML keywords are, and it also hits the marker inside a comment, so
    // such a document is refused too.
    static const char marker[] = "<!DOCTYPE";
    const size_t len = sizeof marker - 1;
    // Adding len to i, instead of subtracting it from size, avoids an unsigned wrap for short
    // texts: with a size of 8, 0 + 9 <= 8 is false and nothing is read.
    for (size_t i = 0; i + len <= size; i++)
        if (memcmp(text + i, marker, len) == 0)
            return true;
    return false;
}

// Owns the parser context and the tree built in it. Node pointers taken from the tree are valid
// only as long as this object lives, so it has to outlast both walks.
struct cfg_parse_t {
    xmlParserCtxtPtr ctxt = nullptr;
    ~cfg_parse_t()
    {
        if (ctxt) {
            // xmlFreeParserCtxt does not release the document, so the tree is freed separately;
            // this also covers the partial tree left by a failed parse.
            xmlFreeDoc(ctxt->myDoc);
            ctxt->myDoc = nullptr;
            xmlFreeParserCtxt(ctxt);
        }
        xmlCleanupParser();
    }
};

// Counts the newline too, and returns the whole rest when there is none: "a\nb" is taken as 2
// bytes, then 1. For a non-zero size the result is at least 1, which keeps the parse loop moving.
static size_t line_length(const char *text, size_t size)
{
    const void *end = memchr(text, '\n', size);
    return end ? static_cast<const char *>(end) - text + 1 : size;
}

// Leaves a tree in parse whose root is named ENSB, or returns a logged refusal. The parse object
// belongs to the caller, so the many early returns need no clean-up of their own.
static errinfo *parse_document(tqv_logger_t logger, const char *path, const char *text, size_t size,
                               cfg_parse_t &parse)
{
    // Checked before anything looks at the bytes. The bound also keeps each line length within
    // int, the type libxml2 takes for chunk sizes.
    if (size > ENSB_CFG_MAX_BYTES)
        return logged(logger, msg_create(181168, 53000,
                                         "The configuration file '%s' exceeds the maximum size "
                                         "limitation of %d bytes.\n",
                                         ARGDESC_FILE, path, ARGDESC_INT,
                                         std::to_string(ENSB_CFG_MAX_BYTES).c_str()));
    if (size == 0)
        return cfg_error(logger, 180051, 53000, "The configuration file '%s' is empty.\n", path);
    if (has_doctype(text, size))
        return cfg_error(logger, 180056, 53000,
                         "Unable to parse the XML content in the configuration file '%s'.\n", path);
    xmlInitParser();
    ensb_xml_quiet();
    // The first line goes in with the context's creation, where libxml2 uses the leading bytes to
    // detect the encoding. A document of a single line never enters the loop below and is parsed
    // by the closing call.
    size_t first = line_length(text, size);
    parse.ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, text, static_cast<int>(first),
                                         "noname.xml");
    if (!parse.ctxt)
        return cfg_error(logger, 180052, 53000,
                         "Unable to create the parser context for the configuration file "
                         "'%s'.\n",
                         path);
    // Has to precede the first xmlParseChunk call, so that the options hold for the parsing
    // itself.
    xmlCtxtUseOptions(parse.ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    for (size_t at = first; at < size;) {
        if (errinfo *err = ensb_check_interrupt())
            return err;
        size_t len = line_length(text + at, size - at);
        if (int code = xmlParseChunk(parse.ctxt, text + at, static_cast<int>(len), 0))
            return logged(logger,
                          msg_create(180053, 53000, "Unable to parse the context '%s': %d.\n",
                                     ARGDESC_FILE, path, ARGDESC_INT,
                                     std::to_string(code).c_str()));
        at += len;
    }
    // The terminate flag tells the parser that no more input follows. An element left open, for
    // instance, can be noticed only at this point, since until then its end tag might still come.
    if (int code = xmlParseChunk(parse.ctxt, nullptr, 0, 1))
        return logged(logger,
                      msg_create(180054, 53000,
                                 "Unable to finish reading the configuration file. Error code: "
                                 "%d.\n",
                                 ARGDESC_INT, std::to_string(code).c_str()));
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parse.ctxt->wellFormed)
        return logged(logger, msg_create(180055, 0,
                                         "The configuration file '%s' is not will formed. Error "
                                         "code: %d.\n",
                                         ARGDESC_FILE, path, ARGDESC_INT,
                                         std::to_string(parse.ctxt->errNo).c_str()));
    xmlDocPtr doc = parse.ctxt->myDoc;
    // Asks the tree as well, because the byte scan misses a declaration whose bytes differ from
    // the marker, as in a two-byte encoding.
    if (!doc || doc->intSubset || doc->extSubset)
        return cfg_error(logger, 180056, 53000,
                         "Unable to parse the XML content in the configuration file '%s'.\n", path);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root)
        return cfg_error(logger, 180057, 53000,
                         "Unable to obtain the XML root element in the configuration file '%s'.\n",
                         path);
    std::string name = node_name(root);
    if (name.empty())
        return cfg_error(logger, 181182, 53000,
                         "The XML root element in the configuration file '%s' does not contain a "
                         "valid name.\n",
                         path);
    // The match is exact, so a root named "ensb" is refused.
    if (name != "ENSB")
        return logged(logger, msg_create(181183, 53000,
                                         "The XML root element name in the configuration file "
                                         "'%s' is '%s', which is not supported by Ensemblo.\n",
                                         ARGDESC_FILE, path, ARGDESC_STRING, name.c_str()));
    return nullptr;
}

errinfo *ensb_get_parms_from_cfg_text(tqv_logger_t logger, ensb_parms_t *parms, const char *path,
                                      const char *text, size_t size)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms || !parms->parms_list || !parms->backup_cfg || !parms->recover_cfg)
        return ensb_msg_parm_not_set(logger, "parms");
    // Declared before the walks and destroyed on return, so each early return below releases the
    // context and the tree.
    cfg_parse_t parse;
    if (errinfo *err = parse_document(logger, path, text, size, parse))
        return err;
    xmlDocPtr doc = parse.ctxt->myDoc;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (errinfo *err = ensb_get_cfg_file_item(logger, parms->parms_list, doc, root->children))
        return err;
    // Both copies are taken once all top-level items are in, wherever they stand in the document;
    // a BACKUP or RECOVER section then adds to its own copy and leaves the main list alone.
    if (errinfo *err = copy_list(logger, parms->parms_list,
                                 &parms->backup_cfg->backup_comm_parms_list,
                                 "parms->backup_cfg->backup_comm_parms_list"))
        return err;
    if (errinfo *err = copy_list(logger, parms->parms_list, &parms->recover_cfg->recover_parms_list,
                                 "parms->recover_cfg->recover_parms_list"))
        return err;
    for (xmlNodePtr node = root->children; node; node = node->next) {
        if (!is_section(node))
            continue;
        if (errinfo *err = ensb_check_interrupt())
            return err;
        std::string name = node_name(node);
        errinfo *err = nullptr;
        // Any other section name is passed over without a message.
        if (name == "BACKUP")
            err = ensb_get_backup_cfg_items(logger, parms->backup_cfg, doc, node->children);
        else if (name == "RECOVER")
            err = ensb_get_recover_cfg_items(logger, parms->recover_cfg, doc, node->children);
        if (err)
            return err;
    }
    return nullptr;
}

// The whole file, bounded; nullptr with *err set when it cannot be had.
static bool read_bounded(tqv_logger_t logger, const char *path, std::string &text, errinfo **err)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        *err = ensb_msg_function_failed(logger, "open", errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(got));
        // Stops soon after the bound is passed and still reports success; the size check in
        // parse_document then refuses the text. With 65536-byte reads, the 15th ends at 983040 and
        // the 16th at 1048576, which is above 1024000.
        if (text.size() > ENSB_CFG_MAX_BYTES)
            break;
    }
    // Saved first because close may overwrite errno.
    int saved = errno;
    close(fd);
    if (got < 0) {
        *err = ensb_msg_function_failed(logger, "read", saved);
        return false;
    }
    return true;
}

errinfo *ensb_get_parms_from_cfg_file(tqv_logger_t logger, ensb_parms_t *parms)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    char *path = nullptr;
    if (tqv_error_t terr = tqv_parms_list_get_string(parms->parms_list, "QVR_CONFIG_FILE", &path))
        return ensb_from_tqv_error(terr);
    if (!path)
        return logged(logger,
                      msg_create(180050, 53000, "The configuration file is not specified.\n"));
    // Comes before the parse, so the log also shows a text that the parser goes on to refuse. A
    // failure in here is logged and does not affect the result.
    ensb_log_txt_file(logger, path);
    std::string text;
    errinfo *err = nullptr;
    // Either call can fill err, and both ways lead to the one free of path below. An empty file
    // counts as read and is refused later as empty.
    if (read_bounded(logger, path, text, &err))
        err = ensb_get_parms_from_cfg_text(logger, parms, path, text.data(), text.size());
    free(path);
    return err;
}

// Splits at the first "=": the key without trailing blanks, the value
// without leading blanks; false when either is empty or there is no "=".
static bool split_key_value(const char *text, std::string &key, std::string &value)
{
    // Only the first "=" splits, so "a = b=c" gives key "a" and value "b=c". Blanks before the key
    // and after the value are kept.
    const char *eq = text ? strchr(text, '=') : nullptr;
    if (!eq)
        return false;
    key.assign(text, eq - text);
    while (!key.empty() && isblank(static_cast<unsigned char>(key.back())))
        key.pop_back();
    const char *v = eq + 1;
    while (isblank(static_cast<unsigned char>(*v)))
        v++;
    value = v;
    return !key.empty() && !value.empty();
}

static errinfo *set_parm(tqv_parms_list_t *list, const char *name, const char *value)
{
    // Unlike set_item, this does not filter out "already set", so that answer goes back to the
    // caller as an error.
    return ensb_from_tqv_error(tqv_parms_list_set(list, name, value));
}

errinfo *ensb_get_additional_parms(tqv_logger_t logger, tqv_parms_list_t *list, const char *text)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    std::string key, value;
    if (!split_key_value(text, key, value))
        return msg_create(180049, 53000, "Unable to retrieve '-a key=value' from '%s'.",
                          ARGDESC_STRING, text ? text : "");
    // Only "Yes", in any letter case, is mapped; another value falls through the remaining tests
    // to the pass-through handler.
    if (key == "De-duplication backup" && strcasecmp(value.c_str(), "Yes") == 0)
        return set_parm(list, "QVR_DEDUP_BACKUP", "TRUE");
    if (key == "De-duplication node")
        return set_parm(list, "QVR_DEDUP_NODE", value.c_str());
    if (key == "De-duplication client name")
        return set_parm(list, "QVR_DEDUP_CLIENT", value.c_str());
    if (key == "device interface" && value == "stovane")
        return set_parm(list, "QVR_DEVICE_INTERFACE", "STOVANE");
    if (key == "Stovane interface")
        return set_parm(list, "QVR_STOVANE_INTERFACE", value.c_str());
    // Accepted whatever its value and then dropped, without a log entry.
    if (key == "DIRECT_ACCESS")
        return nullptr;
    tqv_logger_msg_level(logger, 5, "Retrieving -a %s=%s", key.c_str(),
                         tqv_masked_value(key.c_str(), value.c_str()).c_str());
    // Receives the original text rather than the split key and value, so it sees the blanks and
    // quotes as they were typed.
    return ensb_from_tqv_error(krix_additional_parms_getopt(logger, list, text));
}

errinfo *ensb_get_application_parms(tqv_logger_t logger, ensb_app_opts_t **app_opts,
                                    const char *text, int *found)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!app_opts)
        return ensb_msg_parm_not_set(logger, "app_opts");
    if (!found)
        return ensb_msg_parm_not_set(logger, "found");
    *found = 0;
    std::string key, value;
    if (!split_key_value(text, key, value)) {
        tqv_logger_msg_level(logger, 5, "Unable to retrieve 'key=value' from '%s'.",
                             text ? text : "");
        return nullptr;
    }
    // Unquoting may empty a value that passed the split: pg_f_opt="" is two quote characters
    // before this line and nothing after it, and is then ignored with *found still 0.
    value = ensb_unquote(value);
    if ((key != "pg_f_opt" && key != "pg_p_opt") || value.empty())
        return nullptr;
    // Made zeroed, so an option that was never given stays null, which
    // ensb_verify_application_parms treats as missing.
    if (!*app_opts)
        *app_opts = static_cast<ensb_app_opts_t *>(xcalloc(1, sizeof(ensb_app_opts_t)));
    char **slot = key == "pg_f_opt" ? &(*app_opts)->pg_f_opt : &(*app_opts)->pg_p_opt;
    // Releases the earlier value, so the last of several equal options wins.
    free(*slot);
    *slot = xstrdup(value.c_str());
    *found = 1;
    return nullptr;
}

errinfo *ensb_verify_application_parms(tqv_logger_t, const ensb_app_opts_t *app_opts,
                                       const char *program_name)
{
    // No record means that neither option was ever set, which is valid; once one is set, both are
    // required.
    if (!app_opts)
        return nullptr;
    if (app_opts->pg_f_opt && *app_opts->pg_f_opt && app_opts->pg_p_opt && *app_opts->pg_p_opt)
        return nullptr;
    static constexpr char format[] =
        "%s: The PostgreSQL WAL Archiving options are invalid.\nRun 'man %s' to obtain more "
        "information.\n";
    const char *name = program_name ? program_name : "";
    msg_print(180420, 50022, 138, format, ARGDESC_PROGRAM, name, ARGDESC_PROGRAM, name);
    return msg_create(180420, 50022, format, ARGDESC_PROGRAM, name, ARGDESC_PROGRAM, name);
}

// The line with the text of a secret element ("<USER_PSWD>...</USER_PSWD>") masked.
static std::string masked_line(const std::string &line)
{
    size_t open = line.find('<');
    while (open != std::string::npos) {
        size_t close = line.find('>', open);
        if (close == std::string::npos)
            break;
        std::string name = ensb_trim(line.substr(open + 1, close - open - 1));
        // Closing tags are passed over, so masking starts from an opening tag:
        // <USER_PSWD>abc</USER_PSWD> becomes <USER_PSWD>******</USER_PSWD>.
        if (!name.empty() && name[0] != '/' && tqv_is_secret_name(name.c_str())) {
            size_t end = line.find('<', close);
            return line.substr(0, close + 1) + "******" +
                   (end == std::string::npos ? "" : line.substr(end));
        }
        open = line.find('<', close);
    }
    return line;
}

void ensb_log_txt_file(tqv_logger_t logger, const char *file_name)
{
    if (!file_name) {
        ensb_msg_parm_not_set(logger, "file_name");
        return;
    }
    // Needed only for the message when the file cannot be opened, so a failure here is logged and
    // the copy goes on.
    char cwd[4096] = "";
    if (!getcwd(cwd, sizeof cwd) || !cwd[0])
        ensb_msg_function_failed(logger, "qj_getcwd", errno);
    FILE *fp = fopen(file_name, "re");
    if (!fp) {
        int saved = errno;
        tqv_logger_msg_level(logger, 0,
                             "Unable to open file '%s' in '%s' directory. Error code: %d. Error: "
                             "%s.",
                             file_name, cwd, saved, strerror(saved));
        return;
    }
    tqv_logger_msg_level(logger, 5, "\n------- Start of file %s -------", file_name);
    char piece[4096];
    // One read takes at most 4095 characters, so a longer line becomes several log entries; only
    // the piece that ends the line has a newline to remove.
    while (fgets(piece, sizeof piece, fp)) {
        std::string line = piece;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        tqv_logger_msg_level(logger, 5, "\t%s", masked_line(line).c_str());
    }
    fclose(fp);
    tqv_logger_msg_level(logger, 5, "-------- End of file %s --------\n", file_name);
}

tqv_parms_list_t *ensb_new_parms_list(tqv_logger_t logger, errinfo **err)
{
    tqv_parms_list_t *list = tqv_parms_list_create(logger, 0);
    // The steps run in order and stop at the first failure, with one exit for all three. *err is
    // written only there, so the caller should judge by the returned pointer.
    if (!list || tqv_parms_list_init(list, QXDA_Common_Parms_Defs) ||
        tqv_parms_list_add(list, KRIX_ENSB_Parms_Defs)) {
        tqv_parms_list_destroy(list);
        *err = ensb_msg_parm_not_set(logger, "parms_list");
        return nullptr;
    }
    tqv_parms_list_set_recognized(list, KRIX_All_Recognized_Parms_Defs);
    return list;
}

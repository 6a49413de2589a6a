// The save set's metadata document: the text writer and the reader by path.
#include "ensemblo/ensb_meta.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xmlstring.h>

#include "ensemblo/ensb_cfg.h"
#include "liblocal/core/qjalloc.h"
#include "module/util/tqv_textconv.h"

// Writes file attributes as an XML document in memory and reads such a document back into a map
// from path to text values. The writer functions run in the order create, open, updates, close,
// content: open starts the root element that close ends, and an update after close is refused
// because the writer is gone. On the reading side parse_meta fills the map before a record exists,
// and the two queries then search it without changing it. Records of both kinds end in
// ensb_destory_meta_buf.
struct ensb_meta_entries_t {
    std::map<std::string, std::vector<std::string>> by_path;
};

// Shared by the writer and parse_meta: a document written under another root name is refused with
// 181259.
static const char Root_name[] = "ENSB_BACKUP_FILE_META";

// The cast converts nothing: libxml2 expects UTF-8, so text from the system encoding must go
// through to_utf8 first.
static const xmlChar *xml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

errinfo *ensb_create_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t **meta_buf)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!meta_buf)
        return ensb_msg_parm_not_set(logger, "p_meta_buf");
    // The zeroed memory leaves the members null, which lets ensb_destory_meta_buf free a record
    // whose set-up stopped halfway.
    auto *record = static_cast<ensb_meta_buf_t *>(xcalloc(1, sizeof(ensb_meta_buf_t)));
    record->xml_buf = xmlBufferCreate();
    if (record->xml_buf)
        record->xml_writer = xmlNewTextWriterMemory(record->xml_buf, 0);
    if (!record->xml_writer) {
        // errno is kept before the clean-up, whose calls may change it.
        int saved = errno;
        ensb_destory_meta_buf(logger, record);
        return ensb_msg_function_failed(logger, "xmlBufferCreate", saved);
    }
    *meta_buf = record;
    return nullptr;
}

// The state test shared by open, update and close. Since close sets xml_writer to null, a second
// close or a late update ends here with an error instead of using a freed writer.
static errinfo *writer_checks(tqv_logger_t logger, ensb_meta_buf_t *meta_buf)
{
    if (!meta_buf)
        return ensb_msg_parm_not_set(logger, "meta_buf");
    if (!meta_buf->xml_buf)
        return ensb_msg_parm_not_set(logger, "meta_buf->xml_buf");
    if (!meta_buf->xml_writer)
        return ensb_msg_parm_not_set(logger, "meta_buf->xml_writer");
    return nullptr;
}

static errinfo *writer_failed(tqv_logger_t logger, const char *call)
{
    return ensb_msg_function_failed(logger, call, errno);
}

// Must run once between create and the first update. It leaves the root element open, so entries
// written next become its children; close ends it.
errinfo *ensb_open_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (errinfo *err = writer_checks(logger, meta_buf))
        return err;
    xmlTextWriterPtr w = meta_buf->xml_writer;
    if (xmlTextWriterSetIndent(w, 1) < 0)
        return writer_failed(logger, "xmlTextWriterSetIndent");
    if (xmlTextWriterSetIndentString(w, xml("\t")) < 0)
        return writer_failed(logger, "xmlTextWriterSetIndentString");
    if (xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr) < 0)
        return writer_failed(logger, "xmlTextWriterStartDocument");
    if (xmlTextWriterStartElement(w, xml(Root_name)) < 0)
        return writer_failed(logger, "xmlTextWriterStartElement");
    return nullptr;
}

// The path in UTF-8 (from the system encoding); false when it is not valid.
static bool to_utf8(const char *path, std::string &out)
{
    size_t len = strlen(path), out_len = 0;
    // Allows four output bytes per input byte plus 16 spare: a path of 10 bytes gets a buffer of
    // 56.
    std::vector<char> buf(4 * len + 16, '\0');
    // A failed conversion falls back to the path's own bytes, and the UTF-8 check below then
    // decides: a path that already is UTF-8 passes, other bytes give false.
    if (tqv_to_utf8s(buf.data(), path, buf.size(), &out_len) != 0)
        out = path;
    else
        out = buf.data();
    return xmlCheckUTF8(xml(out.c_str())) != 0;
}

// The path in the system encoding; as it stands when it cannot be converted.
static std::string from_utf8(const std::string &path)
{
    size_t out_len = 0;
    std::vector<char> buf(4 * path.size() + 16, '\0');
    // An empty result counts as a failed conversion too, so a path is not filed under an empty
    // key.
    if (tqv_to_mbs(buf.data(), path.c_str(), buf.size(), &out_len) != 0 || !buf[0])
        return path;
    return buf.data();
}

// The type and the encoding are checked before the element starts, so a refused path leaves no
// half-written entry in the document.
errinfo *ensb_update_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf,
                                         const char *relative_pathname, const qj_stat_t *p_stat,
                                         const uint32_t *crc)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (errinfo *err = writer_checks(logger, meta_buf))
        return err;
    if (!relative_pathname)
        return ensb_msg_parm_not_set(logger, "relative_pathname");
    if (!p_stat)
        return ensb_msg_parm_not_set(logger, "p_stat");
    // A symbolic link, device, socket or pipe gets no kind and is refused below.
    const char *kind = S_ISREG(p_stat->st_mode)   ? "FILE_STAT"
                       : S_ISDIR(p_stat->st_mode) ? "DIR_STAT"
                                                  : nullptr;
    if (!kind)
        return msg_create(181261, 53000,
                          "The pathname '%s' is not the pathname of a regular file or "
                          "directory.\n",
                          ARGDESC_FILE, relative_pathname);
    std::string path;
    if (!to_utf8(relative_pathname, path))
        return ensb_msg_function_failed(logger, "tqv_to_utf8s", EILSEQ);
    xmlTextWriterPtr w = meta_buf->xml_writer;
    if (xmlTextWriterStartElement(w, xml(kind)) < 0)
        return writer_failed(logger, "xmlTextWriterStartElement");
    if (xmlTextWriterWriteAttribute(w, xml("PATHNAME"), xml(path.c_str())) < 0)
        return writer_failed(logger, "xmlTextWriterWriteAttribute");
    // MODE carries the type bits as well: a regular file with 0644 has mode 0100644 and is written
    // as 33188, a directory with 0755 as 16877.
    const std::pair<const char *, std::string> items[] = {
        {"UID", std::to_string(static_cast<unsigned long>(p_stat->st_uid))},
        {"GID", std::to_string(static_cast<unsigned long>(p_stat->st_gid))},
        {"MODE", std::to_string(static_cast<unsigned long>(p_stat->st_mode))},
        {"SIZE", std::to_string(static_cast<long long>(p_stat->st_size))},
    };
    for (auto &[name, value] : items)
        if (xmlTextWriterWriteElement(w, xml(name), xml(value.c_str())) < 0)
            return writer_failed(logger, "xmlTextWriterWriteElement");
    // The pointer decides, not the value: a checksum of 0 is still written, and a directory gets
    // no CRC even when one is passed.
    if (crc && S_ISREG(p_stat->st_mode) &&
        xmlTextWriterWriteElement(w, xml("CRC"), xml(std::to_string(*crc).c_str())) < 0)
        return writer_failed(logger, "xmlTextWriterWriteElement");
    if (xmlTextWriterEndElement(w) < 0)
        return writer_failed(logger, "xmlTextWriterEndElement");
    return nullptr;
}

errinfo *ensb_close_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (errinfo *err = writer_checks(logger, meta_buf))
        return err;
    errinfo *err = nullptr;
    // Ends the root element that open started; the document end follows only when this worked.
    if (xmlTextWriterEndElement(meta_buf->xml_writer) < 0)
        err = writer_failed(logger, "xmlTextWriterEndElement");
    else if (xmlTextWriterEndDocument(meta_buf->xml_writer) < 0)
        err = writer_failed(logger, "xmlTextWriterEndDocument");
    // Freeing the writer flushes its remaining output into xml_buf, which stays for the content
    // call. It happens after a failed end as well, so the record counts as closed either way.
    xmlFreeTextWriter(meta_buf->xml_writer);
    meta_buf->xml_writer = nullptr;
    return err;
}

// The pointer leads into xml_buf and is valid until the record is destroyed. Fetch it after close,
// because the writer may hold back output until then.
const char *ensb_get_write_only_meta_buf_content(tqv_logger_t, ensb_meta_buf_t *meta_buf)
{
    if (!meta_buf || !meta_buf->xml_buf)
        return nullptr;
    return reinterpret_cast<const char *>(xmlBufferContent(meta_buf->xml_buf));
}

void ensb_destory_meta_buf(tqv_logger_t, ensb_meta_buf_t *meta_buf)
{
    if (!meta_buf)
        return;
    // The writer goes before the buffer, because freeing it still flushes into that buffer.
    if (meta_buf->xml_writer)
        xmlFreeTextWriter(meta_buf->xml_writer);
    if (meta_buf->xml_buf)
        xmlBufferFree(meta_buf->xml_buf);
    // The entries come from new and the record from xcalloc, hence delete for one and free for the
    // other. Deleting a null file_attrs, as in a writer record, does nothing.
    delete meta_buf->file_attrs;
    free(meta_buf);
}

void ensb_destory_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf)
{
    ensb_destory_meta_buf(logger, meta_buf);
}

void ensb_destory_read_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf)
{
    ensb_destory_meta_buf(logger, meta_buf);
}

static std::string element_name(xmlNodePtr node)
{
    return ensb_trim(node->name ? reinterpret_cast<const char *>(node->name) : "");
}

// Searches the raw bytes, which need no terminating zero, before the parser sees them. The marker
// is found inside a comment or text as well, and the document is refused then too. A text in
// UTF-16 does not match; the subset test in parse_meta covers that case.
static bool has_doctype(const char *text, size_t size)
{
    static const char marker[] = "<!DOCTYPE";
    return memmem(text, size, marker, sizeof marker - 1) != nullptr;
}

static void read_entry(tqv_logger_t logger, xmlNodePtr entry, const std::string &kind,
                       ensb_meta_entries_t &entries)
{
    // xmlGetProp hands out an allocated copy that must be freed. An entry with a missing or empty
    // PATHNAME is passed over without an error.
    xmlChar *attribute = xmlGetProp(entry, xml("PATHNAME"));
    std::string path = attribute ? reinterpret_cast<const char *>(attribute) : "";
    xmlFree(attribute);
    if (path.empty())
        return;
    // A path that occurs twice keeps one list, to which the second entry's values are appended.
    // The queries let later values replace earlier ones, so the last entry wins. The kind has no
    // equals sign, by which the queries tell it from an item.
    std::vector<std::string> &values = entries.by_path[from_utf8(path)];
    values.push_back(kind);
    for (xmlNodePtr item = entry->children; item; item = item->next) {
        // Takes an element whose single child is text. An empty item, one with nested elements or
        // one with a comment beside its text is skipped.
        if (item->type != XML_ELEMENT_NODE || !item->children ||
            item->children->type != XML_TEXT_NODE || item->children->next)
            continue;
        std::string name = element_name(item);
        tqv_logger_msg_level(logger, 5, "The item name is '%s'.", name.c_str());
        xmlChar *content = xmlNodeGetContent(item);
        std::string value = ensb_unquote(
            ensb_trim(content ? reinterpret_cast<const char *>(content) : ""));
        xmlFree(content);
        // Items with other names are dropped, so a document with additional items still reads. An
        // accepted one is kept as text, such as "MODE=33188", and its number is checked at query
        // time.
        if (!value.empty() &&
            (name == "UID" || name == "GID" || name == "MODE" || name == "SIZE" || name == "CRC"))
            values.push_back(name + "=" + value);
    }
}

static errinfo *parse_meta(tqv_logger_t logger, const char *text, size_t size,
                           ensb_meta_entries_t &entries)
{
    // The size test also protects the cast to int below: the limit of 268435456 bytes is well
    // under the largest int.
    if (size > ENSB_META_MAX_BYTES || has_doctype(text, size))
        return msg_create(181257, 53000, "Unable to parse the metadata.\n");
    xmlDocPtr doc = xmlReadMemory(text, static_cast<int>(size), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // A null document means the text was not well-formed. xmlFreeDoc accepts null, so both cases
    // share one exit.
    if (!doc || doc->intSubset || doc->extSubset) {
        xmlFreeDoc(doc);
        return msg_create(181257, 53000, "Unable to parse the metadata.\n");
    }
    errinfo *err = nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) {
        err = msg_create(181258, 53000,
                         "Unable to obtain the XML root element from the metadata.\n");
    } else if (element_name(root) != Root_name) {
        err = msg_create(181259, 53000,
                         "The XML root element '%s' in the metadata is unsupported.\n",
                         ARGDESC_STRING, element_name(root).c_str());
    } else {
        // The interrupt is tested once per element, and an error ends the loop. Entries read so
        // far stay in the map, which the caller deletes on failure.
        for (xmlNodePtr entry = root->children; entry && !err; entry = entry->next) {
            if (entry->type != XML_ELEMENT_NODE)
                continue;
            err = ensb_check_interrupt();
            std::string kind = element_name(entry);
            if (!err && (kind == "FILE_STAT" || kind == "DIR_STAT"))
                read_entry(logger, entry, kind, entries);
        }
    }
    xmlFreeDoc(doc);
    return err;
}

errinfo *ensb_create_read_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t **meta_buf,
                                        const char *input_buf, size_t input_buf_len)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!meta_buf)
        return ensb_msg_parm_not_set(logger, "p_meta_buf");
    if (!input_buf)
        return ensb_msg_parm_not_set(logger, "input_buf");
    if (!input_buf_len)
        return ensb_msg_parm_not_set(logger, "input_buf_len");
    xmlInitParser();
    ensb_xml_quiet();
    // Stays local until the parse has succeeded, so on failure it is deleted here and *meta_buf is
    // left untouched.
    auto *entries = new ensb_meta_entries_t;
    if (errinfo *err = parse_meta(logger, input_buf, input_buf_len, *entries)) {
        delete entries;
        return err;
    }
    auto *record = static_cast<ensb_meta_buf_t *>(xcalloc(1, sizeof(ensb_meta_buf_t)));
    record->file_attrs = entries;
    *meta_buf = record;
    return nullptr;
}

// A decimal number that fits; false for anything else.
static bool decimal(const std::string &text, unsigned long max, unsigned long &out)
{
    // 20 digits are the most a 64-bit number needs; leading zeros count towards the limit.
    if (text.empty() || text.size() > 20)
        return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests for overflow before multiplying. With max 4294967295 and value 429496729, the
        // digit 5 passes and gives exactly max, while 6 is refused. max must be at least 9, or the
        // subtraction could wrap.
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// Fields are set while the values are scanned, so on 181260 st_uid and st_gid may already have
// changed. The other fields, st_size among them, are left as the caller had them.
errinfo *ensb_query_read_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf,
                                       const char *relative_pathname, struct stat *p_stat)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!meta_buf)
        return ensb_msg_parm_not_set(logger, "meta_buf");
    if (!meta_buf->file_attrs)
        return ensb_msg_parm_not_set(logger, "meta_buf->file_attrs");
    if (!relative_pathname)
        return ensb_msg_parm_not_set(logger, "relative_pathname");
    if (!p_stat)
        return ensb_msg_parm_not_set(logger, "p_stat");
    bool have_mode = false;
    // The key is in the system encoding, to which read_entry converted the document's paths. find
    // adds no entry for an unknown path, as operator[] would.
    auto found = meta_buf->file_attrs->by_path.find(relative_pathname);
    if (found != meta_buf->file_attrs->by_path.end()) {
        for (const std::string &value : found->second) {
            size_t eq = value.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = value.substr(0, eq);
            unsigned long number = 0;
            if (key == "UID" && decimal(value.substr(eq + 1), UINT32_MAX, number))
                p_stat->st_uid = static_cast<uid_t>(number);
            else if (key == "GID" && decimal(value.substr(eq + 1), UINT32_MAX, number))
                p_stat->st_gid = static_cast<gid_t>(number);
            else if (key == "MODE" && decimal(value.substr(eq + 1), UINT32_MAX, number) && number) {
                p_stat->st_mode = static_cast<mode_t>(number);
                have_mode = true;
            }
        }
    }
    if (!have_mode)
        return msg_create(181260, 53000,
                          "Unable to find the original mode information for the file '%s'.\n",
                          ARGDESC_FILE, relative_pathname);
    return nullptr;
}

// Returns a state rather than an error record, so a missing argument looks the same as a path
// without a CRC.
int ensb_query_read_only_meta_crc(const ensb_meta_buf_t *meta_buf, const char *relative_pathname,
                                  uint32_t *crc)
{
    if (!meta_buf || !meta_buf->file_attrs || !relative_pathname || !crc)
        return 0;
    auto found = meta_buf->file_attrs->by_path.find(relative_pathname);
    if (found == meta_buf->file_attrs->by_path.end())
        return 0;
    int have = 0;
    for (const std::string &value : found->second) {
        if (value.rfind("CRC=", 0) != 0)
            continue;
        unsigned long number = 0;
        // A later CRC value replaces an earlier one, also when the later one is unreadable. number
        // then stays 0, so *crc is set to 0 along with -1.
        have = decimal(value.substr(4), UINT32_MAX, number) ? 1 : -1;
        *crc = static_cast<uint32_t>(number);
    }
    return have;
}

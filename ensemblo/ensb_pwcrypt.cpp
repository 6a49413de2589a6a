// The configuration password tool: both file forms and the program's frame.
#include "ensemblo/ensb_pwcrypt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <getopt.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "ensemblo/ensb_cfg.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/krix_cfg_file.h"
#include "module/parm/tqv_cfg_parse.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_file.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/qvrlib_init.h"

// Asks for a password and stores its encrypted form in a configuration file, in either the
// NAME=value or the XML format. pwcrypt_main checks the options, lets getParms fill the tool, and
// calls launch when -P was given; launch detects the format and runs the matching update. Both
// updates get the quoted text from get_quoted_password, so nothing is stored unless that call
// succeeds. The XML path holds a lock from reading the file until the new one is renamed over it.
// Errors travel back as records to pwcrypt_main, which posts them and sets the exit status.
PwCryptTool::~PwCryptTool()
{
    free(config_file);
    tqv_parms_list_destroy(parms);
}

// P takes no argument here, so in "-P iq" the word iq is an ordinary operand to getopt, and
// getParms has to look for it separately.
const char Pwcrypt_options[] = "Pz:";

void pwcrypt_usage(const char *program)
{
    msg_print(43592, 50000, 130, "usage:\n");
    msg_print(172187, 50000, 130,
              "\tPassword encryption for USER_PSWD or both UTILDB_PSWD and USER_PSWD in the "
              "Krix configuration file:\n");
    msg_print(172188, 50000, 130, "\t%s -P [iq] -z config_file\n\n", ARGDESC_PROGRAM, program);
    msg_print(172380, 50000, 130,
              "\tThe iq option is required when you set UTILDB_PSWD for an offline restore.\n");
}

// Fills iq_flag, p_flag, parms and config_file, which launch and the update methods rely on.
// Without -P it prints the usage and returns no error; p_flag then stays 0, which makes
// pwcrypt_main skip launch and end with 0.
errinfo *PwCryptTool::getParms(int argc, char **argv)
{
    parms = tqv_parms_list_create(nullptr, 0);
    if (!parms || tqv_parms_list_init(parms, QXDA_Common_Parms_Defs))
        return msg_create(72168, 0, "The TQV parms list could not be initialized.");
    // This must run before the getopt loop: GNU getopt moves operands behind the options, so "-P
    // iq -z file" may become "-P -z file iq" and the two words would no longer be neighbours. The
    // bound i + 1 < argc keeps argv[i + 1] on a real argument.
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "-P") == 0 && strcmp(argv[i + 1], "iq") == 0)
            iq_flag = 15;
    // Restarts getopt at the first argument, whatever an earlier scan left behind; opterr 0
    // silences getopt's own messages, since the usage is printed here.
    optind = 1;
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, Pwcrypt_options)) != -1) {
        if (option == 'P') {
            p_flag = 1;
        } else if (option == 'z') {
            if (tqv_error_t err = tqv_parms_list_set(parms, "QVR_CONFIG_FILE", optarg))
                return ensb_from_tqv_error(err);
        } else {
            pwcrypt_usage(argv[0]);
            exit(1);
        }
    }
    optind = 1;
    if (!p_flag) {
        pwcrypt_usage(argv[0]);
        return nullptr;
    }
    // config_file comes from the list rather than from optarg, and the destructor frees it.
    if (tqv_error_t err = tqv_parms_list_get_string(parms, "QVR_CONFIG_FILE", &config_file))
        return ensb_from_tqv_error(err);
    if (!config_file || !*config_file)
        return msg_create(140434, 53000, "The Krix configuration file (-z) parameter was not set.");
    return nullptr;
}

// Asks for the password and wraps the encrypted text in double quotes, so abc becomes "abc" with
// the quotes included. The caller owns *quoted and must free it.
errinfo *PwCryptTool::get_quoted_password(char **quoted)
{
    // Freeing the old value first lets a caller use one slot for two passwords in turn. If the
    // prompt fails, the slot is left null, not dangling.
    free(*quoted);
    *quoted = nullptr;
    char *encrypted = nullptr;
    if (errinfo *err = tqv_get_pwd_from_user(nullptr, &encrypted))
        return err;
    std::string text = std::string("\"") + (encrypted ? encrypted : "") + "\"";
    free(encrypted);
    *quoted = strdup(text.c_str());
    return nullptr;
}

// Checks the size and then scans the lines for the two tags. *traditional starts at 1, and only a
// successful scan that finds both tags changes it to 0.
errinfo *PwCryptTool::is_traditional_format(int *traditional)
{
    *traditional = 1;
    struct stat st {};
    if (stat(config_file, &st) != 0)
        return msg_create(181167, 53000,
                          "Unable to obtain the size of configuration file '%s': %s.\n",
                          ARGDESC_FILE, config_file, ARGDESC_ERRSTR, strerror(errno));
    // The limit itself is accepted: 1024000 bytes pass, 1024001 are refused. The test comes before
    // the lines are loaded into memory.
    if (st.st_size > Pwcrypt_max_bytes)
        return msg_create(181168, 53000,
                          "The configuration file '%s' exceeds the maximum size limitation of "
                          "%d bytes.\n",
                          ARGDESC_FILE, config_file, ARGDESC_INT,
                          std::to_string(Pwcrypt_max_bytes).c_str());
    if (st.st_size == 0)
        return msg_create(181169, 53000, "The configuration file '%s' is empty.\n", ARGDESC_FILE,
                          config_file);
    val *lines = nullptr;
    if (tqv_error_t err = tqv_read_lines_from_file(config_file, &lines, 0))
        return ensb_from_tqv_error(err);
    if (!lines)
        return msg_create(180051, 53000, "The configuration file '%s' is empty.\n", ARGDESC_FILE,
                          config_file);
    bool open_tag = false, close_tag = false;
    // The closing tag is only looked for on lines after the one with the opening tag, so a
    // document written on a single line counts as traditional. The scan stops at the closing tag.
    for (val *v = lines; v && !close_tag; v = v->next) {
        std::string line = ensb_trim(v->text);
        if (line.empty())
            continue;
        if (!open_tag) {
            // The search ignores case and matches anywhere in the line. "<ENSB>" has 6 characters
            // and passes; a bare "<ENSB" has 5 and does not.
            if (line.size() >= 6 && strcasestr(line.c_str(), "<ENSB"))
                open_tag = true;
        } else if (line.size() > 6 && strcasestr(line.c_str(), "</ENSB")) {
            close_tag = true;
        }
    }
    vallist_free(lines);
    *traditional = !(open_tag && close_tag);
    return nullptr;
}

// One trimmed line from standard input.
static std::string read_answer()
{
    char line[1536] = "";
    // End of input gives an empty answer, which the callers treat as an invalid instance name or
    // as a no.
    if (!qj_fgets(line, sizeof line, stdin))
        return "";
    return ensb_trim(line);
}

// The parsed data only tells whether the file has several instances and whether a name exists; the
// change itself goes through handle. With several instances USER_PSWD is updated for the chosen
// one and the iq flag has no effect. Otherwise USER_PSWD is updated first, and UTILDB_PSWD may
// follow. All paths run through the clean-up at the end.
errinfo *PwCryptTool::launch_traditional_format()
{
    tqv_cfg_parse_data_t *parse = tqv_cfg_parse_data_new(nullptr);
    krix_cfg_file_t *handle = nullptr;
    char *quoted = nullptr;
    errinfo *err = nullptr;
    if (!parse) {
        err = msg_create(96828, 53000, "Unable to complete memory allocation.");
    } else if (!(err = tqv_parse_config_file(config_file, &parse))) {
        handle = krix_cfg_file_create(nullptr, config_file);
        if (!handle)
            err = msg_create(96828, 53000, "Unable to complete memory allocation.");
    }
    if (!err && krix_cfg_is_multi_instance(parse)) {
        msg_print(101959, 0, 1,
                  "The configuration file contains the configuration settings for multiple "
                  "instances.\nEnter the instance name to which the updated password will "
                  "apply: ");
        // The prompt has no line end, so without the flush it could stay in the buffer while the
        // program already waits for input.
        fflush(stdout);
        std::string instance = read_answer();
        if (instance.empty())
            err = msg_create(96830, 53000, "The specified instance name '%s' is not valid.",
                             ARGDESC_STRING, instance.c_str());
        else if (!krix_cfg_has_namespace(parse, instance.c_str()))
            err = msg_create(96831, 53000,
                             "The specified instance name '%s' is not in the configuration file.",
                             ARGDESC_STRING, instance.c_str());
        else if (!(err = get_quoted_password(&quoted)))
            err = krix_cfg_file_update_parm(handle, "USER_PSWD", quoted, instance.c_str());
    } else if (!err && !(err = get_quoted_password(&quoted)) &&
               !(err = krix_cfg_file_update_parm(handle, "USER_PSWD", quoted, nullptr)) &&
               iq_flag == 15) {
        msg_print(172185, 0, 1,
                  "Is the configuration file '%s' to be used for Krix SAP IQ restore? (y/n):",
                  ARGDESC_FILE, config_file);
        fflush(stdout);
        std::string answer = read_answer();
        // Only a lower-case y as the first letter counts: "yes" is accepted, "Y" is a no.
        // USER_PSWD has already been updated at this point, and a no still ends in success.
        if (!answer.empty() && answer[0] == 'y') {
            msg_print(172186, 0, 1,
                      "The Krix SAP IQ restore requires the password to be set for the SAP IQ "
                      "utility_db database. ");
            fflush(stdout);
            // Reuses the slot of the first password, which get_quoted_password frees before it
            // stores the new text.
            if (!(err = get_quoted_password(&quoted)))
                err = krix_cfg_file_update_parm(handle, "UTILDB_PSWD", quoted, nullptr);
        }
    }
    if (quoted)
        memset(quoted, 0, strlen(quoted));
    free(quoted);
    krix_cfg_file_destroy(handle);
    tqv_cfg_parse_data_destroy(parse);
    return err;
}

// The document's file, read whole under an exclusive lock that the holder keeps.
struct locked_doc_t {
    int fd = -1;
    struct stat st {};
    std::string text;
    ~locked_doc_t()
    {
        // Closing the descriptor also drops the flock lock, so the lifetime of this object is the
        // lifetime of the lock.
        if (fd >= 0)
            close(fd);
    }
};

// Opens and locks the file, then fills doc.st and doc.text from that same descriptor. On an error
// the caller's doc still closes whatever was opened.
static errinfo *read_locked(const char *path, locked_doc_t &doc)
{
    // The lock belongs to the file the path names once it is held: a writer
    // that renamed a new file into place in between makes us lock again.
    for (int attempt = 0; attempt < 8; attempt++) {
        if (doc.fd >= 0)
            close(doc.fd);
        // Read access is enough for flock, and the new content goes to a separate file, so this
        // descriptor never needs to write.
        doc.fd = open(path, O_RDONLY | O_CLOEXEC);
        if (doc.fd < 0)
            return msg_create(181174, 53000, "Unable to open the configuration file '%s': %s.\n",
                              ARGDESC_FILE, path, ARGDESC_ERRSTR, strerror(errno));
        struct stat now {};
        if (flock(doc.fd, LOCK_EX) != 0 || fstat(doc.fd, &doc.st) != 0)
            return msg_create(181170, 53000,
                              "Unable to obtain the size of configuration file '%s'.\n",
                              ARGDESC_FILE, path);
        // The inode and device tell whether the path still leads to the locked file. If another
        // writer renamed a new file into place while we waited, the numbers differ and the lock
        // would protect a file that no longer has this name.
        if (stat(path, &now) == 0 && now.st_ino == doc.st.st_ino && now.st_dev == doc.st.st_dev)
            break;
    }
    if (doc.st.st_size == 0)
        return msg_create(181169, 53000, "The configuration file '%s' is empty.\n", ARGDESC_FILE,
                          path);
    // Checked again although launch has already tested the size, because the file may have been
    // replaced since then; this size belongs to the locked descriptor.
    if (doc.st.st_size > Pwcrypt_max_bytes)
        return msg_create(181168, 53000,
                          "The configuration file '%s' exceeds the maximum size limitation of "
                          "%d bytes.\n",
                          ARGDESC_FILE, path, ARGDESC_INT,
                          std::to_string(Pwcrypt_max_bytes).c_str());
    // The extra byte exposes growth. For a size of 100 the buffer holds 101: reading 101 bytes
    // means the file has grown, 99 means it was cut short, and only exactly 100 is accepted.
    std::vector<char> buf(static_cast<size_t>(doc.st.st_size) + 1);
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = read(doc.fd, buf.data() + got, buf.size() - got);
        if (n < 0)
            return msg_create(181171, 53000, "Unable to read the configuration file '%s': %s.\n",
                              ARGDESC_FILE, path, ARGDESC_ERRSTR, strerror(errno));
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got > static_cast<size_t>(doc.st.st_size))
        return msg_create(181172, 53000, "Unable to read the entire configuration file '%s': %s.\n",
                          ARGDESC_FILE, path, ARGDESC_ERRSTR, "the file has grown");
    if (got != static_cast<size_t>(doc.st.st_size))
        return msg_create(181173, 53000,
                          "The configuration file '%s' has been changed during the reading.\n",
                          ARGDESC_FILE, path);
    doc.text.assign(buf.data(), got);
    return nullptr;
}

static std::string element_name(xmlNodePtr node)
{
    return ensb_trim(node->name ? reinterpret_cast<const char *>(node->name) : "");
}

static const xmlChar *xml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// Appends "\t\t", the element and "\n" to the section.
static xmlNodePtr append_item(xmlNodePtr section, const char *name)
{
    xmlNodePtr item = xmlNewNode(nullptr, xml(name));
    if (!item)
        return nullptr;
    // The parse keeps white space between elements as text nodes, so a new element needs its own
    // indent and line end. xmlAddChild may merge a text node into a neighbouring one and free it,
    // so only its result is tested and no pointer to the text is kept.
    if (!xmlAddChild(section, xmlNewText(xml("\t\t"))) || !xmlAddChild(section, item) ||
        !xmlAddChild(section, xmlNewText(xml("\n"))))
        return nullptr;
    return item;
}

static void set_text(xmlNodePtr node, const char *text)
{
    // xmlUnlinkNode moves node->children on to the next child; xmlFreeNode alone would leave it
    // pointing at freed memory.
    while (node->children) {
        xmlNodePtr child = node->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    // A text node takes the string literally and escapes it on output, so an & in the value is
    // written as &amp; and reads back unchanged.
    xmlAddChild(node, xmlNewText(xml(text)));
}

// Writes text to a new file beside path with the old one's owner and mode,
// syncs it and renames it over path.
static errinfo *replace_file(const char *path, const struct stat &old, const xmlChar *text,
                             int size)
{
    // The temporary file sits in the same directory because rename cannot cross file systems.
    // mkstemp replaces the X characters in place, so temp then holds the real name.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    auto failed = [&](int number, const char *format) {
        // errno is saved first, since close and unlink may overwrite it before the message is
        // built.
        int saved = errno;
        if (fd >= 0)
            close(fd);
        unlink(temp.c_str());
        return msg_create(number, 53000, format, ARGDESC_STRING, "USER_PSWD", ARGDESC_FILE, path,
                          ARGDESC_ERRSTR, strerror(saved));
    };
    static const char Write_failed[] =
        "Unable to update the '%s' parameter in the configuration file '%s': %s.\n";
    if (fd < 0)
        return failed(181180, Write_failed);
    // mkstemp creates the file for its owner only, so owner and mode are copied from the old file.
    // The owner goes first because changing it can clear set-id bits. The mask drops the file
    // type: 0100640 becomes 0640.
    if (fchown(fd, old.st_uid, old.st_gid) != 0 || fchmod(fd, old.st_mode & 07777) != 0)
        return failed(181180, Write_failed);
    // write may take only part of the data, so the loop continues from the bytes already done.
    for (int done = 0; done < size;) {
        ssize_t n = write(fd, text + done, static_cast<size_t>(size - done));
        if (n <= 0)
            return failed(181180, Write_failed);
        done += static_cast<int>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the path
    // naming an incomplete file.
    if (fsync(fd) != 0 || close(fd) != 0) {
        fd = -1;
        return failed(181180, Write_failed);
    }
    // The descriptor is closed by now, so failed() must not close it again if the rename fails.
    fd = -1;
    if (rename(temp.c_str(), path) != 0)
        return failed(181180, Write_failed);
    return nullptr;
}

// Changes the parsed document in memory and writes it out only when every step has succeeded; old
// supplies the owner and mode for the new file.
static errinfo *update_document(PwCryptTool &tool, xmlDocPtr doc, const struct stat &old)
{
    const char *path = tool.config_file;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root)
        return msg_create(180057, 53000,
                          "Unable to obtain the XML root element in the configuration file '%s'.\n",
                          ARGDESC_FILE, path);
    // This comparison respects case, unlike the format detection: a document with the root <ensb>
    // is recognised as XML but refused here.
    if (element_name(root) != "ENSB")
        return msg_create(181176, 53000,
                          "The XML root element '%s' in the configuration file '%s' is "
                          "unsupported.\n",
                          ARGDESC_STRING, element_name(root).c_str(), ARGDESC_FILE, path);
    char *quoted = nullptr;
    if (errinfo *err = tool.get_quoted_password(&quoted))
        return err;
    xmlNodePtr backup = nullptr, pswd = nullptr, prompt = nullptr;
    // Records the first match of each name among the siblings and ignores later duplicates. BACKUP
    // is only looked for when sections is true, that is, directly below the root.
    auto note = [&](xmlNodePtr first, bool sections) {
        for (xmlNodePtr node = first; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE)
                continue;
            std::string name = element_name(node);
            if (sections && name == "BACKUP" && !backup)
                backup = node;
            else if (name == "USER_PSWD" && !pswd)
                pswd = node;
            else if (name == "USER_PSWD_PROMPT" && !prompt)
                prompt = node;
        }
    };
    note(root->children, true);
    errinfo *err = nullptr;
    if (!backup) {
        err = msg_create(181177, 53000,
                         "Unable to find the '%s' section in the configuration file '%s'.\n",
                         ARGDESC_STRING, "BACKUP", ARGDESC_FILE, path);
    } else {
        // Matches from the root level are kept, so a USER_PSWD directly under ENSB is the one
        // updated, even if BACKUP has its own.
        note(backup->children, false);
        if (!pswd)
            pswd = append_item(backup, "USER_PSWD");
        if (pswd)
            set_text(pswd, quoted);
        // Only the presence of USER_PSWD_PROMPT is ensured: a new one is added empty, and an
        // existing one keeps its content.
        if (pswd && !prompt)
            prompt = append_item(backup, "USER_PSWD_PROMPT");
        if (!pswd || !prompt)
            err = msg_create(181178, 53000,
                             "Unable to add the '%s' parameter into the XML document in the "
                             "configuration file '%s'.\n",
                             ARGDESC_STRING, "USER_PSWD", ARGDESC_FILE, path);
    }
    memset(quoted, 0, strlen(quoted));
    free(quoted);
    if (err)
        return err;
    xmlChar *text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc, &text, &size, 1);
    if (!text)
        return msg_create(181181, 53000, "Unable to update the XML document in the buffer.\n");
    err = replace_file(path, old, text, size);
    xmlFree(text);
    return err;
}

errinfo *PwCryptTool::launch_xml_format()
{
    // Lives until the method returns, so the lock also covers the rename in replace_file.
    locked_doc_t file;
    if (errinfo *err = read_locked(config_file, file))
        return err;
    static constexpr char No_document[] =
        "Unable to obtain the XML document in the configuration file '%s'.\n";
    // A document type is refused before the parser sees the text, so no entity definitions are
    // processed. The plain search also refuses the string inside a comment.
    if (file.text.find("<!DOCTYPE") != std::string::npos)
        return msg_create(181175, 53000, No_document, ARGDESC_FILE, config_file);
    xmlInitParser();
    ensb_xml_quiet();
    xmlDocPtr doc = xmlReadMemory(file.text.data(), static_cast<int>(file.text.size()), nullptr,
                                  nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    errinfo *err = nullptr;
    if (!doc || doc->intSubset || doc->extSubset)
        err = msg_create(181175, 53000, No_document, ARGDESC_FILE, config_file);
    else
        err = update_document(*this, doc, file.st);
    // The document is freed before xmlCleanupParser, which tears down library state shared by the
    // whole process.
    xmlFreeDoc(doc);
    xmlCleanupParser();
    return err;
}

errinfo *PwCryptTool::launch()
{
    int traditional = 1;
    if (errinfo *err = is_traditional_format(&traditional))
        return err;
    if (errinfo *err = traditional ? launch_traditional_format() : launch_xml_format())
        return err;
    msg_print(107537, 50000, 1, "Configuration file '%s' was updated successfully.\n", ARGDESC_FILE,
              config_file);
    return nullptr;
}

// Options are checked before the tool exists: help ends with 0, another scan problem with 1. A
// later error record always turns the status into 255.
int pwcrypt_main(int argc, char **argv)
{
    char *mes_dir = find_krix_mes_dir();
    errinfo *err = tqv_init("qvr", mes_dir, argc, argv);
    int status = 0;
    qj_optscan scan{};
    if (!err) {
        *printby_utf8() = 1;
        product_whatinfo();
        qj_set_progname(argv[0]);
        scan = qj_scan_options(argc, argv, Pwcrypt_options);
        if (scan.kind != QJ_OPTSCAN_OK) {
            qj_optscan_report(&scan, argv[0]);
            pwcrypt_usage(argv[0]);
            status = scan.kind == QJ_OPTSCAN_HELP ? 0 : 1;
        }
    }
    if (!err && scan.kind == QJ_OPTSCAN_OK) {
        // The inner scope destroys the tool, and with it the parameter list, before tqv_end runs.
        PwCryptTool tool;
        if (!(err = tool.getParms(argc, argv)) && tool.p_flag) {
            char host[12288] = "";
            qj_gethostname(host, sizeof host);
            // The tool only encrypts: a client service that is down must not hold it up.
            qvrlib_init_nowait(host);
            err = tool.launch();
        }
    }
    free(mes_dir);
    if (err) {
        msg_post(2, err);
        err_free(err);
        status = 255;
    }
    tqv_end();
    return status;
}

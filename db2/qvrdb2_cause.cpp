// The cause of a failed XBSA call in a few words, for DB2's return record.
#include "db2/qvrdb2_cause.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db2/qvrdb2_session.h"
#include "xbsa/qxbsa_session.h"

namespace {

// The texts of the messages added since `before`, oldest first: the
// newest ones of the list, as many as were added (the list may have been
// emptied in between).
std::vector<const char *> added_texts(qvrdb2_xbsa_mark before)
{
    const uint64_t added = qxbsa_errors_added() - before.added;
    qxbsa_message_t *list = nullptr;
    _qxbsa_get_errorlist(&list);
    std::vector<const char *> out;
    for (const qxbsa_message_t *m = list; m && out.size() < added; m = m->next)
        out.insert(out.begin(), m->text ? m->text : "");
    return out;
}

// "timed out after N s", or "timed out" alone, from the text at `at`.
std::string timed_out(const char *at)
{
    static const char after[] = "timed out after ";
    if (strncmp(at, after, sizeof after - 1) == 0) {
        const char *digits = at + sizeof after - 1, *end = digits;
        while (isdigit(static_cast<unsigned char>(*end)))
            ++end;
        if (end > digits && strncmp(end, " s", 2) == 0)
            return std::string(at, static_cast<size_t>(end + 2 - at));
    }
    return "timed out";
}

// The first words of what follows "due to: ", to its first ": " or ".".
std::string first_words(const char *text, size_t width)
{
    const char *at = strstr(text, "due to: ");
    if (!at)
        return "";
    at += 8;
    size_t n = strcspn(at, ":.");
    while (n > 0 && isspace(static_cast<unsigned char>(at[n - 1])))
        --n;
    std::string words(at, n);
    if (words.size() > width) {
        words.resize(width);
        const size_t space = words.rfind(' ');
        if (space != std::string::npos && space > 0)
            words.resize(space);
    }
    return words;
}

}  // namespace

qvrdb2_xbsa_mark qvrdb2_xbsa_errors()
{
    return {qxbsa_errors_added()};
}

std::string qvrdb2_failure_cause(qvrdb2_xbsa_mark before, size_t width)
{
    const std::vector<const char *> texts = added_texts(before);
    // Damage first, then the server's failures: the later messages of a
    // failed read only say that it failed.
    static const struct {
        const char *phrase, *cause;
    } known[] = {
        {"CRC match failure", "CRC match failure"},
        {"timed out", nullptr},
        {"connection lost", "connection lost"},
        {"could not decode", "stream not decodable"},
        // The RPC layer's words for a session that cannot start.
        {"Port mapper failure - Timed out", "port mapper timed out"},
        {"Connection refused", "connection refused"},
        {"Timed out", "timed out"},
        {"Unknown host", "unknown host"},
        {"Program not registered", "program not registered"},
    };
    std::string cause;
    for (const auto &k : known) {
        for (const char *t : texts)
            if (const char *at = strstr(t, k.phrase)) {
                cause = k.cause ? k.cause : timed_out(at);
                break;
            }
        if (!cause.empty())
            break;
    }
    // Otherwise the first failure the call met.
    for (size_t i = 0; cause.empty() && i < texts.size(); ++i)
        cause = first_words(texts[i], width);
    if (cause.size() > width)
        cause.resize(width);
    return cause;
}

void qvrdb2_set_site_cause(Return_code *rc, int site, int code, qvrdb2_xbsa_mark before)
{
    if (!rc)
        return;
    char suffix[16];
    const int n = snprintf(suffix, sizeof suffix, " (%d)", site);
    const size_t room = sizeof rc->description - 1 - static_cast<size_t>(n > 0 ? n : 0);
    const std::string cause = qvrdb2_failure_cause(before, room);
    if (cause.empty()) {
        qvrdb2_set_site(rc, site, code);
        return;
    }
    rc->return_code = code;
    snprintf(rc->description, sizeof rc->description, "%s%s", cause.c_str(), suffix);
    rc->reserve = nullptr;
}

void qvrdb2_set_cause(Return_code *rc, qvrdb2_xbsa_mark before)
{
    if (!rc)
        return;
    const std::string cause = qvrdb2_failure_cause(before, sizeof rc->description - 1);
    if (!cause.empty())
        snprintf(rc->description, sizeof rc->description, "%s", cause.c_str());
}

// The Sybase run's client and server names.
#include "backup/sybase/syb_network.h"

#include <cstdlib>

#include "liblocal/net/qjsocket.h"
#include "messages/msgrec.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/client/findserver.h"

namespace {

const char *keep_text(syb_options *o, const std::string &text)
{
    if (text.empty())
        return nullptr;
    o->texts.push_back(text);
    return o->texts.back().c_str();
}

std::string local_host()
{
    char buffer[1024] = {};
    const char *host = qj_getlocalhost(buffer, sizeof buffer);
    return host ? host : "";
}

}  // namespace

errinfo *set_local_clientname(syb_options *o)
{
    const std::string host = local_host();
    if (host.empty())
        return msg_create(187046, 55000, "Unable to obtain the hostname.");
    char *name = nullptr;
    if (tqv_error_t e = tqv_get_canonical_clientname(o->server, host.c_str(), &name))
        tqv_error_destroy(e);
    const std::string canonical = name ? name : "";
    std::free(name);
    if (canonical.empty())
        return msg_create(187047, 55000, "Unable to obtain the Corvane client name.");
    o->canonical_client = keep_text(o, canonical);
    return nullptr;
}

void syb_fill_client_and_server(syb_options *o)
{
    if (!o->client || !*o->client)
        o->client = keep_text(o, local_host());
    if (!o->server || !*o->server) {
        char *found = qvr_findserver(o->client, nullptr, 0);
        o->server = keep_text(o, found ? found : "");
        std::free(found);
    }
}

std::string syb_check_network_options(syb_options *o)
{
    if ((!o->client || !*o->client) && o->dedup_client && *o->dedup_client)
        o->client = o->dedup_client;
    syb_fill_client_and_server(o);
    if (o->canonical_client && *o->canonical_client)
        return o->canonical_client;
    return o->client ? o->client : "";
}

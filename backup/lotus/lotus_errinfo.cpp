// The rendered text that the Lotus exceptions carry.
#include "backup/lotus/lotus_errinfo.h"

#include "messages/render.h"

std::string lotus_errinfo_text(const errinfo *record)
{
    if (!record)
        return std::string();
    // A ring buffer of the calling thread, copied at once.
    const char *text = render_structext("C", &record->structext);
    return text ? text : "";
}

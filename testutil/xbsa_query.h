// Every object descriptor one XBSA query answers, read the way a database
// lists them: the first answer, then the next until no more data.
#pragma once

#include <vector>

#include <cstdio>

#include "xbsa/qxbsa_check.h"
#include "xbsa/xbsa.h"

namespace testutil {

// The query's descriptors in the order the library gives them; none when the
// first answer is neither "more data" nor "no more data".
inline std::vector<ObjectDescriptor> xbsa_query_all(BSA_Handle handle, QueryDescriptor *q)
{
    std::vector<ObjectDescriptor> out;
    ObjectDescriptor d{};
    int r = BSAQueryObject(handle, q, &d);
    while (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
        out.push_back(d);
        if (r == BSA_RC_NO_MORE_DATA)
            break;
        r = BSAGetNextQueryObject(handle, &d);
    }
    return out;
}

// The backup copies of owner's object space:path of any type, the query's
// other fields at the library's defaults.
inline std::vector<ObjectDescriptor> xbsa_query_backups(BSA_Handle handle, const char *owner,
                                                        const char *space, const char *path)
{
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "%s", owner);
    snprintf(q.objectName.objectSpaceName, sizeof q.objectName.objectSpaceName, "%s", space);
    snprintf(q.objectName.pathName, sizeof q.objectName.pathName, "%s", path);
    q.copyType = BSACopyType_BACKUP;
    return xbsa_query_all(handle, &q);
}

}  // namespace testutil

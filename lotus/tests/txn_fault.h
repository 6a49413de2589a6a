// A transaction call of the XBSA interface that fails when a test asks: the
// Lotus tests link BSABeginTxn and BSAEndTxn wrapped, since no stand-in
// server refuses either once a session is open. Unasked, both pass through.
#pragma once

namespace txn_fault {

enum class Call { begin, end };

// The next call of that kind answers rc, once: a begin opens nothing; an
// end still ends the transaction at the server, then answers rc.
void fail_next(Call call, int rc);
// Drops a fault not yet taken.
void clear();

}  // namespace txn_fault

// Whether the recover server lets a file saved with an access control list
// pass the recover permission check ("ACL passthrough" of its server
// resource), asked once per process.
#pragma once

// 1 in force: always when server_independent is set; else the answer of
// the resource database of RecoverServer (absent: off).
int acl_passthrough_in_force(int server_independent);
// Forgets the answer: the next check asks the server again.
void acl_passthrough_forget();

// The block-based image recovery handed to the recover command, which sits
// below this library and reaches it only through the table installed here.
#pragma once

// Installs this library's block-based recover operations in the recover
// command (bbb_recover_install). Call once at program start, before any
// thread runs the command.
void image_recover_install();

/* libkrixiqapi's own translation unit: its exports come whole from the
 * sybase_iqapi library. */
const char krixiqapi_library[] = "krixiqapi";

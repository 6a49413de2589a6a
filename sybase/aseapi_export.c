/* libkrixaseapi's own translation unit: its exports come whole from the
 * sybase library. */
const char krixaseapi_library[] = "krixaseapi";

/* A client library that lacks mysql_use_result: its fourteen other entry
 * points are present and never called. */
void mysql_close(void) {}
void mysql_errno(void) {}
void mysql_error(void) {}
void mysql_fetch_fields(void) {}
void mysql_fetch_row(void) {}
void mysql_free_result(void) {}
void mysql_init(void) {}
void mysql_num_fields(void) {}
void mysql_options(void) {}
void mysql_query(void) {}
void mysql_real_connect(void) {}
void mysql_real_query(void) {}
void mysql_shutdown(void) {}
void mysql_stat(void) {}

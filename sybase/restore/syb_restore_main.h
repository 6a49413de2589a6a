// krixsybrestore from start to exit: options, the flag file, the job, the
// Open Client libraries, the env file and the restore. Exit status 0, 1, or
// 15 after SIGINT, SIGQUIT or SIGTERM. One run per process.
#pragma once

int syb_restore_main(int argc, char **argv);

// Shared memory segments: System V segments, memory-mapped files in the secure
// directory and private memory, each with a try-lock word inside the memory.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "messages/msgrec.h"

struct shmem_seg;

// Slot order matters: callers index the table.
struct shmem_ops {
    void (*remove)(shmem_seg **seg);
    void (*detach)(shmem_seg **seg);
    int (*try_lock)(shmem_seg *seg);
    void (*unlock)(shmem_seg *seg);
    void (*reset_lock)(shmem_seg *seg);
};

struct shmem_seg {
    char *name;  // "sysv:semid N" or "mmap:<path>"; owned
    uint64_t length;
    void *base;
    const shmem_ops *ops;
    int32_t lock_held;
    volatile int32_t *lock_word;  // base + lock offset rounded up to 16
    int32_t mem_locked;
    int32_t shmid;
    int32_t fd;
    void *private_block;
};

// Permission mode of new segments and backing files.
extern int32_t Shmem_mode;

// Absent on success with *out set; else an error record and *out absent.
errinfo *shmem_create(int32_t id, uint64_t length, uint64_t lock_offset, int shared,
                      shmem_seg **out);
errinfo *shmem_map(const char *name, uint64_t length, uint64_t lock_offset, shmem_seg **out);
int shmem_secure();

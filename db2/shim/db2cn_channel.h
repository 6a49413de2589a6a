// The data channel of one session: the System V segment through which the
// bytes of sqluvput and sqluvget pass, created by the shim under a key of
// its own key file and attached by the connector by key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db2/shim/db2cn_wire.h"

// Shim side. Gives the session a channel of at least size bytes (it never
// shrinks; a larger size re-creates it with the next project ids). 0 or -1;
// on failure the channel is gone.
int create_data_channel(krix_std_logger *logger, wrapper_cb *cb, uint64_t size, int first_id);
int recreate_data_channel(krix_std_logger *logger, wrapper_cb *cb, uint64_t size);
// Detaches, removes the segment and the key file, frees the record; none: nothing.
void destory_data_channel(krix_std_logger *logger, wrapper_cb *cb);
// n must not exceed the channel's size: -1 otherwise.
int copy_data_into_channel(krix_std_logger *logger, data_channel *channel, const void *source,
                           size_t n);
int copy_data_from_channel(krix_std_logger *logger, data_channel *channel, void *target, size_t n);

// Connector side. Attaches the segment the descriptor names (reusing the
// one attached when key and size match) and fills local from request with
// dataptr into the segment and actual_buff_size 0. -1 when the segment is
// not there, is smaller than its descriptor says, or cannot hold buff_size.
int krixdb2conn_attach_data_channel(krix_std_logger *logger, wrapper_cb *cb,
                                    const data_channel *descriptor, const Data *request,
                                    Data *local);
void krixdb2conn_detach_data_channel(krix_std_logger *logger, wrapper_cb *cb);

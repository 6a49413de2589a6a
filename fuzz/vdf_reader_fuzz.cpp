// A VHD or VHDX file through the readers' open and every translation over
// the disk it describes. The input is the file itself, or, when it starts
// with "SPRS", a sparse form: u32 length in bytes, then pieces (u32 offset,
// u16 count, bytes) over zeros, so large files from qemu stay small seeds.
#include <cstdint>
#include <cstring>

#include "backup/blockbased/image/vhdx_read.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/piece_stream.h"

using fz::PieceStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto *stream = new PieceStream;
    fz::fill(*stream, data, size);
    VdfHandle *h = OpenVdfHandleOnStream(stream);
    if (!h) {
        delete stream;
        return 0;
    }
    FZ_CHECK(h->type == 0 || h->type == 1);
    FZ_CHECK(h->block_size != 0 && h->logical_sector_size != 0);
    if (h->type == 1) {
        FZ_CHECK(h->chunk_ratio != 0 && h->bat != nullptr);
        // Every translation of the disk stays defined; a few probes per block.
        uint64_t blocks = (h->virtual_disk_size + h->block_size - 1) / h->block_size;
        uint64_t step = blocks > 4096 ? blocks / 4096 : 1;
        for (uint64_t b = 0; b < blocks; b += step) {
            int64_t v = static_cast<int64_t>(b * h->block_size);
            uint32_t state = 0;
            VdfVirtualToFileOffset(h, v);
            VdfGetSectorBitmapOffset(h, v + h->block_size - 1);
            VdfGetPayloadBlockOffset(h, static_cast<uint32_t>(b), state);
            FZ_CHECK(state <= 7);
        }
    }
    CloseVdfHandle(h);
    return 0;
}

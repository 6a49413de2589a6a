// A volume's used extents laid out as the block save lays them out: a GPT
// disk around the volume, wrapped in a dynamic VHDX, or a differencing one
// when given its parent's locator. Each stage reads the one before it, so
// they live and die together.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/vhdx_write.h"

struct VolumeImage {
    // volume must outlive this; its length is size bytes. An empty locator
    // makes a dynamic image.
    VolumeImage(Stream *volume, int64_t size, const ExtentList &used,
                const std::map<std::wstring, std::wstring> &parent = {})
        : source(CreateSparseWrapperStream(volume, used))
    {
        const uint64_t d = GetGptDiskSize(static_cast<uint64_t>(size), 512);
        const uint64_t s = (d + 4194303) / 4194304 * 4194304;
        gpt = std::make_unique<GptVolumeBuilder>(
            s,
            DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(static_cast<int64_t>(s)),
                                           static_cast<int64_t>(s)),
            d);
        gpt->SetSource(source.get());
        disk.reset(gpt->Build());
        images.SetSource(disk.get());
        plan.reset(parent.empty() ? images.CreateImagePlan(L"", attrs)
                                  : images.CreateDifferencingImagePlan(parent, attrs));
        image.reset(plan->builder->Build());
    }

    std::unique_ptr<SparseWrapperStream> source;
    std::unique_ptr<GptVolumeBuilder> gpt;
    std::unique_ptr<BuiltStream> disk;
    VhdxImageBuilder images;
    ImageAttributes attrs;
    std::unique_ptr<DiskImageFilePlan> plan;
    std::unique_ptr<BuiltStream> image;
};

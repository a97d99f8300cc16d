// Before pixels of many images are read, each source is told, once per series, which images
// come next; the images are then reset so that their next load reads from the source afresh.
#include <algorithm>
#include <map>
#include <memory>

#include "korvia/viewer/Image.h"

namespace korvia::viewer {

namespace {

enum class Batch { Pixels, Volume, Thumbnails };

bool RequestBatches(const std::vector<CImage*>& images, Batch kind, bool bySeries) {
    if (images.empty()) return true;
    CImage::FactoryGroups groups;
    bool result = CImage::GroupImagesBySource(images, groups, bySeries);
    if (groups.empty()) return false;
    for (auto& [factory, byKey] : groups) {
        for (auto& [key, group] : byKey) {
            if (group.empty()) continue;
            std::vector<std::string> uids;
            uids.reserve(group.size());
            for (CImage* image : group) uids.push_back(image->sopInstanceUID);
            std::unique_ptr<DSXImageManager> manager(factory->CreateDSXImageManager());
            if (!manager) {
                result = false;
                continue;
            }
            const int count = static_cast<int>(uids.size());
            if (kind == Batch::Thumbnails) manager->RequestThumbnailImages(key, uids.data(), count);
            else manager->RequestImages(key, uids.data(), count);
            manager.reset();
            for (CImage* image : group) {
                // The volume keeps the buffer it took over; the image only forgets it.
                if (kind == Batch::Volume) *CImage::GetPixelDataAddress(image) = nullptr;
                image->UnloadImage();
                image->sourceLoadResult = 0;
                image->compressionText.clear();
            }
        }
    }
    return result;
}

}  // namespace

bool CImage::GroupImagesBySource(const std::vector<CImage*>& images, FactoryGroups& groups, bool bySeries) {
    for (CImage* image : images) {
        if (!image || image->GetUseCount() > 0 || !image->factory) continue;
        groups[image->factory][bySeries ? image->seriesInstanceUID : std::string()].push_back(image);
    }
    return true;
}

bool CImage::LoadImages(const std::vector<CImage*>& images) { return RequestBatches(images, Batch::Pixels, true); }

bool CImage::LoadImagesForVolume(const std::vector<CImage*>& images) {
    return RequestBatches(images, Batch::Volume, true);
}

bool CImage::LoadImagesForThumbnails(const std::vector<CImage*>& images, bool bySeries) {
    return RequestBatches(images, Batch::Thumbnails, bySeries);
}

void CImage::SubmitImageBatch(const std::vector<CImage*>& images, bool load) {
    std::map<DSXObjectFactory*, std::vector<CImage*>> bySource;
    for (CImage* image : images)
        if (image && image->factory) bySource[image->factory].push_back(image);
    for (auto& [factory, group] : bySource) {
        std::vector<std::string> uids;
        for (CImage* image : group) uids.push_back(image->sopInstanceUID);
        if (std::unique_ptr<DSXImageManager> manager(factory->CreateDSXImageManager()); manager)
            manager->LoadImageBatch(uids.data(), static_cast<int>(uids.size()), load);
        // a held image (a view, a volume) keeps its pixels
        if (!load)
            for (CImage* image : group) image->UnloadImage();
    }
}

bool CImage::LoadImageList(const std::vector<CImage*>& images, const std::vector<CImage*>& exclude) {
    std::vector<CImage*> rest;
    for (CImage* image : images)
        if (std::find(exclude.begin(), exclude.end(), image) == exclude.end()) rest.push_back(image);
    // Nothing left to group is no success.
    if (rest.empty()) return false;
    return LoadImages(rest);
}

}  // namespace korvia::viewer

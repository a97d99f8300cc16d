/*
 * Owns the preloader while others reach it through a raw pointer, so the destructor clears that
 * pointer first, then drops the queued items, then frees it.
 */
#include "FramePreload.h"

#include "korvia/viewer/Image.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::app {

FramePreload::FramePreload() : preloader_(std::make_unique<CPreloadImage>()) {
    Display().preloader = preloader_.get();
    view::ViewEnv().preloadDistance = Settings().PreloadingImagesDelta;
}

FramePreload::~FramePreload() {
    Display().preloader = nullptr;
    preloader_->DeleteLoadingItems();
}

}  // namespace korvia::viewer::app

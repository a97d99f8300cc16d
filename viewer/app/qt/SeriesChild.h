// A series window of the main frame (see FrameWindows.cpp, which makes them, and MainFrame.cpp).
#pragma once

#include <memory>
#include <string>

#include "FrameSeriesViews.h"
#include "MainFrame.h"
#include "WireFilters.h"
#include "WireKeyImages.h"
#include "WireView.h"
#include "korvia/viewer/app/StudyDocument.h"
#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

// A series window of the main frame: the series window with its document, which also keeps
// the sources told which of their studies it uses until it closes.
class SeriesChild : public view::window::qt::SeriesWindowFrame, public contracts::SeriesWindow {
public:
    SeriesChild(MainFrame* frame, std::unique_ptr<CMedicalImagingSystemDoc> document)
        : SeriesWindowFrame(std::move(document), frame->SeriesWindowHooks()), frame_(frame) {
        Hooks().unlist = [frame, self = this] { frame->RemoveSeriesWindow(self); };
        WirePanes(*this);
        for (int i = 0; i < view::window::kPanes; ++i)
            if (view::qt::SeriesViewWidget* pane = Pane(i)) {
                pane->Pointer().floatMiniBar = [frame](QPoint at) { frame->FloatMiniBarAt(at); };
                pane->Pointer().hideMiniBar = [frame] { frame->HideMiniBar(); };
            }
        WireKeyImages(*this, *frame);
    }
    ~SeriesChild() override {
        StopFilteringIn(Model());
        Teardown();  // the sources hear of the closed studies while the child is whole
        frame_->RemoveSeriesWindow(this);
    }

    // Tells the source that this window uses the study, so that it keeps the study's headers
    // and finds its instances that arrive later. False when the source refuses it.
    bool RegisterStudy(const StudyRootTags& record, DSXObjectFactory* factory) {
        std::unique_ptr<DSXEventHandler> handler(factory->CreateDSXEventHandler());
        if (!handler) return true;  // a source without an event handler keeps nothing per window
        return handler->RegisterStudy(record.StudyInstanceUID, record.Modality, record.DeviceID, 0, Handle(), 0,
                                      nullptr) == 0;
    }
    void UnregisterStudy(const std::string& studyUID, DSXObjectFactory* factory) {
        std::unique_ptr<DSXEventHandler> handler(factory->CreateDSXEventHandler());
        if (handler) handler->UnregisterStudies(&studyUID, 1, 0, Handle());
    }

    contracts::StudyTree* GetTree() override { return Document() ? Document()->GetTree() : nullptr; }
    bool IsBlank() const override { return Model().IsBlank(); }
    bool HasPresentationGroups() const override { return Model().HasPresentationGroups(); }
    int GetViewCount() const override { return views_.Count(); }
    contracts::SeriesView* GetView(int index) override { return views_.View(index); }
    contracts::SeriesView* GetLastSelectedView() override { return views_.LastSelected(); }
    void ShowNewSeries(contracts::SeriesRef* series) override { views_.ShowNewSeries(series); }
    void UpdateAfterNewSeries() override { views_.UpdateAfterNewSeries(); }
    void UpdateStudyAfterNewImages(const std::string& studyUID) override { views_.UpdateStudyAfterNewImages(studyUID); }
    bool ConfirmClose() override { return Model().ConfirmClose(); }
    void MarkClosedForReplacement() override { MarkReplaced(); }
    void Close() override { close(); }
    studies::KeyImages* KeyImageManager() override { return StudyKeyImages(*this); }
    void KeyImagesFailed() override { Model().OnKeyImageLoadFailed(); }

private:
    MainFrame* frame_;
    ChildViews views_{*this};
};

}  // namespace korvia::viewer::app

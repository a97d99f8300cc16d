// The image loader's window run modal: the load on a thread of its own, one progress step per
// image, the window ending with the load; a cancel and a failing image end it too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "LoaderProgressDialog.h"
#include "korvia/test/QtApp.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"

using namespace korvia::viewer;
using korvia::viewer::app::CLoaderProgressDialog;

namespace {

// An image whose load fills its pixels at once (or, `fails`, reports a failure).
class QuickImage : public CImage {
public:
    explicit QuickImage(std::string uid, bool fails = false) : CImage(std::move(uid), nullptr, 0, nullptr), fails_(fails) {}
    int LoadImage(int, int, WindowHandle, int) override {
        if (fails_) return 0;
        unsigned char*& pixels = *GetPixelDataAddress(this);
        if (!pixels) pixels = new unsigned char[16]();
        return 1;
    }

private:
    bool fails_;
};

// The counts the window showed, seen from the interface thread.
class CountingLoader : public analysis::ImageLoader {
public:
    using ImageLoader::ImageLoader;
    std::atomic<int> loaded{0};
    std::atomic<bool> finished{false};

protected:
    void OnImageLoaded(CImage*) override { ++loaded; }
    void OnLoadFinished(bool success) override { finished = success; }
};

struct Images {
    std::vector<std::unique_ptr<QuickImage>> owned;
    std::vector<CImage*> list;
    explicit Images(int n, int failing = -1) {
        for (int i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<QuickImage>("1.2." + std::to_string(i), i == failing));
            list.push_back(owned.back().get());
        }
    }
};

}  // namespace

TEST(LoaderDialog, TheModalWindowLoadsOnItsOwnThreadAndEndsWithTheLoad) {
    korvia::test::QtApp();
    {
        Images five(5);
        CountingLoader loader(five.list, {}, nullptr);
        CLoaderProgressDialog dialog(&loader, nullptr);
        std::vector<int> shown;
        QObject::connect(dialog.Bar(), &QProgressBar::valueChanged, [&](int v) { shown.push_back(v); });
        EXPECT_EQ(dialog.DoModal(), QDialog::Accepted);
        EXPECT_EQ(loader.loaded, 5);
        EXPECT_TRUE(loader.finished);
        EXPECT_EQ(shown.back(), 5) << "the bar reached the last image";
        for (CImage* image : five.list) EXPECT_NE(CImage::GetPixelData(image), nullptr);
    }
    {
        // cancelled before the thread starts: the window ends as a cancel
        Images three(3);
        CountingLoader loader(three.list, {}, nullptr);
        CLoaderProgressDialog dialog(&loader, nullptr);
        loader.Cancel();
        EXPECT_EQ(dialog.DoModal(), QDialog::Rejected);
        EXPECT_EQ(loader.loaded, 0);
    }
    {
        // an image that fails: the window ends, and the loader's exception reaches the caller
        Images broken(3, 1);
        CountingLoader loader(broken.list, {}, nullptr);
        CLoaderProgressDialog dialog(&loader, nullptr);
        unsigned text = 0;
        try {
            dialog.DoModal();
        } catch (const KorviaException& e) {
            text = e.GetTextId();
        }
        EXPECT_EQ(text, analysis::kTextLoadFailed);
        EXPECT_FALSE(dialog.isVisible());
    }
}

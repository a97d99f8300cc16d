#include "korvia/viewer/app/MenuResources.h"

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

namespace {

MenuItem Entry(const char* text, std::uint16_t command) { return MenuItem{text, command, false, true, nullptr}; }
MenuItem Separator() { return MenuItem{{}, 0, true, true, nullptr}; }
MenuItem Popup(std::string text, std::vector<MenuItem> items) {
    auto menu = std::make_shared<Menu>();
    menu->items = std::move(items);
    return MenuItem{std::move(text), 0, false, true, menu};
}

}  // namespace

MenuTexts StandardMenuTexts() { return {ViewerText(kTextWindowMenu), ViewerText(kTextHelpMenu)}; }

Menu LoadMenuResource(int id) {
    namespace c = ids;
    bool document = id == kMenuDocument || id == kMenuLimitedDocument;
    bool limited = id == kMenuLimitedDocument || id == kMenuLimitedFrame;
    if (id != kMenuFrame && id != kMenuDocument && id != kMenuLimitedDocument && id != kMenuLimitedFrame) return {};
    std::vector<MenuItem> file = {Entry("&Open...", c::kFileOpen),
                                  Entry("Save &As...\tCtrl+S", c::kFileSaveAs),
                                  Entry("&Export Images...", c::kExportImages),
                                  Entry("DICOM &Print...", c::kDicomPrint),
                                  Entry("DICOM Print Confi&guration...", c::kPrintConfiguration),
                                  Entry("DICOM Print &Queue...", c::kPrintQueue),
                                  Entry("&Print...\tCtrl+P", c::kFilePrint),
                                  Entry("Print Pre&view", c::kFilePrintPreview)};
    // the marked images as a video
    if (id == kMenuDocument) file.push_back(Entry("Export as A&VI...", c::kVideoExport));
    if (!limited) {
        file.push_back(Entry("&Import DICOM Folders...", c::kImportFolders));
        file.push_back(Entry("Import O&ther Images...", c::kImportOtherImages));
        file.push_back(Entry("&Burn to Disc...", c::kBurnDisc));
        file.push_back(Entry("DICOM &Dump...", c::kDicomDump));
        file.push_back(Entry("Service &Console", c::kServiceConsole));
    }
    if (!limited) file.push_back(Entry("S&can...", c::kScan));  // the scanning program
    if (id == kMenuDocument) file.push_back(Entry("Page &Layout...", c::kPageLayout));  // the print layout of the views
    file.push_back(Entry("Print Set&up...", c::kPrintSetup));
    // the cipher of enciphered names: not in the limited menus
    if (!limited) file.push_back(Entry("Set Pass&word...", c::kSetCipherPassword));
    file.push_back(Separator());
    // the lock a user leaving the workstation for a moment asks for, and the logout that
    // leaves the viewer open for the next user
    file.push_back(Entry("Loc&k Workstation\tCtrl+L", c::kLockWorkstation));
    file.push_back(Entry("&Log In as Another User", c::kLoginAsOther));
    file.push_back(Entry("E&xit", c::kExit));
    std::vector<MenuItem> view = {Entry("&Find Studies", c::kFindStudies), Entry("&Status Bar", c::kStatusBar),
                                  Entry("F&ull Screen", c::kFullScreen)};
    if (document) view.push_back(Entry("&Close Window", c::kCloseWindow));
    if (!limited) {
        view.push_back(Separator());
        view.push_back(Entry("&Options...", c::kEditProperties));
    }
    Menu menu;
    menu.items.push_back(Popup("&File", std::move(file)));
    menu.items.push_back(Popup("&View", std::move(view)));
    if (!limited)
        menu.items.push_back(Popup(ViewerText(kTextAppearanceMenu),
                                   {Entry("&Small Buttons", c::kSmallButtons), Entry("&Medium Buttons", c::kMediumButtons),
                                    Entry("&Large Buttons", c::kLargeButtons),
                                    Entry("&Grayscale Buttons", c::kGrayscaleButtons),
                                    Entry("&Auto-hide Toolbar", c::kAutoHideToolBar),
                                    Entry("&Customize Toolbars...", c::kCustomiseToolBars), Separator(),
                                    Entry("Sa&ve Appearance", c::kSaveAppearance),
                                    Entry("Sav&e Appearance As...", c::kSaveAppearanceAs), Separator(),
                                    // the profile menu: filled by the frame each time it opens
                                    Popup(ViewerText(kTextSwitchAppearance), {})}));
    // Edit > Copy of the documents' menus; the toolbar's Edit entries join this popup (a popup
    // the toolbar makes is named with a closing space)
    if (document) menu.items.push_back(Popup("&Edit ", {Entry("&Copy\tCtrl+C", c::kEditCopy)}));
    // the list of the open windows follows, filled each time the menu opens
    if (document)
        menu.items.push_back(Popup(ViewerText(kTextWindowMenu), {Entry("&Cascade", c::kCascadeWindows),
                                                                 Entry("&Tile", c::kTileWindows),
                                                                 Entry("&Close Window", c::kCloseWindow)}));
    menu.items.push_back(Popup(ViewerText(kTextHelpMenu),
                               {Entry("&Help Topics", c::kHelpContents), Separator(), Entry("&About Korvia...", c::kAbout)}));
    return menu;
}

}  // namespace korvia::viewer::app

// DiscFront's own records: the editable copy of the export tree shown on the contents page, the
// offered packager and burner types, the remembered burner choices, and the callbacks through
// which the headless models ask the user.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvia/disc/DiscContract.h"

namespace korvia::disc {

// Content nodes: a level record plus the item that shows it and its owned children. The inherited
// child lists stay empty; children live in the pointer arrays only.
struct IMAGECONTENTNODE : IMAGENODE {
    const void* TreeItem = nullptr;
};
// Each node's texts are shown as the user reads them; `original` keeps the images' own values,
// which go on the disc.
struct SERIESCONTENTNODE : SERIESNODE {
    const void* TreeItem = nullptr;
    SERIESNODE original;
    std::vector<std::unique_ptr<IMAGECONTENTNODE>> ImageNodes;
};
struct STUDYCONTENTNODE : STUDYNODE {
    const void* TreeItem = nullptr;
    STUDYNODE original;
    std::vector<std::unique_ptr<SERIESCONTENTNODE>> SeriesNodes;
};
struct PATIENTCONTENTNODE : PATIENTNODE {
    const void* TreeItem = nullptr;
    PATIENTNODE original;
    std::vector<std::unique_ptr<STUDYCONTENTNODE>> StudyNodes;
};
using ContentTree = std::vector<std::unique_ptr<PATIENTCONTENTNODE>>;

struct PackagerTypeEntry {
    std::string DisplayName;
    float ExtraSize = 0;
    std::string TypeID;
    bool KeepsFiles = false;
    bool IncludesViewer = false;
};
struct BurnerTypeEntry {
    std::string DisplayName;
    std::string TypeID;
};

struct MEDIABURNERSETTINGS {
    int usePackager = 0;
    int includeViewer = 0;
    int removePackage = 0;
    int removeOtherFiles = 0;
    int beepAfter = 0;
    int ejectAfter = 0;
    int limitProfile = 0;
    int allowAutorun = 0;
    int recentMedia = 0;
    int useAction = 0;
    int includeKeyImage = 0;
};

// Message boxes as the models need them; Qt boxes in the product, a script in tests.
class IFrontMessages {
public:
    virtual ~IFrontMessages() = default;
    enum Icon { None, Info, Warning, Error, Question };
    virtual void Tell(const std::string& text, Icon icon) = 0;
    // Yes/No; `noDefault` makes No the default button.
    virtual bool Ask(const std::string& text, bool noDefault) = 0;
};

// The user-visible texts of DiscFront (string table 18000 to 18035 and the literal texts), in the
// language of the installation's DiscFront table, else the base texts.
std::string FrontText(unsigned id);

// Literal texts that have no string-table id get ids of their own above the table.
enum FrontTextId : unsigned {
    kTextNoImagesBurn = 18100,
    kTextNoImagesPackage,
    kTextEmptyFolders,
    kTextEmptyFoldersQuestion,
    kTextNoPackager,
    kTextNoPackagerHint,
    kTextTopLevelBlank,
    kTextTopLevelInvalid,
    kTextTopLevelQuestion,
    kTextToolkitFailed,
    kTextSpaceWrong,
    kTextFolderNameEmpty,
    kTextFolderNameChars,
    kTextFolderNoParent,
    kTextFolderExists,
    kTextFolderNotCreated,
    kTextWatchFailed,
    kTextCopyFolderTitle,
    kTextStructureNotRemoved,
    kTextNameNotAllowed,
    kTextNoPackagerForChoice,
    kTextLiteNeedsConversion,
    kTextWith,
    kTextWithout,
};

}  // namespace korvia::disc

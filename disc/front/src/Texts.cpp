/*
 * Turns a text number into the string that the front's dialogs and messages show. Two tables are
 * built on the first call and then kept for the life of the process: the compiled-in English one
 * and the one loaded for "DiscFront". Each lookup asks the loaded table first, then the English
 * one, and ends with an empty string when neither has the number.
 */
#include <map>

#include "FrontRecords.h"
#include "korvia/disc/DiscLanguage.h"
#include "korvia/platform/TextResources.h"

namespace korvia::disc {

// The result is a copy the caller may change. Placeholders come back unfilled:
// kTextTopLevelInvalid still holds its "%s", which the caller has to replace.
std::string FrontText(unsigned id) {
    // The built-in texts are the English table, compiled in, so that a missing or partial table
    // of the user's language still shows English; the literal texts follow.
    static const std::map<unsigned, std::string> base = [] {
        // The included file is pasted in as the argument of this call, so its contents must form a
        // valid argument expression, and the directive needs a line of its own.
        std::map<unsigned, std::string> texts = platform::ParseTextTable(
#include "DiscFrontBaseTexts.inc"
        );
        // Insert keeps an entry that is already there: if the parsed table has the same number,
        // its text wins and the literal here is dropped without notice. To change such a text,
        // edit the parsed table.
        texts.insert({
            {kTextNoImagesBurn, "The package you wish to burn does not contain any images.\nCannot perform this operation."},
            {kTextNoImagesPackage, "The package you wish to create does not contain any images.\nCannot perform packaging."},
            {kTextEmptyFolders, "You have selected a Folder Structure that does not contain any files.\n\n"},
            {kTextEmptyFoldersQuestion, "Do you want to burn the the media with empty folders?"},
            {kTextNoPackager, "Please select at least one Package type."},
            {kTextNoPackagerHint, "\nIf no packagers are available for selection, the packager libraries are missing."},
            {kTextTopLevelBlank, "The Prefernce Create Top Level Folder has been selected but the folder name is blank.\n\n"},
            {kTextTopLevelInvalid,
             "The Prefernce Create Top Level Folder has been selected but the folder name '%s' is invalid.\n\n"},
            {kTextTopLevelQuestion, "Do you want to continue without a Top Level Folder?"},
            {kTextToolkitFailed,
             "An error occurred while attempting to initialize the Dicora library.  Unable to display Dialog."},
            {kTextSpaceWrong,
             "An error has occurred that could cause the \"Space Required\" value to be incorrect.\nPlease check that the "
             "required files exist and have appropriate permission settings.\nor Please save the file (if burning a fused "
             "image) and then continue.\nIt is recommended that you close the Korvia Media Burning Setup window and try "
             "again."},
            {kTextFolderNameEmpty, "Please enter a valid folder name"},
            {kTextFolderNameChars, "The folder name cannot contain the following characters * \" \\ / ? < > |"},
            {kTextFolderNoParent, "The folder could not be created the parent folder does not exist.\nClose this dialog and try again."},
            {kTextFolderExists, "The folder already exist.\n"},
            {kTextFolderNotCreated, "Could not create folder."},
            {kTextWatchFailed, "Failed to start watch:\n"},
            {kTextCopyFolderTitle, "Select Folder to copy to to the Folder Structure's other files."},
            {kTextStructureNotRemoved, "The folder structure could not be removed completely."},
            {kTextNameNotAllowed, "This name is not allowed for a folder structure."},
            {kTextNoPackagerForChoice,
             "No package type does %s.\nChoose another combination. The package types installed are:"},
            {kTextLiteNeedsConversion,
             "Korvia Lite comes only with the IHE conformant package, whose images are converted: keeping the "
             "current compression leaves it off the disc."},
            {kTextWith, "with"},
            {kTextWithout, "without"},
        });
        return texts;
    }();
    // Loaded once, so a table changed later is not picked up until the process starts again.
    static const platform::TextTable table = LoadDiscTexts("DiscFront");
    // The test is whether Find gave a result, so a partial table falls back number by number, not
    // as a whole.
    if (auto text = table.Find(id)) return *text;
    auto it = base.find(id);
    // An unknown number raises no error. A caller that compares labels with the result, as the
    // export test does to find buttons, would then match a widget with an empty label.
    return it == base.end() ? std::string() : it->second;
}

}  // namespace korvia::disc

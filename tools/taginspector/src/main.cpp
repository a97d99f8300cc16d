// TagInspector [-max | /max] [file]: shows and edits one DICOM file.
#include <QApplication>
#include <QMessageBox>

#include "CommandLine.h"
#include "InspectorWindow.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/platform/Display.h"

using namespace korvia;
using namespace korvia::taginspector;

int main(int argc, char** argv) {
    // Comes before the QApplication, whose constructor would abort the process without a display.
    if (platform::RefuseWithoutDisplay("TagInspector")) return platform::kNoDisplayExitCode;
    QApplication application(argc, argv);
    DK_STATUS status = DK_Library_Initialization(objects::DkProfileFunction, objects::DkDictionaryFunction, nullptr);
    if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED) {
        QMessageBox::critical(nullptr, "TagInspector",
                              "There was an error initializing the DICOM library.  This program will now terminate");
        return 1;
    }
    int applicationID = -1;
    status = DK_Register_Application(&applicationID, "TagInspector");
    if (status != DK_NORMAL_COMPLETION && status != DK_ALREADY_REGISTERED) {
        QMessageBox::critical(nullptr, "TagInspector",
                              "There was an error registering this application to the DICOM library.  This program will now terminate");
        // The library was started by now, so this way out has to release it.
        DK_Library_Release();
        return 1;
    }
    // Read after the QApplication was built, which takes the options meant for Qt itself out of
    // argc and argv.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    StartRequest request = ParseCommandLine(arguments);
    int code = 0;
    {
        // The sink holds this variable by reference and reads it at each message. While the window
        // is still being built it is null, and the box then has no parent.
        InspectorWindow* window = nullptr;
        InspectorWindow main(applicationID, [&window](const std::string& title, const std::string& text) {
            QMessageBox::warning(window, QString::fromStdString(title), QString::fromStdString(text));
        });
        window = &main;
        if (!request.file.empty()) main.OpenFile(QString::fromStdString(request.file));
        if (request.maximized) main.showMaximized();
        else main.show();
        // The event loop runs inside the block, so window and data-set model are destroyed before
        // the application is released, and the library last.
        code = application.exec();
    }
    DK_Release_Application(&applicationID);
    DK_Library_Release();
    return code;
}

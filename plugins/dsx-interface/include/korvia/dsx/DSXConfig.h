// How a data source presents itself in the study manager: its picture, its command entries, the
// device list panel of its tab and its options page. The panel and the page are Qt widgets of the
// source; this header names the widget type only, so code below the viewer can include it.
#pragma once

#include <array>
#include <string>

class QWidget;

// The source's tab picture: an image file the viewer loads.
struct DSXBitmap {
    std::string file;
};

// One command of the source (a button and a context-menu entry); commandId -1: no command.
struct DSXCommandEntry {
    std::string caption;
    int commandId = -1;
    std::string statusText;
    int reserved1 = 0;
    std::array<int, 4> switches{};
    int reserved2 = 0;
};

// The device list of a source's tab: the devices the user selected, by their [Server ID].
class DSXDeviceCtrl {
public:
    virtual ~DSXDeviceCtrl() = default;
    // The panel to place in the tab (owned by this object).
    virtual QWidget* Widget() = 0;
    virtual void Refresh(int selectDefaults) = 0;
    // Selects the devices with these AE titles; the number selected, -1 when not supported.
    virtual int SelectByAETitles(const char** aeTitles, int count) {
        (void)aeTitles;
        (void)count;
        return -1;
    }
    // The [Server ID] of the first, next selected device; -1 after the last.
    virtual int GetFirstSelected() = 0;
    virtual int GetNextSelected() = 0;
    virtual int GetSelectedCount() = 0;
};

// A source's page of the options sheet.
class DSXPropertyPage {
public:
    virtual ~DSXPropertyPage() = default;
    // Makes the page's widget under `parent` (owned by the parent from then on).
    virtual QWidget* Create(QWidget* parent) = 0;
    // The options sheet's OK: keep what the page holds.
    virtual void OnOK() = 0;
    virtual int IsModified() = 0;
};

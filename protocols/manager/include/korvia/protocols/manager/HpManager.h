// The protocol manager as the viewer sees it: the viewer's callback object (HPSubscriber) that the
// manager and the builder call, the manager's interface (HpManager) and the factory that
// libProtocolDesk.so exports under the plain name CreateHpManager. Window handles are the
// toolkit's top-level widgets passed as opaque pointers. User-interface thread only.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace korvia::protocols {

using WindowHandle = void*;

// Implemented by the viewer; borrowed by the manager, never freed by it.
class HPSubscriber {
public:
    virtual ~HPSubscriber() = default;
    // Applies the protocol element to the viewer's active series window. Throws KorviaException.
    virtual void ApplyHP(xmlNodePtr protocol, bool createNew, int presentationGroup) = 0;
    // A series window and a document to apply to.
    virtual bool CanApply() = 0;
    // The builder's capture of the viewer's layout and the open images' filter values.
    virtual void CaptureCurrentPG(xmlNodePtr& presentationGroup, xmlNodePtr definitions, xmlNodePtr imageSets,
                                  bool& relatedReplaced) = 0;
    virtual void GetOperationFilterTagValues(xmlNodePtr values) = 0;
    // Opens the builder on a copy of the protocol (or a new one), or shows/hides the one open
    // for that parent.
    virtual void EditHP(xmlNodePtr protocol, WindowHandle parent, bool isNew) = 0;
    virtual void UpdateHP(xmlNodePtr protocol) = 0;
    // The window a builder is open for; null when none is open.
    virtual WindowHandle GetBuilderParent() = 0;
    virtual void OnBuilderClosed(WindowHandle window, bool applied, bool cancelled) = 0;
    // Whether this viewer has a builder at all; without one the manager's builder button stays
    // disabled.
    virtual bool HasBuilder() { return true; }
};

class HpManager {
public:
    virtual ~HpManager() = default;
    virtual int IsVisible() = 0;
    virtual bool HasFocus() = 0;
    // 5 shows (reloading first when the user changed), 0 hides; non-zero when it was visible.
    virtual int Show(int showCommand) = 0;
    virtual bool SetCurrentUser(const std::string& userName) = 0;
    virtual bool SetSubscriber(HPSubscriber* subscriber) = 0;
    virtual void SetServerSettingChanged(bool changed) = 0;
    virtual void EnableApply(bool enable) = 0;
    virtual void RefreshList() = 0;
    virtual void UpdateBuilderButton() = 0;
};

using CreateHpManagerFn = HpManager* (*)(const std::string* currentUser, HPSubscriber* subscriber, WindowHandle parent);
inline constexpr const char* kCreateHpManagerName = "CreateHpManager";
inline constexpr const char* kProtocolDeskModule = "libProtocolDesk.so";

}  // namespace korvia::protocols

extern "C" korvia::protocols::HpManager* CreateHpManager(const std::string* currentUser,
                                                         korvia::protocols::HPSubscriber* subscriber,
                                                         korvia::protocols::WindowHandle parent);

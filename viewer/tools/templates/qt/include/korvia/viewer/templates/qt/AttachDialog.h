// The joint of two templates: the source's and the target's attachment point, chosen in a small
// dialog.
#pragma once

#include <string>

class QWidget;

namespace korvia::viewer::templates {
class CKorviaTemplate;
}

namespace korvia::viewer::templates::qt {

// False when cancelled, or (after telling the user) when either template has no point.
bool ChooseJoint(CKorviaTemplate& source, CKorviaTemplate& target, std::string& own, std::string& other, QWidget* parent);

}  // namespace korvia::viewer::templates::qt

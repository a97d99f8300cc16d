// SignOn's one entry and its factory.
#include <QApplication>

#include "GateKeepers.h"
#include "LoginDialog.h"
#include "LoginFactory.h"

namespace korvia::login {

std::string CSignOnFactory::GetIdentifier() { return kSignOnIdentifier; }

CGateKeeper* CSignOnFactory::CreateGateKeeper(const std::string& name) { return new CGateKeeper(name); }

CGateKeeper* CSignOnFactory::CreateDomainGateKeeper(const std::string& name, const std::string& domain) {
    return new CDomainGateKeeper(name, domain);
}

CGateKeeper* CSignOnFactory::CreateCaravelGateKeeper(const std::string& name, const std::string& address) {
    return new CCaravelGateKeeper(name, address);
}

// Clone is virtual, so the copy keeps the keeper's real type. A null keeper gives null.
CGateKeeper* CSignOnFactory::CloneGateKeeper(CGateKeeper* keeper) { return keeper ? keeper->Clone() : nullptr; }

// Pairs with the new in the create and clone methods, so keepers are freed in the module that
// allocated them. Null does nothing.
void CSignOnFactory::DestroyGateKeeper(CGateKeeper* keeper) { delete keeper; }

bool CSignOnFactory::RunLoginDialog(std::vector<CGateKeeper*>* keepers, std::string& user, std::string& password,
                                    CGateKeeper*& chosen, std::int32_t& result, void** window) {
    // Set before the first return, so the early exit below also leaves a defined result.
    result = 0;
    if (window) *window = nullptr;
    // Widgets need a full QApplication. With no application object, or one without widget support,
    // the cast gives null and the call ends before the dialog is built.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    LoginDialogModel model(keepers, user, LoginDialogModel::AdminKeyWritable(),
                           LoginDialogModel::AuthenticationBypassed());
    // The dialog keeps a reference to the model, so the model has to be declared first and is
    // destroyed last.
    CLoginDlg dialog(model, window);
    const int ended = dialog.exec();
    if (ended == QDialog::Accepted) {
        LoginDialogModel::Result outcome = dialog.Outcome();
        user = outcome.user;
        password = outcome.password;
        // Null when no login source was selected. The three output values are written only on this
        // confirmed path.
        chosen = outcome.chosen;
        result = kLoginConfirmed;
        return true;
    }
    // Leaving by Escape ends with QDialog::Rejected, which matches neither button code, so result
    // stays 0.
    if (ended == CLoginDlg::kExitButton) result = kLoginExit;
    if (ended == CLoginDlg::kSettingsButton) result = kLoginSettings;
    return false;
}

bool CSignOnFactory::AuthenticateUser(CGateKeeper* keeper, const std::string& user, const std::string& password,
                                      LoginToken* token) {
    return keeper ? keeper->AuthenticateUser(user, password, token) : false;
}

bool CSignOnFactory::AuthenticateUserByToken(CGateKeeper* keeper, const std::string& user, const LoginToken& token) {
    return keeper ? keeper->AuthenticateUserByToken(user, token) : false;
}

}  // namespace korvia::login

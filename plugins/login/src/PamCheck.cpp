/*
 * Runs one PAM conversation for a name and password and gives a yes or no. PAM calls Converse back
 * during the checks, and the credentials reach it through the conversation's data pointer. The
 * password check, the account check and the name comparison must all pass, in that order.
 */
#include <security/pam_appl.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GateKeepers.h"

namespace korvia::login {

namespace {

// Borrowed pointers: the strings must live until pam_end, which PamAuthenticate's own parameters
// do.
struct Credentials {
    const std::string* user;
    const std::string* password;
};

// Answers the module's prompts: the name to a visible prompt, the password to a hidden one.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* credentials = static_cast<Credentials*>(data);
    // PAM releases the answers with free(), hence calloc and strdup instead of new. The zeroed
    // memory leaves unanswered messages with a null text.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* text = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: text = credentials->password->c_str(); break;
            case PAM_PROMPT_ECHO_ON: text = credentials->user->c_str(); break;
            default: break;  // information and error texts need no answer
        }
        if (text && !(answers[i].resp = ::strdup(text))) {
            // On failure PAM receives no array, so the answers copied so far are freed here;
            // freeing the null ones does nothing.
            for (int j = 0; j < i; ++j) std::free(answers[j].resp);
            std::free(answers);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

}  // namespace

bool PamAuthenticate(const std::string& service, const std::string& user, const std::string& password) {
    if (user.empty()) return false;
    Credentials credentials{&user, &password};
    struct pam_conv conversation{Converse, &credentials};
    pam_handle_t* handle = nullptr;
    int status = ::pam_start(service.c_str(), user.c_str(), &conversation, &handle);
    if (status != PAM_SUCCESS) {
        std::fprintf(stderr, "pam_start failed with %08X\n", static_cast<unsigned>(status));
        return false;
    }
    // The flag refuses accounts that have no password set.
    status = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // A right password is not enough: this step can still refuse an expired or barred account.
    if (status == PAM_SUCCESS) status = ::pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    bool accepted = status == PAM_SUCCESS;
    if (accepted) {
        // A module may map the name to another account; that one must be the typed one.
        const void* item = nullptr;
        // The name belongs to PAM and has to be read before pam_end. Typed "Anna" and actual
        // "anna" pass; typed "anna" and actual "guest" do not.
        if (::pam_get_item(handle, PAM_USER, &item) != PAM_SUCCESS || !item) {
            std::fprintf(stderr, "pam_get_item failed\n");
            accepted = false;
        } else if (::strcasecmp(static_cast<const char*>(item), user.c_str()) != 0) {
            std::fprintf(stderr, "Usernames do not match (username: %s, actual: %s)\n", user.c_str(),
                         static_cast<const char*>(item));
            accepted = false;
        }
    }
    ::pam_end(handle, status);
    return accepted;
}

}  // namespace korvia::login

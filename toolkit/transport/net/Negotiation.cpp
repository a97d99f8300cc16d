// The presentation-context negotiation: the requestor's proposal, the acceptor's match and
// roles, the check of the reply, the table of usable contexts and extended negotiation.
#include "NegotiationLists.h"

#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Memory.h"
#include "NetState.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <cstdlib>
#include <cstring>

namespace dicora {

using namespace negotiation;

namespace {

// Gives the context the first record registered for this service number. The list lock is held
// until the bytes have been handed over, because DKI_FreeNegotiationRecords releases them under
// the same lock. False means no application, no matching record or a failed DKI_setExtInfo.
bool copyRegisteredExtInfo(DKI_AppObj* app, int serviceNumber, DKI_PresContext* c) {
    if (!app) return false;
    ScopedLock hold(app->extInfoListLock);
    for (CNode* n = app->extInfo ? app->extInfo->head : nullptr; n; n = n->next) {
        auto* r = static_cast<DKI_ExtInfoRecord*>(n->element);
        if (r->serviceNumber == serviceNumber) return DKI_setExtInfo(c, r->bytes, r->length);
    }
    return false;
}

void logRejectedContext(const DKI_PresContext& c) {
    DKlog(DKLOG_WARNING, "Presentation context %u rejected, reason 0x%2.2x", static_cast<unsigned>(c.contextId),
          static_cast<unsigned>(c.result));
    // The UID comes from the peer's reply or the proposal and may be unknown to the service table;
    // it is then logged without a name.
    const DKI_SOPEntry* e = DKI_GetSOPEntryByUID(c.abstractSyntax);
    if (e) DKlog(DKLOG_WARNING, "|  Abstract syntax: %s (%s)", c.abstractSyntax, e->name);
    else DKlog(DKLOG_WARNING, "|  Abstract syntax: %s", c.abstractSyntax);
    switch (c.result) {
    case 1: DKlog(DKLOG_WARNING, "|  UL User rejection"); break;
    case 2: DKlog(DKLOG_WARNING, "|  No reason given"); break;
    case 3: DKlog(DKLOG_WARNING, "|  Abstract Syntax Rejected"); break;
    case 4: DKlog(DKLOG_WARNING, "|  Transfer Syntax Rejected"); break;
    case kResultNoResponse: DKlog(DKLOG_WARNING, "|  Empty Value"); break;
    default: DKlog(DKLOG_WARNING, "|  Unknown reason code"); break;
    }
}

} // namespace

// Fills one context for each list entry that has at least one configured transfer syntax. False
// means an incomplete entry, too many syntaxes or failed memory, and the contexts may then be
// partly filled.
bool DKI_BuildProposal(DKI_AssocParams* params, const DKI_ServiceList* list, DKI_AppObj* app) {
    if (!DKI_allocContexts(params, list->count)) return false;
    int used = 0;
    for (int i = 0; i < list->count; ++i) {
        const DKI_ServiceEntry& e = list->entries[i];
        if (!e.service || !e.syntaxList) return false;
        const char* uids[64];
        TRANSFER_SYNTAX values[64];
        int n = 0;
        for (int k = 0; k < e.syntaxList->count && n < 64; ++k) {
            const char* uid;
            // Syntaxes without a configured UID are dropped here, so n counts only what can really
            // be proposed. The bound of 64 protects the two local arrays; the protocol limit is
            // checked after the loop.
            if (configuredUid(e.syntaxList->syntaxes[k], &uid)) {
                uids[n] = uid;
                values[n++] = e.syntaxList->syntaxes[k];
            }
        }
        if (n == 0) {
            DKlog(DKLOG_WARNING, "No valid transfer syntaxes for service: %s", e.service->name);
            // A service left without syntaxes is skipped and uses up no slot, so the contexts stay
            // contiguous.
            continue;
        }
        if (n > kMaxTransferSyntaxes) {
            DKlog(DKLOG_ERROR, "Max number of transfer syntaxes for a service exceeded");
            return false;
        }
        DKI_PresContext& c = params->contexts[used];
        // DICOM requires odd context IDs: slots 0, 1 and 2 get 1, 3 and 5.
        c.contextId = 2 * used + 1;
        ++used;
        DKT_strncpy(c.abstractSyntax, e.service->uid, sizeof c.abstractSyntax);
        c.proposedCount = n;
        for (int k = 0; k < n; ++k) {
            DKT_strncpy(c.proposed[k].uid, uids[k], sizeof c.proposed[k].uid);
            c.proposed[k].syntax = values[k];
        }
        c.scuRole = e.scuRole;
        c.scpRole = e.scpRole;
        // 255 in both roles marks an entry without a role setting, so no role selection is
        // proposed and the default roles apply.
        if (e.scuRole == 255 && e.scpRole == 255) c.scuRole = c.scpRole = kRoleNotSent;
        // Extended information on the list entry takes precedence over what the application
        // registered. Only the entry's own information can fail the proposal; having no registered
        // record is normal.
        if (e.extInfo && e.extLength) {
            if (!DKI_setExtInfo(&c, e.extInfo, e.extLength)) return false;
        } else {
            copyRegisteredExtInfo(app, e.service->number, &c);
        }
        DKT_strncpy(c.serviceClassUid, e.serviceClassUid, sizeof c.serviceClassUid);
        if (e.relatedList[0]) {
            int relatedCount = 0;
            const DKI_ServiceList* related = DKI_GetServiceNumbers(e.relatedList, 0, &relatedCount);
            if (!related) {
                DKlog(DKLOG_WARNING, "Unknown related general service list encoded, ignoring: %s", e.relatedList);
            } else if (relatedCount > 0) {
                // One flat block of 68-byte UID slots, so three related services take 204 bytes.
                // An entry without a service leaves an empty string in its slot, keeping the
                // indexes aligned with the list.
                c.related = static_cast<char (*)[68]>(DKI_newBuffer(static_cast<uint32_t>(68 * relatedCount)));
                if (!c.related) return false;
                for (int r = 0; r < relatedCount; ++r)
                    DKT_strncpy(c.related[r], related->entries[r].service ? related->entries[r].service->uid : "", 68);
                c.relatedCount = relatedCount;
            }
        }
        // Points into the caller's list, which must therefore outlive these parameters:
        // DKI_CheckReply and DKI_BuildUsableTable read the entry through it.
        c.service = &e;
    }
    // May be lower than list->count when entries were skipped.
    params->contextCount = used;
    params->maxInvoked = list->maxInvoked;
    params->maxPerformed = list->maxPerformed;
    return true;
}

// Takes the requestor's proposed roles and the acceptor's own entry, and returns whether the
// context can be accepted. The reply is written from the requestor's side, so an acceptor that is
// SCP only answers SCU 1, SCP 0. Both replies stay at kRoleNotSent when no role answer is to be
// sent.
bool DKI_DecideRoles(uint8_t scu, uint8_t scp, const DKI_ServiceEntry* service, uint8_t* replyScu, uint8_t* replyScp) {
    // NONE covers every other pair, including the 255/255 of an entry without a role setting.
    enum { NONE, SCU, SCP, BOTH } own = NONE;
    if (service->scuRole == 1 && service->scpRole == 0) own = SCU;
    else if (service->scuRole == 0 && service->scpRole == 1) own = SCP;
    else if (service->scuRole == 1 && service->scpRole == 1) own = BOTH;
    *replyScu = *replyScp = kRoleNotSent;
    auto reply = [&](uint8_t u, uint8_t p) {
        *replyScu = u;
        *replyScp = p;
        return true;
    };
    // Without role selection the requestor is the SCU, so the acceptor must be able to act as SCP;
    // only an SCU-only entry has to refuse.
    if (scu == kRoleNotSent && scp == kRoleNotSent) return own != SCU;
    if (scu == 1 && scp == 0) {
        if (own == NONE) return true;
        if (own == SCU) return false;
        return reply(1, 0);
    }
    // The requestor wants to be SCP only, which needs an acceptor able to act as SCU. An entry
    // without roles refuses here, although it accepts the other proposals.
    if (scu == 0 && scp == 1) {
        if (own == SCU || own == BOTH) return reply(0, 1);
        return false;
    }
    // When both roles are offered, the answer narrows them to the ones that complement the
    // acceptor's: an SCU-only acceptor leaves the requestor as SCP, 0/1.
    if (scu == 1 && scp == 1) {
        if (own == NONE) return true;
        if (own == SCU) return reply(0, 1);
        if (own == SCP) return reply(1, 0);
        return reply(1, 1);
    }
    // Reached by 0/0 and by pairs where only one of the roles was sent.
    return false;
}

// Decides every proposed context and writes the outcome into it: 3 for no matching service, 4 for
// no common transfer syntax, 1 for a duplicate or incompatible roles, 0 for accepted. The tests
// run in that order, so the first failure sets the code. Returns true if at least one context was
// accepted.
bool DKI_MatchProposal(DKI_AssocParams* params, const DKI_ServiceList* list, int* proposed, int* accepted) {
    *proposed = *accepted = 0;
    const int services = countFor(list, 1);
    for (int i = 0; i < params->contextCount; ++i) {
        DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0) continue;
        ++*proposed;
        // The role fields carry the proposal in and the answer out, so the proposal is saved
        // before they are reset. A rejected context thus ends with no roles and no service.
        const uint8_t proposedScu = c.scuRole, proposedScp = c.scpRole;
        c.scuRole = c.scpRole = kRoleNotSent;
        c.service = nullptr;
        const DKI_ServiceEntry* found = nullptr;
        auto byUid = [&](const char* uid) -> const DKI_ServiceEntry* {
            for (int k = 0; k < services; ++k)
                if (list->entries[k].service && std::strcmp(list->entries[k].service->uid, uid) == 0)
                    return &list->entries[k];
            return nullptr;
        };
        // An exact match on the abstract syntax wins, then a related general service in the order
        // the peer sent them, and last, for the Storage service class, the first entry of the
        // list. The two fallbacks depend on configuration.
        found = byUid(c.abstractSyntax);
        if (!found && Cfg->ACCEPT_RELATED_GENERAL_SERVICES)
            for (int r = 0; r < c.relatedCount && !found; ++r) found = byUid(c.related[r]);
        if (!found && Cfg->ACCEPT_STORAGE_SERVICE_CONTEXTS && std::strcmp(c.serviceClassUid, "1.2.840.10008.4.2") == 0 &&
            services > 0)
            found = &list->entries[0];
        if (!found) {
            c.result = 3;
            continue;
        }
        const DKI_SyntaxEntry* chosen = nullptr;
        // The acceptor's order of preference decides, not the requestor's: with A, B in the list
        // and B, A proposed, A is chosen.
        for (int s = 0; s < found->syntaxList->count && !chosen; ++s) {
            const char* uid;
            if (!configuredUid(found->syntaxList->syntaxes[s], &uid)) continue;
            for (int t = 0; t < c.proposedCount && !chosen; ++t)
                if (DKT_stricmp(c.proposed[t].uid, uid) == 0) chosen = &c.proposed[t];
        }
        if (!chosen) {
            c.result = 4;
            continue;
        }
        bool duplicate = false;
        // Compares with the earlier contexts only, so the first one with a given abstract syntax
        // is kept and later ones are refused. The loop does not run when multiple contexts are
        // allowed.
        for (int k = 0; k < i && !Cfg->ACCEPT_MULTIPLE_PRES_CONTEXTS; ++k)
            if (params->contexts[k].contextId && std::strcmp(params->contexts[k].abstractSyntax, c.abstractSyntax) == 0)
                duplicate = true;
        uint8_t replyScu, replyScp;
        if (duplicate || !DKI_DecideRoles(proposedScu, proposedScp, found, &replyScu, &replyScp)) {
            c.result = 1;
            continue;
        }
        c.result = 0;
        // Copied from the proposal, so the UID goes back exactly as the requestor wrote it. The
        // enum value is then looked up from that UID, and the copied one stays if the lookup
        // fails.
        c.accepted = *chosen;
        TRANSFER_SYNTAX syntax{};
        if (DKI_GetSyntaxEnumFromUID(chosen->uid, &syntax) == DK_NORMAL_COMPLETION) c.accepted.syntax = syntax;
        c.scuRole = replyScu;
        c.scpRole = replyScp;
        c.service = found;
        ++*accepted;
    }
    return *accepted > 0;
}

// Checks the acceptor's answers on the requestor's side. Rejected contexts are logged and passed
// over, while an unknown abstract syntax or a refused role fails the whole association. On failure
// reason points to a string literal, which must not be freed; on success it is left untouched.
bool DKI_CheckReply(DKI_AssocParams* params, int* proposed, int* accepted, const char** reason) {
    *proposed = *accepted = 0;
    for (int i = 0; i < params->contextCount; ++i) {
        DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0) continue;
        ++*proposed;
        if (c.result != 0) {
            logRejectedContext(c);
            continue;
        }
        if (!DKI_GetSOPEntryByUID(c.abstractSyntax)) {
            DKlog(DKLOG_ERROR, "Unexpected Abstract Syntax received:");
            DKlog(DKLOG_ERROR, "|  %s (Context %d)", c.abstractSyntax, c.contextId);
            *reason = "Unexpected Abstract Syntax received";
            return false;
        }
        const DKI_ServiceEntry* e = c.service;
        const bool scuOnly = e && e->scuRole == 1 && e->scpRole == 0;
        const bool scpOnly = e && e->scuRole == 0 && e->scpRole == 1;
        // An answer of 0/0 turns down both roles, so a service that needs one of them cannot be
        // used.
        if (scuOnly && c.scuRole == 0 && c.scpRole == 0) {
            *reason = "SCU role not supported by acceptor";
            return false;
        }
        if (scpOnly && c.scuRole == 0 && c.scpRole == 0) {
            *reason = "SCP role not supported by acceptor";
            return false;
        }
        // No role answer came back, so the roles from our own entry are recorded, unless that
        // entry had none to propose.
        if (c.scuRole == kRoleNotSent && e && !(e->scuRole == 255 && e->scpRole == 255)) {
            c.scuRole = e->scuRole;
            c.scpRole = e->scpRole;
        }
        ++*accepted;
    }
    if (*accepted == 0) {
        DKlog(DKLOG_WARNING, "|  No Contexts acceptable");
        *reason = "No Contexts acceptable";
        return false;
    }
    return true;
}

// Expands the accepted contexts into one row per usable service. On success the caller owns the
// table; on failure it is null with a count of 0.
bool DKI_BuildUsableTable(const DKI_AssocParams* params, DKI_UsableContext** table, int* count, const char** reason) {
    *table = nullptr;
    *count = 0;
    int total = 0;
    for (int i = 0; i < params->contextCount; ++i) {
        const DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0 || c.result != 0) continue;
        const DKI_SOPEntry* e = c.service && c.service->service ? c.service->service : DKI_GetSOPEntryByUID(c.abstractSyntax);
        if (!e) {
            *reason = "Error setting up contexts";
            return false;
        }
        // A meta service takes a row for itself and one for each included service, so one with
        // three members needs four rows.
        total += e->type == DK_SERVICE_TYPE_META ? 1 + e->includedCount : 1;
    }
    auto* out = newZeroed<DKI_UsableContext>(static_cast<size_t>(total));
    if (!out) {
        *reason = "Error setting up contexts";
        return false;
    }
    int n = 0;
    for (int i = 0; i < params->contextCount; ++i) {
        const DKI_PresContext& c = params->contexts[i];
        // This filter and the choice of entry below must stay the same as in the counting pass, or
        // the rows could run past the allocation. The entry needs no null check here because the
        // first pass already returned on one.
        if (c.contextId == 0 || c.result != 0) continue;
        const DKI_SOPEntry* e = c.service && c.service->service ? c.service->service : DKI_GetSOPEntryByUID(c.abstractSyntax);
        TRANSFER_SYNTAX syntax{};
        if (DKI_GetSyntaxEnumFromUID(c.accepted.uid, &syntax) != DK_NORMAL_COMPLETION) {
            DKlog_Function("SetValidContext", DKLOG_ERROR, "INVALID TRANSFER SYNTAX FOUND: %s", c.accepted.uid);
            // The table has not been handed to the caller yet, so it is released here.
            DKI_releaseBuffer(out);
            *reason = "A Transfer Syntax was returned that was NOT proposed";
            return false;
        }
        // Every row of a context shares its ID and transfer syntax; only the service differs.
        auto add = [&](const DKI_SOPEntry* s, const char* uid, int meta) {
            DKI_UsableContext& u = out[n++];
            u.contextId = c.contextId;
            u.serviceNumber = s->number;
            u.serviceType = s->type;
            DKT_strncpy(u.sopClassUid, uid, sizeof u.sopClassUid);
            DKT_strncpy(u.syntaxUid, c.accepted.uid, sizeof u.syntaxUid);
            u.syntax = syntax;
            u.metaGroup = meta;
        };
        if (e->type == DK_SERVICE_TYPE_META) {
            add(e, c.abstractSyntax, 1);
            for (int k = 0; k < e->includedCount; ++k) {
                const DKI_SOPEntry* member = e->included ? DKI_GetSOPEntryByNumber(e->included[k]) : nullptr;
                if (member) add(member, member->uid, 1);
                else {
                    // A member missing from the service table still takes its row, with just the
                    // context and group mark set and the rest zero.
                    DKI_UsableContext& u = out[n++];
                    u.contextId = c.contextId;
                    u.metaGroup = 1;
                }
            }
        } else {
            add(e, c.abstractSyntax, 0);
        }
    }
    *table = out;
    *count = n;
    return true;
}

// Replaces the extended information received with each context by the application's registered
// answer, and clears it where there is none. The application must not be null, and the list stays
// locked throughout because its records are read directly.
void DKI_AnswerExtendedNegotiation(DKI_AssocParams* params, DKI_AppObj* app) {
    ScopedLock hold(app->extInfoListLock);
    const bool none = !app->extInfo || app->extInfo->count == 0;
    for (int i = 0; i < params->contextCount; ++i) {
        DKI_PresContext& c = params->contexts[i];
        // Contexts already answered are left alone, and so are those for which the peer sent
        // nothing.
        if (c.extAnswered || !c.extInfo || c.extLength == 0) continue;
        // A rejected context gets no entry, so its information is cleared below and not echoed
        // back.
        const DKI_SOPEntry* e = c.result == 0 ? DKI_GetSOPEntryByUID(c.abstractSyntax) : nullptr;
        bool answered = false;
        if (!none && e) {
            for (CNode* n = app->extInfo->head; n && !answered; n = n->next) {
                auto* r = static_cast<DKI_ExtInfoRecord*>(n->element);
                if (r->serviceNumber == e->number) answered = DKI_setExtInfo(&c, r->bytes, r->length);
            }
        }
        if (!answered) DKI_setExtInfo(&c, nullptr, 0);
    }
}

// Empties the list but keeps the list object itself, so further records can be added. The bytes
// are released before the record that points to them.
void DKI_FreeNegotiationRecords(DKI_AppObj* app) {
    ScopedLock hold(app->extInfoListLock);
    if (!app->extInfo) return;
    while (app->extInfo->count > 0) {
        auto* r = static_cast<DKI_ExtInfoRecord*>(CObList_RemoveHead(app->extInfo));
        if (r->bytes) DKI_releaseBuffer(r->bytes);
        DKI_releaseBuffer(r);
    }
}

} // namespace dicora

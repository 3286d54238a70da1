/*
 * Decider answers each RemovalAction for one message. Two lookups serve every action: byRole finds
 * the account's first folder of a role, and liesIn says whether the message is already there by
 * role or by path. Archive falls back to trash when the account has no archive folder, and trash
 * falls back to deleting for good unless the rules keep mail. Each answer is either moved, with a
 * kind and target, or refused, with a reason.
 */
#include "features/mail/domain/removal_decision.h"

namespace velmo {

namespace {

class Decider {
public:
    Decider(const MessageItem &message, const QList<MailFolder> &folders, RemovalRules rules)
        : _message(message), _folders(folders), _rules(rules)
    {
    }

    RemovalDecision archive() const
    {
        // With archiveToggles, archived mail goes back through toInbox, so it can still be refused
        // there.
        if (liesIn(MailboxRole::archive))
            return _rules.archiveToggles ? toInbox() : refused(RemovalRefusal::alreadyThere);
        // Without toggles, trashed mail stays put. With them, it falls through and is archived
        // like any other message.
        if (liesIn(MailboxRole::trash) && !_rules.archiveToggles)
            return refused(RemovalRefusal::alreadyThere);
        const MailFolder *archive = byRole(MailboxRole::archive);
        if (!archive)
            return trash(/*instead of an archive*/ true);
        return moved(RemovalKind::archive, archive->path);
    }

    RemovalDecision trash(bool insteadOfArchive = false) const
    {
        const MailFolder *trash = byRole(MailboxRole::trash);
        // Mail that is already trashed, and mail of an account without a trash folder, both have
        // nowhere further to move, so only erasing remains.
        if (liesIn(MailboxRole::trash) || !trash) {
            if (!_rules.keepForever)
                return moved(RemovalKind::deleteForever, {});
            // A delete of trashed mail has nothing left to do; anything else would need the erase.
            const bool done = liesIn(MailboxRole::trash) && !insteadOfArchive;
            // Example: keepForever is set, the message is in the trash and the account has no
            // archive folder. Archive calls trash(true), so done is false and the answer is
            // wouldErase.
            return refused(done ? RemovalRefusal::alreadyThere : RemovalRefusal::wouldErase);
        }
        return moved(RemovalKind::trash, trash->path);
    }

    RemovalDecision toInbox() const
    {
        if (liesIn(MailboxRole::inbox))
            return refused(RemovalRefusal::alreadyThere);
        const MailboxRole role = _message.role;
        // Only the message's own role counts here, not the folder its path matches.
        if (role == MailboxRole::sent || role == MailboxRole::drafts || role == MailboxRole::junk)
            return refused(RemovalRefusal::notFromHere);
        const MailFolder *inbox = byRole(MailboxRole::inbox);
        if (!inbox)
            return refused(RemovalRefusal::noInbox);
        return moved(RemovalKind::toInbox, inbox->path);
    }

    RemovalDecision spam() const
    {
        if (liesIn(MailboxRole::junk))
            return refused(RemovalRefusal::alreadyThere);
        const MailFolder *junk = byRole(MailboxRole::junk);
        if (!junk)
            return refused(RemovalRefusal::noJunk);
        return moved(RemovalKind::spam, junk->path);
    }

    RemovalDecision notSpam() const
    {
        if (!liesIn(MailboxRole::junk))
            return refused(RemovalRefusal::notFromHere);
        const MailFolder *inbox = byRole(MailboxRole::inbox);
        if (!inbox)
            return refused(RemovalRefusal::noInbox);
        return moved(RemovalKind::notSpam, inbox->path);
    }

private:
    const MailFolder *byRole(MailboxRole role) const
    {
        for (const MailFolder &f : _folders) {
            // A folder with an empty account id counts for every account; any other folder must
            // match the message's account. The first match in list order wins.
            const bool ours = f.accountId.isEmpty() || f.accountId == _message.ref.accountId;
            if (ours && f.role == role)
                return &f;
        }
        return nullptr;
    }

    bool liesIn(MailboxRole role) const
    {
        if (_message.role == role)
            return true;
        const MailFolder *folder = byRole(role);
        // With an empty folder list, byRole finds nothing, so only the message's role decides.
        return folder && folder->path == _message.ref.mailbox;
    }

    static RemovalDecision moved(RemovalKind kind, QString target)
    {
        // The refusal field carries its default here and means nothing while removal is set.
        return RemovalDecision{Removal{kind, std::move(target)}, RemovalRefusal::alreadyThere};
    }

    static RemovalDecision refused(RemovalRefusal why) { return RemovalDecision{std::nullopt, why}; }

    const MessageItem &_message;
    const QList<MailFolder> &_folders;
    const RemovalRules _rules;
};

} // namespace

RemovalDecision decideRemoval(const MessageItem &message, const QList<MailFolder> &folders, RemovalAction action,
                              RemovalRules rules)
{
    const Decider decide(message, folders, rules);
    switch (action) {
    case RemovalAction::archive:
        return decide.archive();
    case RemovalAction::trash:
        return decide.trash();
    case RemovalAction::toInbox:
        return decide.toInbox();
    case RemovalAction::spam:
        return decide.spam();
    case RemovalAction::notSpam:
        return decide.notSpam();
    }
    // Reached only for a value outside the enum: no removal, refused as alreadyThere.
    return {};
}

bool removalApplies(const MessageItem &message, RemovalAction action, RemovalRules rules)
{
    // With no folders, every byRole lookup fails. Refusals and fallbacks that depend on folders
    // (noInbox, noJunk, wouldErase, deleting for good) still count as applying. Only alreadyThere
    // and notFromHere, which depend on where the message lies, say the action does not apply.
    const RemovalDecision d = decideRemoval(message, {}, action, rules);
    return d.removal || (d.refusal != RemovalRefusal::alreadyThere && d.refusal != RemovalRefusal::notFromHere);
}

} // namespace velmo

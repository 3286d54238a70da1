#pragma once

// The compose screen's state: the sending mailbox, the three recipient fields, the attachments, the
// subject and the text (the draft; the page's fields show it and write each edit back) and what all
// of it was at opening, which tells whether leaving must ask.
//
// Services (accounts, loader, outbox, cache) are read at each use; coroutines check the model after
// each await. Nothing is stored: the message lives on only in the outbox entry it becomes.

#include "features/compose/domain/outgoing_message.h"
#include "features/compose/presentation/recipient_field_controller.h"
#include "ui/screen_model.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <array>

namespace velmo {

class ComposeModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant request READ request WRITE setRequest NOTIFY requestChanged)
    Q_PROPERTY(int mode READ modeIndex NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
    // The message field fills itself from this once it has its width (a long quote is laid out once);
    // a change made here (a sender switch) reaches it through textReplaced.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Something differs from what the screen opened with; a message taken back from the outbox
    // always counts as changed. Leaving asks then.
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)
    Q_PROPERTY(bool focusText READ focusText NOTIFY requestChanged)
    // {id, email} of every mailbox, in list order.
    Q_PROPERTY(QVariantList accounts READ accountList NOTIFY accountsChanged)
    Q_PROPERTY(QString accountId READ accountId NOTIFY accountChanged)
    Q_PROPERTY(velmo::RecipientFieldController *toField READ toField CONSTANT)
    Q_PROPERTY(velmo::RecipientFieldController *ccField READ ccField CONSTANT)
    Q_PROPERTY(velmo::RecipientFieldController *bccField READ bccField CONSTANT)
    Q_PROPERTY(bool copiesShown READ copiesShown NOTIFY copiesShownChanged)
    // {fileName, label} per attachment, in the order added.
    Q_PROPERTY(QVariantList attachments READ attachmentList NOTIFY attachmentsChanged)
    Q_PROPERTY(int fetching READ fetching NOTIFY fetchingChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

public:
    explicit ComposeModel(QObject *parent = nullptr);
    ~ComposeModel() override;

    // Setting the request sets the screen up (once).
    QVariant request() const { return QVariant::fromValue(_request); }
    void setRequest(const QVariant &request);
    void setUp(const ComposeRequest &request);

    int modeIndex() const { return int(_request.mode); }
    QString title() const;
    const QString &subject() const { return _subject; }
    void setSubject(const QString &subject);
    const QString &text() const { return _text; }
    void setText(const QString &text);
    bool dirty() const { return _dirty; }
    bool focusText() const { return !_lists[0].isEmpty(); }
    QVariantList accountList() const;
    QString accountId() const { return _account.id; }
    const EmailAccount &account() const { return _account; }
    RecipientFieldController *toField() const { return _fields[0]; }
    RecipientFieldController *ccField() const { return _fields[1]; }
    RecipientFieldController *bccField() const { return _fields[2]; }
    const QList<MailContact> &to() const { return _lists[0]; }
    const QList<MailContact> &cc() const { return _lists[1]; }
    const QList<MailContact> &bcc() const { return _lists[2]; }
    bool copiesShown() const { return _copiesShown; }
    const QList<OutgoingAttachment> &attachments() const { return _attachments; }
    QVariantList attachmentList() const;
    int fetching() const { return _fetching; }
    bool canSend() const { return _fetching == 0 && !_handedOff; }

    // The page filled its fields from the draft: what they hold now is the opening draft (a text
    // field makes a space of a no-break space, a one-line field a space of a line break).
    Q_INVOKABLE void settle();
    Q_INVOKABLE void showCopies();
    // Changes the sending mailbox, and its signature in the text (textReplaced).
    Q_INVOKABLE void switchAccount(const QString &accountId);
    // The checks, then the hand-off to the outbox and the pop. `withoutSubject` after the user agreed
    // to send with an empty subject. Ignored once the message was handed over.
    Q_INVOKABLE void send(bool withoutSubject = false);
    // The close button and the back action: asks first when something changed.
    Q_INVOKABLE void leave();
    Q_INVOKABLE void discard();
    Q_INVOKABLE void pickFiles();
    // "Фото из галереи": the same picker, offering pictures only.
    Q_INVOKABLE void pickImages();
    Q_INVOKABLE void removeAttachment(int index);
    // Files dropped on the page: attached as if chosen with "Вложить" (local files only).
    Q_INVOKABLE void addDroppedFiles(const QList<QUrl> &urls);
    // Files chosen by the user, in order.
    QCoro::Task<> addFiles(QStringList paths);

    // Where the file picker channel is looked up; the QML engine when not set.
    QPointer<QObject> channelHost;

    static QString _guessMediaType(const QString &path);
    static QString _signatureBlock(const EmailAccount &account);
    static QString _replyHeader(const MailSummary &original);

Q_SIGNALS:
    void requestChanged();
    void subjectChanged();
    void textChanged();
    void dirtyChanged();
    void accountsChanged();
    void accountChanged();
    void copiesShownChanged();
    void attachmentsChanged();
    void fetchingChanged();
    void canSendChanged();
    // The page asks "Отправить без темы?" and sends again with `withoutSubject` on agreement.
    void noSubjectQuestion();
    // The page asks "Удалить черновик?" and calls discard() on agreement.
    void discardQuestion();
    // The text changed here: the message field must show it, cursor at the start.
    void textReplaced(const QString &text);

private:
    void _prefill(const ComposeRequest &request);
    QCoro::Task<> _forwardAttachments(ComposeRequest request);
    QCoro::Task<> _pickFiles(bool images);
    void _setList(int field, const QList<MailContact> &contacts);
    void _addAttachment(OutgoingAttachment attachment);
    void _setFetching(int fetching);
    void _switchTo(const EmailAccount &account);
    void _updateDirty();
    void _say(const QString &text);

    ComposeRequest _request;
    bool _setUp = false;
    EmailAccount _account;
    std::array<RecipientFieldController *, 3> _fields{};
    std::array<QList<MailContact>, 3> _lists;
    std::array<QList<MailContact>, 3> _initialLists;
    QString _subject;
    QString _text;
    QString _initialSubject;
    QString _initialBody;
    bool _dirty = false;
    QString _header; // the reply or forward header the screen wrote under the signature
    // A restored reply whose header the user changed: no block is known to be the screen's own.
    bool _swapOff = false;
    bool _copiesShown = false;
    QList<OutgoingAttachment> _attachments;
    int _fetching = 0;
    bool _touched = false;
    bool _handedOff = false;
    bool _picking = false;
};

} // namespace velmo

#pragma once

// ReaderPaneScope: the state of one MailTwoPane, the message open beside a list. Lists open a
// message here instead of pushing its page while the pane is shown (`wide`), and mark the tile of
// `openKey` as the open one. The pane draws `entry`: the message route's page (whatever the router
// would give "/message/…") with the route's parameters and `readerPane`, this scope, so the page
// can close the pane.
//
// The layout is decided on the two-pane's own width (at least 840 is wide; 0, not laid out yet,
// counts as wide), read once the layout has settled: a resize that moves the shell's rail and bar
// passes through widths that never count. Narrowing with a message open clears the pane and, after
// the frame, pushes that message's page once; widening while that page is still on top takes it
// back into the pane.
//
// A message the user removes gives its place to the one after it in the list beside the pane (the
// one before it at the end): the list says which (setSuccessor), and the pane shows it instead of
// "Выберите письмо".
//
// The list's column grows with the window (`listWidth`), so that the inbox's category tabs find
// room on wide screens while the message keeps the larger part.

#include "features/mail/domain/message_item.h"
#include "ui/navigation/route_entry.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace velmo {

class ReaderPaneScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The two-pane's width; set by MailTwoPane (a binding on its width).
    Q_PROPERTY(double layoutWidth READ layoutWidth WRITE setLayoutWidth NOTIFY layoutWidthChanged)
    // The settled layout: the pane is shown beside the list.
    Q_PROPERTY(bool wide READ wide NOTIFY wideChanged)
    // The list column's width while wide: 45 % of the layout, from 420 to 800.
    Q_PROPERTY(double listWidth READ listWidth NOTIFY layoutWidthChanged)
    // MessageRef::key() of the message open in the pane; empty when none.
    Q_PROPERTY(QString openKey READ openKey NOTIFY openChanged)
    // The page of the open message (a fresh entry for every message opened); null when none.
    Q_PROPERTY(velmo::RouteEntry *entry READ entry NOTIFY openChanged)
public:
    static constexpr double kWideFrom = 840;
    static constexpr double kListMin = 420;
    static constexpr double kListMax = 800;
    static constexpr double kListShare = 0.45;

    explicit ReaderPaneScope(QObject *parent = nullptr);
    ~ReaderPaneScope() override;

    double layoutWidth() const { return _width; }
    void setLayoutWidth(double width);
    bool wide() const { return _wide; }
    static bool isWide(double width) { return width <= 0 || width >= kWideFrom; }
    double listWidth() const { return listWidthFor(_width); }
    static double listWidthFor(double width);

    QString openKey() const { return _open ? _open->key() : QString(); }
    RouteEntry *entry() const { return _entry; }

    // Shows the message in the pane; nothing changes when it is open already.
    void open(const MessageRef &ref);
    // A messageItem or a MessageRef key.
    Q_INVOKABLE void open(const QVariant &message);
    // Empties the pane ("Закрыть" of the page in it).
    Q_INVOKABLE void close();
    // The open message is being removed by the user: shows the message that takes its place in the
    // list, or empties the pane when none does. With `removedKey` (a MessageRef key), nothing
    // happens once another message is open: the list saw the removal first and put it there.
    Q_INVOKABLE void replaceRemoved(const QString &removedKey = {});
    // The list saw the open message go with a removal of the user's: `next` takes its place.
    void replaceRemovedWith(const std::optional<MessageRef> &next);

    // The message that stands in place of the one given (a MessageRef key) once that one is gone.
    using Successor = std::function<std::optional<MessageRef>(const QString &key)>;
    // The list beside the pane; it stops answering once `list` is gone or cleared it.
    void setSuccessor(QObject *list, Successor successor);
    void clearSuccessor(QObject *list);

    // Decides the layout now (tests; otherwise it runs once the layout has settled).
    void settle();

Q_SIGNALS:
    void layoutWidthChanged();
    void wideChanged();
    // Only when the open message is another one.
    void openChanged();
    // Before the pane drops a removed message for another (where the focus was is still there).
    void aboutToReplaceRemoved();
    // After replaceRemoved, whichever message it left open.
    void removedReplaced();

private:
    void _setOpen(std::optional<MessageRef> ref);
    void _pushAfterFrame(const MessageRef &ref);
    void _takeBackPushed();

    double _width = 0;
    bool _wide = true;
    bool _settlePosted = false;
    std::optional<MessageRef> _open;
    QPointer<RouteEntry> _entry;
    QPointer<QObject> _successorOwner;
    Successor _successor;
    // The page narrowing pushed, and its message.
    QPointer<RouteEntry> _pushed;
    std::optional<MessageRef> _pushedRef;
};

} // namespace velmo

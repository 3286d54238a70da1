// Every text property of the controls shows an image tag as the text it is, and nothing is fetched:
// a listener waits at the address the tags point to and must see no connection. A rich-text Text
// fed the same tag does connect, so the listener would notice a control that rendered markup.

#include "control_window.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTest>

using namespace velmo;
using namespace velmo::test;

namespace {

// The names PlainTextPage.qml gives its texts.
const QStringList kNames = {
    "appText",        "selectableText", "filledButton",   "tonalButton",   "textButton",     "extendedFab",
    "iconTooltip",    "fieldLabel",     "fieldText",      "fieldHelper",   "fieldHint",      "fieldError",
    "fieldMultiText", "switchTitle",    "switchSubtitle", "segment",       "rowTitle",       "rowSubtitle",
    "chip",           "appBar",         "mediumAppBar",   "navigationBar", "navigationRail", "dropDown",
    "snackBar",       "snackBarAction", "toolTip",        "menuItem",      "dialogTitle",    "dialogText",
    "dialogConfirm",  "dialogCancel",   "hostText",       "hostAction",
};

bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput");
}

} // namespace

class PlainTextTest : public QObject {
    Q_OBJECT

private:
    QTcpServer _listener;
    int _connections = 0;

    // The names whose text items are visible in `window`.
    static QSet<QString> shownNames(ControlWindow &window)
    {
        QSet<QString> shown;
        forEachItem(window.window().contentItem(), [&](QQuickItem *item) {
            if (isTextItem(item) && item->isVisible() && item->opacity() > 0) {
                const QString which = nameIn(item->property("text").toString());
                if (!which.isEmpty())
                    shown.insert(which);
            }
        });
        return shown;
    }
    static QString nameIn(const QString &text)
    {
        static const QRegularExpression name(QStringLiteral(":\\d+/(\\w+)\""));
        const auto match = name.match(text);
        return match.hasMatch() ? match.captured(1) : QString();
    }

    QString tag(const QString &name) const
    {
        return QStringLiteral("<img src=\"http://127.0.0.1:%1/%2\">").arg(_listener.serverPort()).arg(name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_listener.listen(QHostAddress::LocalHost, 0));
        connect(&_listener, &QTcpServer::newConnection, this, [this] {
            while (auto *socket = _listener.nextPendingConnection()) {
                ++_connections;
                socket->close();
                socket->deleteLater();
            }
        });
    }

    void richTextWouldConnect()
    {
        // A listener of its own: Qt retries a closed connection, and that retry must not land on the
        // listener of the test below.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        int connections = 0;
        connect(&probe, &QTcpServer::newConnection, this, [&] {
            while (auto *socket = probe.nextPendingConnection()) {
                ++connections;
                socket->close();
                socket->deleteLater();
            }
        });
        ControlWindow window(QSize(400, 200));
        const QString qml = QStringLiteral("import QtQuick\nText { textFormat: Text.RichText; text: '%1' }\n")
                                .arg(QStringLiteral("<img src=\"http://127.0.0.1:%1/probe\">").arg(probe.serverPort()));
        QVERIFY(window.load(qml.toUtf8()));
        QVERIFY(window.show());
        QTRY_VERIFY_WITH_TIMEOUT(connections > 0, 5000);
    }

    void everyTextPropertyIsShownAsTyped()
    {
        _connections = 0;
        SnackBarMessenger messenger;
        ControlWindow window(QSize(1400, 1000));
        QQuickItem *page =
            window.loadFile(QStringLiteral(VELMO_SOURCE_DIR "/tests/ui/controls/PlainTextPage.qml"),
                            {{"port", int(_listener.serverPort())}, {"messenger", QVariant::fromValue(&messenger)}});
        QVERIFY(page);
        QVERIFY(window.show());

        SnackBarMessenger::Bar bar;
        bar.text = tag(QStringLiteral("hostText"));
        bar.actionText = tag(QStringLiteral("hostAction"));
        bar.durationMs = std::nullopt;
        messenger.show(std::move(bar));
        // The icon button's tooltip shows on hover.
        const QPoint button = window.centreOf(window.find(QStringLiteral("iconButton")));
        QTest::mouseMove(&window.window(), button - QPoint(5, 5));
        QTest::mouseMove(&window.window(), button);
        QTRY_VERIFY_WITH_TIMEOUT(shownNames(window).contains(QStringLiteral("iconTooltip")), 10000);
        QMetaObject::invokeMethod(page, "openPopups");

        // Wait until every text is on screen (pop-ups fade in), then check each text item.
        QSet<QString> shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = shownNames(window), shown.size() == kNames.size()), 10000);
        window.window().grabWindow(); // lay out and draw everything once
        QTest::qWait(300);
        forEachItem(window.window().contentItem(), [&](QQuickItem *item) {
            if (!isTextItem(item))
                return;
            const QString text = item->property("text").toString();
            const QString which = nameIn(text);
            if (which.isEmpty())
                return;
            QCOMPARE(text, tag(which));
            if (!item->inherits("QQuickTextInput"))
                QVERIFY2(item->property("textFormat").toInt() == 0, qPrintable(which + " is not plain text"));
        });
        for (const QString &which : kNames)
            QVERIFY2(shown.contains(which), qPrintable(which + " was not shown"));

        QCOMPARE(_connections, 0);
        QVERIFY(!_listener.hasPendingConnections());
    }
};

QTEST_MAIN(PlainTextTest)
#include "test_plain_text.moc"

#pragma once

// The colours of one avatar key or one mail category in the current theme, for QML:
//   AvatarPalette { id: pair; key: address }      pair.background, pair.foreground
//   CategoryPalette { id: colors; category: 1 }    colors.accent, colors.container, colors.onContainer
// Each follows the theme by itself (one signal per tick of the cross-fade, sent only while something
// binds to it), so the elements that use them re-evaluate two or three colour bindings instead of a
// lookup in a list of the theme's values.

#include "ui/theme/sorel_tokens.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class ThemeTokens;

class ThemeFollower : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
public:
    using QObject::QObject;
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();

protected:
    // The tokens of the engine's SorelTheme, once the object is complete; else the light ones.
    const SorelTokens &tokens() const;
    virtual void refresh() = 0;
    void follow();

private:
    QPointer<ThemeTokens> _tokens;
};

class AvatarPalette : public velmo::ThemeFollower {
    Q_OBJECT
    QML_ELEMENT
    // An address (or a provider id): the same key gets the same pair in both themes.
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged FINAL)
    Q_PROPERTY(QColor background READ background NOTIFY changed FINAL)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed FINAL)
public:
    using ThemeFollower::ThemeFollower;
    QString key() const { return _key; }
    void setKey(const QString &key);
    QColor background() const { return pair().background; }
    QColor foreground() const { return pair().foreground; }

Q_SIGNALS:
    void keyChanged();

protected:
    void refresh() override;

private:
    AvatarColors pair() const;

    QString _key;
    int _index = 0;
};

class CategoryPalette : public velmo::ThemeFollower {
    Q_OBJECT
    QML_ELEMENT
    // MailCategory index; out of range counts as important.
    Q_PROPERTY(int category READ category WRITE setCategory NOTIFY categoryChanged FINAL)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed FINAL)
    Q_PROPERTY(QColor container READ container NOTIFY changed FINAL)
    Q_PROPERTY(QColor onContainer READ onContainer NOTIFY changed FINAL)
public:
    using ThemeFollower::ThemeFollower;
    int category() const { return _category; }
    void setCategory(int category);
    QColor accent() const { return tokens().category(_category).accent; }
    QColor container() const { return tokens().category(_category).container; }
    QColor onContainer() const { return tokens().category(_category).onContainer; }

Q_SIGNALS:
    void categoryChanged();

protected:
    void refresh() override;

private:
    int _category = 0;
};

} // namespace velmo

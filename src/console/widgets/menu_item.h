#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

// A context-menu item that carries a text of its own besides its caption.
class TMenuItem : public QAction {
    Q_OBJECT
public:
    explicit TMenuItem(const QString& Text, QObject* Parent = nullptr);

    QString TagString;
};

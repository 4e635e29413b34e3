/*
 * Hands caption and parent to QAction; TagString starts out empty.
 */
#include "console/widgets/menu_item.h"

TMenuItem::TMenuItem(const QString& Text, QObject* Parent) : QAction(Text, Parent) {}

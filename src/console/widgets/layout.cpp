/*
 * Passes the parent on to TControl and adds nothing else.
 */
#include "console/widgets/layout.h"

TLayout::TLayout(QWidget* Parent) : TControl(Parent) {}

/*
 * Builds a layout control by passing its parent widget on to TControl.
 */
#include "layout.h"

TLayout::TLayout(QWidget* Parent) : TControl(Parent) {}

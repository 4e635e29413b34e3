#pragma once

#include "console/widgets/control.h"

// An invisible container that only places its children.
class TLayout : public TControl {
    Q_OBJECT
public:
    explicit TLayout(QWidget* Parent = nullptr);
};

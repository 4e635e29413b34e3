#pragma once

#include "image_control.h"

#include <QString>

#include <functional>

// A control whose text the language manager sets when the language changes.
class TTextControl {
public:
    virtual ~TTextControl() = default;
    virtual void SetText(const QString& Text) = 0;
};

// One flag picture in the language row. The layout that made it owns it.
class TLangImage : public TImageControl {
public:
    using TEvent = std::function<void()>;

    virtual void SetHeight(float Height) = 0;
    virtual void SetWidth(float Width) = 0;
    virtual float Height() const = 0;
    virtual void SetPosition(float X, float Y) = 0;
    virtual void SetTag(int Tag) = 0;
    virtual int Tag() const = 0;
    virtual void SetTagString(const QString& TagString) = 0;
    virtual QString TagString() const = 0;
    // Called when the flag is clicked / pressed.
    virtual void SetOnClick(TEvent Handler) = 0;
    virtual void SetOnPress(TEvent Handler) = 0;
    // A drop shadow under the flag.
    virtual void SetShadow(float Opacity, float Softness) = 0;
};

// The layout that receives the row of flags.
class TLangLayout {
public:
    virtual ~TLangLayout() = default;
    virtual float Width() const = 0;
    virtual float Height() const = 0;
    // A new, empty image whose parent (and owner) is this layout.
    virtual TLangImage* CreateImage() = 0;
};

// The window that hosts the language row.
class TLangHost {
public:
    virtual ~TLangHost() = default;
    // Shows entry Index of the host's image list (0: home language, 1: another language),
    // rendered at 500 by 61, in the host's logo.
    virtual void ShowLogo(int Index) = 0;
    virtual void SetLangTimerTag(int Tag) = 0;
    virtual void StartLangTimer() = 0;
    // The host's handler for a press on one of its buttons, here on a flag.
    virtual void ButtonPress(TLangImage& Sender) = 0;
};

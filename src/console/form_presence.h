#pragma once

#include "desk/desk_link.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QTimer;
class TMainForm;
class TText;

// Whether the operator is at a console of a desk ([operator] away_s, with the operator aids on):
// a console whose keyboard and mouse have not been touched for away_s while a task is on display
// lets the task go back to the desk, where another console's operator takes it at once, and says
// so on the window (AWAY_TEXT over the photos, nothing decidable). The first key or mouse move
// brings the operator back: the console claims the oldest free task again, and the key itself
// decides nothing (the fresh-action guard counts from the controls' coming on display). Alone
// (the desk not reached) the task stays on display: nobody else could take it. The desk is told
// the console's presence and the task on its display (TDeskLink::Presence).
//
// It follows the form as the other aids do: the form's display signal, the operator input's
// touches (TOperatorInput::LastTouched, OnTouch), the desk's reach; its one command to the form
// is TMainForm::SetOperatorAway.
//
// THREADS: the window's thread only. The notice is a child of the form.
class TFormPresence : public QObject {
public:
    static constexpr int TICK_MS = 250;
    static const QString& AwayText();

    // None when AwayS is 0; otherwise one that starts watching once the form is at a desk.
    static std::unique_ptr<TFormPresence> ForForm(TMainForm& Form, int AwayS);
    TFormPresence(TMainForm& Form, int AwayS);
    ~TFormPresence() override;

    bool IsAway() const { return Away; }
    // The notice on the window while the operator is away (tests look at it).
    const TText* Notice() const { return AwayNotice; }

private:
    void Join(TDeskLink* Link);
    void Tick();
    void GoAway();
    void Back();
    void DisplayChanged(bool NewTask);
    void PlaceNotice();
    void Tell();
    void Log(const QString& Message);

    TMainForm& Form;
    const int AwayS;
    TDeskLink* Desk = nullptr;
    QPointer<TText> AwayNotice;
    QTimer* Timer = nullptr;
    bool Away = false;
    // The desk's server is reached (or not yet known to be lost).
    bool Reached = true;
    // When the task on display came on display, by TOperatorInput::Now.
    qint64 ShownAt = 0;
    // What the desk was told last.
    std::optional<TConsolePresence> ToldPresence;
    std::optional<TDeskTask> ToldTask;
};

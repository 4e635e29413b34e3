#include "console/operator_decision.h"

#include "kiosk/kiosk.h"
#include "kiosk/kiosk_host.h"
#include "platform/http_client.h"

#include <QElapsedTimer>

TOperatorDecision::TOperatorDecision(TFacts Facts, TEffects AEffects,
                                     std::optional<TJournalEntry> AEntry)
    : What(std::move(Facts)), Effects(std::move(AEffects)), Entry(std::move(AEntry)) {
    PostUrl = KioskDecision::DecisionUrl(What.Kiosk != nullptr ? What.Kiosk->URL : QString());
}

void TOperatorDecision::Begin() {
    try {
        PostBody = KioskDecision::DecisionBody(What.TaskId, What.Action, What.OperatorId);
    } catch (...) {
        // Whatever body exists is logged and posted.
    }
    if (Effects.Log) {
        Effects.Log(QStringLiteral("Id: ") + What.TaskId + QStringLiteral(" Action: ") +
                        What.Action,
                    false);
        Effects.Log(QString::fromLatin1(PostBody).trimmed(), false);
    }
    // On disk before the post starts: a console that dies during the post keeps the decision.
    if (Entry && Effects.WriteJournal) {
        Effects.WriteJournal(*Entry, false);
    }
}

void TOperatorDecision::Post(Platform::THttpClient& Client) {
    QElapsedTimer Clock;
    Clock.start();
    try {
        Verdict = KioskDecision::Judge(KioskDecision::SendDecision(Client, PostUrl, PostBody));
    } catch (const std::exception& E) {
        Verdict = {TDecisionOutcome::Failed, 0, QString::fromUtf8(E.what())};
    } catch (...) {
        Verdict = {TDecisionOutcome::Failed, 0, QStringLiteral("Неизвестная ошибка")};
    }
    PostMs = Clock.elapsed();
}

void TOperatorDecision::Finish() {
    if (!Delivered()) {
        if (What.Kiosk != nullptr && Effects.KioskFailed) {
            Effects.KioskFailed(What.Kiosk->Circle);
            // The kiosk's next poll hands its own colour over again, even an unchanged one.
            What.Kiosk->RepaintNext();
        }
        if (Effects.Log) {
            Effects.Log(PostUrl, false);
            Effects.Log(QStringLiteral("Ошибка - ") + Verdict.Error, true);
        }
    }
    WriteOutcome();
    if (Effects.Ended) {
        Effects.Ended(Verdict.Outcome);
    }
}

void TOperatorDecision::WriteOutcome() {
    if (Entry && Effects.WriteJournal) {
        Entry->Posted = Delivered();
        Entry->Outcome = Verdict.Outcome;
        Entry->HttpStatus = Verdict.HttpStatus;
        Entry->Error = Verdict.Error;
        Entry->PostMs = PostMs;
        Effects.WriteJournal(*Entry, true);
    }
}

QString TOperatorDecision::Description() const {
    return QStringLiteral("киоск %1, задание %2, оператор %3, %4")
        .arg(What.Kiosk != nullptr ? What.Kiosk->Name : QString(), What.TaskId,
             Entry ? Entry->OperatorId : What.OperatorId, What.Action);
}

void TOperatorDecision::NotSent() {
    Verdict = {TDecisionOutcome::NotSent, 0,
               QStringLiteral("решение не отправлено: программа закрыта")};
    PostMs = 0;
    if (Effects.Log) {
        Effects.Log(QStringLiteral("Решение не отправлено, программа закрыта: ") + Description(),
                    false);
    }
    WriteOutcome();
    HeldTask.reset();
    // The desk knows no outcome for a decision no kiosk saw: its claim is let go.
    if (Effects.Ended) {
        Effects.Ended(std::nullopt);
    }
}

void TOperatorDecision::Unanswered() const {
    if (Effects.Log) {
        Effects.Log(QStringLiteral("Ответа киоска на решение не дождались, программа закрыта: ") +
                        Description(),
                    false);
    }
}

void TOperatorDecision::Settle() {
    // First the window lets go of the task for good, then the forget: a poll in between would
    // otherwise find the task still held and keep its id.
    HeldTask.reset();
    if (!Delivered() && What.Kiosk != nullptr) {
        What.Kiosk->ForgetTask(What.TaskId);
    }
}

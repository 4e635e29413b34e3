#include "desk/desk.h"

#include "desk/desk_store.h"
#include "logging/log_manager.h"
#include "platform/ini_file.h"

#include <QDeadlineTimer>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

qint64 NowMs() {
    return QDeadlineTimer::current().deadline();
}

} // namespace

TDeskSettings TDeskSettings::Read(const TIniFile& Ini) {
    TDeskSettings Settings;
    const QString Section = QStringLiteral("desk");
    Settings.Server = Ini.ReadString(Section, QStringLiteral("server"), Settings.Server).trimmed();
    Settings.LeaseS =
        std::clamp(Ini.ReadInteger(Section, QStringLiteral("lease_s"), Settings.LeaseS),
                   MIN_LEASE_S, MAX_LEASE_S);
    Settings.Name = Ini.ReadString(Section, QStringLiteral("name"), Settings.Name).trimmed();
    if (Settings.Name.isEmpty()) {
        Settings.Name = QSysInfo::machineHostName();
    }
    return Settings;
}

TDesk::TDesk(const TDeskSettings& Settings, TLogManager& Log, QObject* Parent)
    : TDeskLink(Parent), Settings(Settings), Server(TDeskServer::Check(Settings.Server)), Log(Log),
      Id(QUuid::createUuid().toString(QUuid::WithoutBraces)), Outbox(Settings.OutboxFolder) {
    qRegisterMetaType<TDeskTask>();
    qRegisterMetaType<TClaimAnswer>();
    qRegisterMetaType<std::vector<TDeskHold>>();
    Worker.RunLoop([this] { Run(); });
}

TDesk::~TDesk() {
    Close();
}

void TDesk::Close() {
    if (Worker.Stopped()) {
        return;
    }
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Closing = true;
        Wake.notify_all();
        Closed.wait_for(Guard, std::chrono::milliseconds(CLOSE_MS), [this] { return ClosedDone; });
        Stopping = true;
    }
    Wake.notify_all();
    Worker.Stop();
}

void TDesk::Answer(const TDeskTask& Task, TClaimAnswer Answer) {
    emit Claimed(Task, Answer);
}

void TDesk::Claim(const TDeskTask& Task, qint64 OfferedAtMs) {
    if (ReachState.load() == TReach::Lost) {
        // Answered later on the caller's own thread, never inside its call.
        QMetaObject::invokeMethod(
            this, [this, Task] { emit Claimed(Task, TClaimAnswer::Alone); }, Qt::QueuedConnection);
        return;
    }
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Commands.push_back(TCommand{Task, true, std::nullopt, OfferedAtMs});
    }
    Wake.notify_all();
}

void TDesk::Finish(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome) {
    if (Outcome == TDecisionOutcome::NotSent) {
        Outcome.reset();
    }
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Commands.push_back(TCommand{Task, false, Outcome});
    }
    Wake.notify_all();
}

void TDesk::Escalate(const TDeskTask& Task, qint64 OfferedAtMs) {
    if (ReachState.load() == TReach::Lost) {
        // Alone: this console tells. Answered later on the caller's own thread.
        QMetaObject::invokeMethod(
            this, [this, Task] { emit Escalated(Task, true); }, Qt::QueuedConnection);
        return;
    }
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Commands.push_back(TCommand{Task, false, std::nullopt, OfferedAtMs, true});
    }
    Wake.notify_all();
}

void TDesk::Presence(TConsolePresence Presence, const std::optional<TDeskTask>& OnDisplay) {
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        PresenceTold = TPresenceNote{Presence, OnDisplay};
        PresenceNew = true;
    }
    Wake.notify_all();
}

void TDesk::Journal(const QByteArray& Line) {
    QString Error;
    if (Outbox.Add(Line, Error)) {
        if (OutboxFailing.exchange(false)) {
            Log.WriteToLog(QStringLiteral("Очередь журнала для стола снова записывается"), false);
        }
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            JournalWaiting = true;
        }
        Wake.notify_all();
        return;
    }
    if (Outbox.Size() >= TDeskOutbox::MAX_LINES) {
        if (!OutboxFull.exchange(true)) {
            Log.WriteToLog(QStringLiteral("Очередь журнала для стола переполнена (%1 строк); новые "
                                          "строки в стол не попадут, пока она не уйдёт на сервер")
                               .arg(TDeskOutbox::MAX_LINES),
                           true);
        }
        return;
    }
    if (!OutboxFailing.exchange(true)) {
        Log.WriteToLog(QStringLiteral("Ошибка записи очереди журнала для стола - ") + Error, true);
    }
}

void TDesk::Run() {
    TDeskStore Store(Id, Settings.Name, &Stopping);
    const qint64 RenewMs = Settings.LeaseS * 1000LL / 3;
    // A string that does not parse would fail every try alike: said once, and the console
    // works alone for the run.
    if (!Server.Valid()) {
        Refused = true;
        Log.WriteToLog(Server.Fault() + QStringLiteral("; пульт работает один"), true);
        Lost(Store, QString());
    }
    for (const QString& Note : Server.Notes()) {
        Log.WriteToLog(Note, false);
    }
    for (;;) {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            if (Stopping || Closing) {
                break;
            }
        }
        if (!Store.IsOpen() && !Refused && NowMs() >= NextConnect) {
            Connect(Store);
        }
        RunCommands(Store);
        if (Store.IsOpen() && NowMs() >= NextRenew) {
            try {
                Store.Renew(Settings.LeaseS);
                NextRenew = NowMs() + RenewMs;
                PresenceDue = true;
            } catch (const TDeskError& E) {
                Lost(Store, QString::fromStdString(E.what()));
            }
        }
        if (Store.IsOpen()) {
            WritePresence(Store);
        }
        if (Store.IsOpen() && NowMs() >= NextOthers) {
            LearnOthers(Store);
        }
        if (Store.IsOpen() && NowMs() >= NextCleanup) {
            CleanUp(Store);
        }
        const bool MoreJournal = Store.IsOpen() && SendJournal(Store);

        std::unique_lock<std::mutex> Guard(Lock);
        qint64 Until = NowMs() + LAST_RETRY_MS;
        if (Store.IsOpen()) {
            Until = std::min({Until, NextRenew, NextOthers, NextCleanup});
            if (NextJournal > NowMs() && Outbox.Size() > SentNotDropped) {
                Until = std::min(Until, NextJournal);
            }
        } else if (!Refused) {
            Until = std::min(Until, NextConnect);
        }
        // Journal lines wake the thread only when they can be sent.
        const bool Open = Store.IsOpen();
        const qint64 Left = Until - NowMs();
        if (Left > 0 && !MoreJournal) {
            Wake.wait_for(Guard, std::chrono::milliseconds(Left), [this, Open] {
                return Stopping.load() || Closing || !Commands.empty() ||
                       (Open && (JournalWaiting || PresenceNew));
            });
        }
    }
    FinishOnClose(Store);
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        ClosedDone = true;
    }
    Closed.notify_all();
    ForgetSent();
    Store.Close();
}

void TDesk::Connect(TDeskStore& Store) {
    try {
        Store.Open(Server);
    } catch (const TDeskSchemaError& E) {
        Refused = true;
        Log.WriteToLog(QStringLiteral("Схема стола на сервере новее, чем знает эта программа "
                                      "(версия %1); пульт работает один")
                           .arg(E.Version),
                       true);
        Lost(Store, QString());
        return;
    } catch (const TDeskError& E) {
        Lost(Store, QString::fromStdString(E.what()));
        return;
    }
    RetryMs = FIRST_RETRY_MS;
    NextRenew = 0;
    NextOthers = 0;
    NextJournal = 0;
    // Opening cleaned the old claims just now.
    NextCleanup = NowMs() + CLEANUP_MS;
    OthersKnown = false;
    PresenceDue = true;
    const TReach Before = ReachState.exchange(TReach::Reached);
    Log.WriteToLog(Before == TReach::Lost
                       ? QStringLiteral("Стол снова доступен")
                       : QStringLiteral("Пульт «%1» работает на столе").arg(Settings.Name),
                   false);
    emit Reach(true);
    // Decisions finished while the server was away are recorded now.
    std::deque<TCommand> Finishes;
    Finishes.swap(HeldFinishes);
    const std::lock_guard<std::mutex> Guard(Lock);
    Commands.insert(Commands.begin(), Finishes.begin(), Finishes.end());
}

void TDesk::Lost(TDeskStore& Store, const QString& Message) {
    Store.Close();
    if (Stopping) {
        // A round trip cut short by the desk's own stop: the server was not lost.
        return;
    }
    if (!Refused) {
        NextConnect = NowMs() + RetryMs;
        RetryMs = std::min(RetryMs * 2, LAST_RETRY_MS);
    }
    const TReach Before = ReachState.exchange(TReach::Lost);
    if (Before != TReach::Lost) {
        if (!Message.isEmpty()) {
            Log.WriteToLog(QStringLiteral("Стол недоступен - %1; пульт работает один").arg(Message),
                           true);
        }
        emit Reach(false);
        if (!LastOthers.empty()) {
            LastOthers.clear();
            emit HeldByOthers(LastOthers);
        }
    }
    OthersKnown = false;
    // Claims waiting for the server are answered now: the console shows their tasks alone.
    std::deque<TCommand> Waiting;
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Waiting.swap(Commands);
    }
    for (TCommand& Command : Waiting) {
        if (Command.IsClaim) {
            Answer(Command.Task, TClaimAnswer::Alone);
        } else if (Command.IsEscalation) {
            emit Escalated(Command.Task, true);
        } else if (Command.Outcome.has_value() &&
                   static_cast<int>(HeldFinishes.size()) < MAX_HELD_FINISHES) {
            HeldFinishes.push_back(std::move(Command));
        }
    }
}

void TDesk::RunCommands(TDeskStore& Store) {
    for (;;) {
        TCommand Command;
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            if (Commands.empty()) {
                return;
            }
            Command = std::move(Commands.front());
            Commands.pop_front();
        }
        if (!Store.IsOpen()) {
            if (Command.IsClaim) {
                Answer(Command.Task, TClaimAnswer::Alone);
            } else if (Command.IsEscalation) {
                emit Escalated(Command.Task, true);
            } else if (Command.Outcome.has_value() &&
                       static_cast<int>(HeldFinishes.size()) < MAX_HELD_FINISHES) {
                HeldFinishes.push_back(std::move(Command));
            }
            continue;
        }
        try {
            const qint64 OfferedAgoMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count() -
                                        Command.OfferedAtMs;
            if (Command.IsClaim) {
                Answer(Command.Task, Store.Claim(Command.Task, Settings.LeaseS, OfferedAgoMs));
            } else if (Command.IsEscalation) {
                emit Escalated(Command.Task, Store.Escalate(Command.Task, OfferedAgoMs));
            } else {
                Store.Finish(Command.Task, Command.Outcome);
            }
            // Others' claims are looked at again soon after this console's own change.
        } catch (const TDeskError& E) {
            if (Store.IsOpen() && !E.SqlState.isEmpty()) {
                // Refused for this task's own sake (its data, a changed table): the connection
                // and every other task's claims stand; this one is shown as by a console alone.
                TaskRefused(Command, QString::fromStdString(E.what()));
                continue;
            }
            {
                const std::lock_guard<std::mutex> Guard(Lock);
                Commands.push_front(std::move(Command));
            }
            Lost(Store, QString::fromStdString(E.what()));
        }
    }
}

void TDesk::TaskRefused(const TCommand& Command, const QString& Reason) {
    if (Command.IsEscalation) {
        // The record refused for this task's sake: the console tells, as a console alone would.
        Log.WriteToLog(QStringLiteral("Стол не принял запись о письме по заданию %1 киоска %2 - %3")
                           .arg(Command.Task.TaskId, Command.Task.KioskUrl, Reason),
                       !std::exchange(TaskRefusedBefore, true));
        emit Escalated(Command.Task, true);
        return;
    }
    if (Command.IsClaim) {
        emit ClaimRefused(Command.Task, Reason);
        Answer(Command.Task, TClaimAnswer::Refused);
        return;
    }
    Log.WriteToLog(QStringLiteral("Стол не принял итог по заданию %1 киоска %2 - %3")
                       .arg(Command.Task.TaskId, Command.Task.KioskUrl, Reason),
                   !std::exchange(TaskRefusedBefore, true));
}

void TDesk::FinishOnClose(TDeskStore& Store) {
    std::deque<TCommand> Waiting;
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Waiting.swap(Commands);
    }
    for (const TCommand& Command : Waiting) {
        if (Stopping || !Store.IsOpen()) {
            return;
        }
        if (Command.IsClaim || Command.IsEscalation) {
            continue;
        }
        try {
            Store.Finish(Command.Task, Command.Outcome);
        } catch (const TDeskError&) {
            // The server did not take it in time: the claim runs out by its lease instead.
            return;
        }
    }
    // The other consoles see this one gone at once, not after a lease.
    bool Told = false;
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Told = PresenceTold.has_value();
    }
    if (Told && !Stopping && Store.IsOpen()) {
        try {
            Store.Presence(TConsolePresence::Gone, std::nullopt);
        } catch (const TDeskError& E) {
            // Not in time, or refused: readers count it gone once its lease is over. A refusal
            // of the row alone (a table changed by hand) leaves the connection to the journal.
            if (!Store.IsOpen() || E.SqlState.isEmpty()) {
                return;
            }
        }
    }
    // The shift's last decisions count in the desk's figures today, not at the next start.
    while (!Stopping && Store.IsOpen() && SendJournal(Store, true)) {
    }
}

void TDesk::LearnOthers(TDeskStore& Store) {
    try {
        std::vector<TDeskHold> Tasks = Store.Others();
        NextOthers = NowMs() + OTHERS_POLL_MS;
        if (!OthersKnown || Tasks != LastOthers) {
            OthersKnown = true;
            LastOthers = std::move(Tasks);
            emit HeldByOthers(LastOthers);
        }
    } catch (const TDeskError& E) {
        Lost(Store, QString::fromStdString(E.what()));
    }
}

void TDesk::CleanUp(TDeskStore& Store) {
    try {
        Store.CleanUp();
        NextCleanup = NowMs() + CLEANUP_MS;
    } catch (const TDeskError& E) {
        Lost(Store, QString::fromStdString(E.what()));
    }
}

void TDesk::WritePresence(TDeskStore& Store) {
    TPresenceNote Note;
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        if (!PresenceTold || (!PresenceNew && !PresenceDue)) {
            return;
        }
        Note = *PresenceTold;
        PresenceNew = false;
    }
    try {
        Store.Presence(Note.Presence, Note.OnDisplay);
        PresenceDue = false;
    } catch (const TDeskError& E) {
        if (Store.IsOpen() && !E.SqlState.isEmpty()) {
            // Refused for its own sake (a table changed by hand): claims go on; tried again at
            // the next change or renewal.
            PresenceDue = false;
            Log.WriteToLog(QStringLiteral("Стол не принял присутствие пульта - %1")
                               .arg(QString::fromStdString(E.what())),
                           !std::exchange(PresenceRefusedBefore, true));
            return;
        }
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            PresenceNew = true;
        }
        Lost(Store, QString::fromStdString(E.what()));
    }
}

bool TDesk::CommandWaiting() {
    const std::lock_guard<std::mutex> Guard(Lock);
    return !Commands.empty();
}

bool TDesk::SendJournal(TDeskStore& Store, bool AtClose) {
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        JournalWaiting = false;
    }
    if (NowMs() < NextJournal) {
        return false;
    }
    // One batch a turn, cut short as soon as a claim or an outcome waits or a renewal is due, so
    // that neither waits behind a long outbox for more than one line's round trip. The file is
    // rewritten once per JOURNAL_REWRITE lines sent, not once per batch (a full outbox would
    // otherwise be rewritten two hundred times). A crash in between sends those lines again:
    // stored once.
    const std::deque<TDeskOutbox::TItem> Batch = Outbox.Peek(SentNotDropped, JOURNAL_BATCH);
    int Sent = 0;
    for (const TDeskOutbox::TItem& Item : Batch) {
        if (Stopping || (!AtClose && (NowMs() >= NextRenew || CommandWaiting()))) {
            break;
        }
        try {
            Store.Journal(Item.Id, Item.Line);
        } catch (const TDeskError& E) {
            if (!Store.IsOpen()) {
                SentNotDropped += Sent;
                ForgetSent();
                Lost(Store, QString::fromStdString(E.what()));
                return false;
            }
            if (!E.IsDataError()) {
                // Refused for a reason that may pass (rights taken away, a full disk, a
                // trigger): the line stays and is tried again after 1 s, doubling to 30 s.
                // Claims go on meanwhile; the server was reached, so the desk is not lost (a
                // reconnection would meet the same refusal at once, again and again).
                SentNotDropped += Sent;
                ForgetSent();
                if (!JournalRefused) {
                    JournalRefused = true;
                    Log.WriteToLog(QStringLiteral("Стол не принимает строки журнала - %1; они "
                                                  "ждут в очереди")
                                       .arg(QString::fromStdString(E.what())),
                                   true);
                }
                NextJournal = NowMs() + JournalRetryMs;
                JournalRetryMs = std::min(JournalRetryMs * 2, LAST_RETRY_MS);
                return false;
            }
            // The line's own data is refused (the connection is sound): it would be refused
            // again, so it is passed over rather than holding up the rest.
            Log.WriteToLog(QStringLiteral("Стол не принял строку журнала - %1")
                               .arg(QString::fromStdString(E.what())),
                           true);
        }
        if (JournalRefused) {
            JournalRefused = false;
            JournalRetryMs = FIRST_RETRY_MS;
            Log.WriteToLog(QStringLiteral("Стол снова принимает строки журнала"), false);
        }
        ++Sent;
    }
    SentNotDropped += Sent;
    const bool More = Outbox.Size() > SentNotDropped;
    if (!More || SentNotDropped >= JOURNAL_REWRITE || Stopping) {
        ForgetSent();
    }
    return More && !Stopping;
}

void TDesk::ForgetSent() {
    if (SentNotDropped == 0) {
        return;
    }
    QString Error;
    if (!Outbox.Drop(SentNotDropped, Error)) {
        Log.WriteToLog(QStringLiteral("Ошибка записи очереди журнала для стола - ") + Error, true);
    }
    SentNotDropped = 0;
    if (OutboxFull.load() && Outbox.Size() < TDeskOutbox::MAX_LINES) {
        OutboxFull = false;
        Log.WriteToLog(
            QStringLiteral("Очередь журнала для стола уходит на сервер; потеряно строк: %1")
                .arg(Outbox.TakeDropped()),
            true);
    }
}

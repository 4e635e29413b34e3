#include "kiosk/poll_state.h"

#include <QHash>

#include <algorithm>
#include <atomic>

void TRepeatGuard::Enter(quint64 NewState) {
    if (Known && State == NewState)
        return;
    Known = true;
    State = NewState;
    Written.clear();
}

void TRepeatGuard::Reset() {
    Known = false;
    State = 0;
    Written.clear();
}

bool TRepeatGuard::FirstTime(const QString& Message) {
    const quint64 Line = Digest(Message);
    if (std::find(Written.begin(), Written.end(), Line) != Written.end())
        return false;
    // The oldest digest gives way to the 33rd, so its line counts as new again.
    if (Written.size() >= MAX_REMEMBERED)
        Written.erase(Written.begin());
    Written.push_back(Line);
    return true;
}

quint64 TRepeatGuard::Digest(QByteArrayView Bytes) {
    return static_cast<quint64>(qHash(Bytes, 0x5eedULL)) ^
           (static_cast<quint64>(Bytes.size()) << 48);
}

quint64 TRepeatGuard::Digest(const QString& Text) {
    return static_cast<quint64>(qHash(QStringView(Text), 0x5eedULL)) ^
           (static_cast<quint64>(Text.size()) << 48);
}

namespace {

std::atomic<quint64> PollsEnded{0};
std::atomic<quint64> PollsFailed{0};

} // namespace

TPollState::TTotals TPollState::Totals() {
    return {PollsEnded.load(std::memory_order_relaxed),
            PollsFailed.load(std::memory_order_relaxed)};
}

void TPollState::Begin() {
    PollUnreached = false;
    PollAnswered = false;
    SkipPause = false;
    // The clock is read only when a pause is asked for.
    if (PauseMs > 0)
        StartedAt = TClock::now();
}

void TPollState::End() {
    PollsEnded.fetch_add(1, std::memory_order_relaxed);
    if (PollUnreached || !PollAnswered)
        PollsFailed.fetch_add(1, std::memory_order_relaxed);
    if (PollUnreached) {
        BackoffMs = BackoffMs <= 0 ? FIRST_BACKOFF_MS : std::min(MAX_BACKOFF_MS, 2 * BackoffMs);
        NextPollAt = TClock::now() + std::chrono::milliseconds(BackoffMs);
    } else if (PollAnswered) {
        BackoffMs = 0;
        NextPollAt = {};
    }
    if (PauseMs > 0 && !SkipPause)
        NextPollAt = std::max(NextPollAt, StartedAt + std::chrono::milliseconds(PauseMs));
}

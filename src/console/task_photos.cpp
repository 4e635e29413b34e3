#include "console/task_photos.h"

#include "identity/image_control.h"
#include "identity/kiosk_facematch.h"
#include "kiosk/task.h"
#include "platform/json_utils.h"
#include "platform/work_pool.h"

#include <algorithm>
#include <exception>

namespace {

// An image control that only holds the picture, for decoding away from the window.
class THeldPicture : public TImageControl {
public:
    explicit THeldPicture(QSize Size) : Shown(Size) {}
    QImage Picture() const override { return Held; }
    void SetPicture(const QImage& Picture) override { Held = Picture; }
    QSize ShownSize() const override { return Shown; }

private:
    QImage Held;
    QSize Shown;
};

bool SameTask(const std::weak_ptr<void>& Kept, const TTask& Task) {
    return !Kept.owner_before(Task.Queued) && !Task.Queued.owner_before(Kept);
}

} // namespace

TTaskPhotos::TSteps TTaskPhotos::Standard(TKioskFacematch* Facematch) {
    TSteps Steps;
    Steps.Read = [](const QString& Data) -> std::optional<TTexts> {
        const Platform::TJsonArrayMember Images = Platform::ReadJsonArrayMember(
            Data.toUtf8(), QStringLiteral("images"), Platform::MAX_JSON_TOKENS);
        if (!Images.Found || Images.Texts.size() != 2) {
            return std::nullopt;
        }
        return TTexts{Images.Texts[0], Images.Texts[1]};
    };
    Steps.Decode = [Facematch](const QString& Base64, QSize Shown, QImage& Picture) {
        THeldPicture Held(Shown);
        if (Facematch == nullptr || !Facematch->Base64ToImage(Base64, &Held)) {
            return false;
        }
        Picture = Held.Picture();
        return true;
    };
    return Steps;
}

TTaskPhotos::TTaskPhotos(Platform::TWorkPool& APool, TSteps ASteps,
                         std::function<void(const QString&, bool)> ALog)
    : Pool(APool), Steps(std::make_shared<const TSteps>(std::move(ASteps))), Log(std::move(ALog)) {}

TTaskPhotos::~TTaskPhotos() {
    *Alive = false;
    for (auto& [Task, Entry] : Entries) {
        if (Entry.GiveUp != nullptr) {
            *Entry.GiveUp = true;
        }
    }
}

void TTaskPhotos::Follow(const std::vector<const TTask*>& Tasks, QSize AShown) {
    Shown = AShown;
    Next.clear();
    for (const TTask* Task : Tasks) {
        if (Next.size() >= static_cast<size_t>(DECODED_TASKS)) {
            break;
        }
        if (Task == nullptr || std::find(Next.begin(), Next.end(), Task) != Next.end()) {
            continue;
        }
        Next.push_back(Task);
        auto It = Entries.find(Task);
        if (It != Entries.end() && !SameTask(It->second.Queued, *Task)) {
            // Another task at the address of one that left unannounced.
            if (It->second.GiveUp != nullptr) {
                *It->second.GiveUp = true;
            }
            Entries.erase(It);
            It = Entries.end();
        }
        if (It == Entries.end()) {
            TEntry Entry;
            Entry.Queued = Task->Queued;
            Entry.Data = Task->Value;
            Entries.emplace(Task, std::move(Entry));
        }
    }
    for (auto& [Task, Entry] : Entries) {
        // Photos of a task that is not coming on display are dropped; so are photos decoded for
        // another screen, but those on display stay (the window shows them already).
        if (Entry.Photos &&
            (!Followed(Task) || (Entry.DecodedAt != Shown && Task != Next.front()))) {
            Entry.Photos.reset();
        }
    }
    Pump();
}

void TTaskPhotos::Forget(const TTask* Task) {
    const auto It = Entries.find(Task);
    if (It != Entries.end()) {
        if (It->second.GiveUp != nullptr) {
            *It->second.GiveUp = true;
        }
        LetGo(std::move(It->second.Texts));
        Entries.erase(It);
    }
    Next.erase(std::remove(Next.begin(), Next.end(), Task), Next.end());
}

void TTaskPhotos::LetGo(QString Text) {
    if (Text.isEmpty()) {
        return;
    }
    Pool.Run([Text = std::move(Text)]() mutable { Text = QString(); });
}

void TTaskPhotos::LetGo(std::shared_ptr<const TTexts> Texts) {
    if (Texts == nullptr) {
        return;
    }
    Pool.Run([Texts = std::move(Texts)]() mutable { Texts.reset(); });
}

const TTaskPhotos::TEntry* TTaskPhotos::Find(const TTask* Task) const {
    const auto It = Task != nullptr ? Entries.find(Task) : Entries.end();
    if (It == Entries.end() || !SameTask(It->second.Queued, *Task)) {
        return nullptr;
    }
    return &It->second;
}

TTaskPhotos::TState TTaskPhotos::State(const TTask* Task) const {
    const TEntry* Entry = Find(Task);
    if (Entry == nullptr) {
        return TState::Unknown;
    }
    if (Entry->Read && Entry->Texts == nullptr) {
        return TState::NoPhotos;
    }
    if (Entry->Photos) {
        return TState::Ready;
    }
    return Followed(Task) ? TState::Preparing : TState::Unknown;
}

const TTaskPhotos::TPhotos* TTaskPhotos::Photos(const TTask* Task) const {
    const TEntry* Entry = Find(Task);
    return Entry != nullptr && Entry->Photos ? &*Entry->Photos : nullptr;
}

size_t TTaskPhotos::TasksDecoded() const {
    return static_cast<size_t>(std::count_if(Entries.begin(), Entries.end(),
                                             [](const auto& Kept) { return Kept.second.Photos; }));
}

bool TTaskPhotos::Followed(const TTask* Task) const {
    return std::find(Next.begin(), Next.end(), Task) != Next.end();
}

void TTaskPhotos::Pump() {
    while (UnderWay < PREPARATIONS) {
        const auto Waiting = std::find_if(Next.begin(), Next.end(), [this](const TTask* Task) {
            const TEntry& Entry = Entries.at(Task);
            return Entry.Job == 0 && (!Entry.Read || (Entry.Texts != nullptr && !Entry.Photos));
        });
        if (Waiting == Next.end()) {
            return;
        }
        Start(*Waiting, Entries.at(*Waiting));
    }
}

void TTaskPhotos::Start(const TTask* Task, TEntry& Entry) {
    const quint64 Job = ++Serial;
    Entry.Job = Job;
    Entry.GiveUp = std::make_shared<std::atomic<bool>>(false);
    ++UnderWay;
    // The data goes to be read once; after that, the texts read from it.
    Pool.Run([Steps = Steps, Data = Entry.Read ? QString() : Entry.Data, Texts = Entry.Texts,
              Size = Shown,
              GiveUp = Entry.GiveUp] { return Prepare(*Steps, Data, Texts, Size, *GiveUp); },
             [this, Alive = Alive, Task, Job](TDone Done) {
                 if (*Alive) {
                     Finish(Task, Job, Done);
                 }
             });
}

TTaskPhotos::TDone TTaskPhotos::Prepare(const TSteps& Steps, const QString& Data,
                                        std::shared_ptr<const TTexts> Texts, QSize Shown,
                                        const std::atomic<bool>& GiveUp) {
    TDone Done;
    Done.Shown = Shown;
    if (Texts == nullptr) {
        Done.ReadNow = true;
        try {
            if (std::optional<TTexts> Read = Steps.Read(Data)) {
                Texts = std::make_shared<const TTexts>(std::move(*Read));
            }
        } catch (const std::exception& E) {
            Done.Error = QString::fromUtf8(E.what());
        } catch (...) {
            Done.Error = QStringLiteral("Неизвестная ошибка");
        }
    }
    Done.Texts = Texts;
    if (Texts == nullptr || GiveUp) {
        return Done;
    }
    for (int I = 0; I < 2 && !GiveUp; ++I) {
        try {
            QImage Picture;
            Done.Photos.Decoded[I] = Steps.Decode(QString::fromUtf8((*Texts)[I]), Shown, Picture);
            if (Done.Photos.Decoded[I]) {
                Done.Photos.Pictures[I] = Picture;
            }
        } catch (...) {
            Done.Photos.Decoded[I] = false;
        }
    }
    Done.Decoded = !GiveUp;
    return Done;
}

void TTaskPhotos::Finish(const TTask* Task, quint64 Job, TDone& Done) {
    --UnderWay;
    const auto It = Entries.find(Task);
    if (It == Entries.end() || It->second.Job != Job) {
        // Prepared for a task that has left the queue: dropped.
        LetGo(std::move(Done.Texts));
        Pump();
        return;
    }
    TEntry& Entry = It->second;
    Entry.Job = 0;
    Entry.GiveUp.reset();
    if (Done.ReadNow) {
        Entry.Read = true;
        Entry.Data = QString();
        Entry.Texts = Done.Texts;
        if (!Done.Error.isEmpty() && Log) {
            Log(QStringLiteral("Ошибка парсинга JSON - ") + Done.Error, true);
        }
    }
    if (Done.Decoded && Followed(Task) && Done.Shown == Shown) {
        Entry.Photos = std::move(Done.Photos);
        Entry.DecodedAt = Done.Shown;
    }
    const TState Now = State(Task);
    Pump();
    if (Prepared && (Now == TState::Ready || Now == TState::NoPhotos) && Followed(Task)) {
        Prepared(Task);
    }
}

#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class TKioskFacematch;
class TTask;

namespace Platform {
class TWorkPool;
}

// The photos of the tasks about to come on display, made ready away from the window's thread:
// a task's data (its JSON text) is read once, in one pass, and its two Base64 texts are kept
// while the task is queued; its photos are decoded once, at the size they are shown, and kept
// while the task is one of the first few to be shown. The window takes only finished pictures.
//
// What is kept is bounded: decoded photos for DECODED_TASKS tasks at most (the one on display and
// the next ones, so that the next comes on display at once), the Base64 texts once for each task
// that was among them and is still queued, and nothing of a task that left the queue (Forget): a
// preparation still under way for it ends unseen.
//
// THREADS: made, called and destroyed on the window's thread, which is the thread of the pool it
// is given (Platform::TWorkPool, whose rules these are: the window owns both, makes the pool
// with STOP_WAIT_MS and stops it first). Read and Decode run on the pool's threads; Prepared and
// Log are called on the window's thread.
class TTaskPhotos {
public:
    // Tasks whose decoded photos are kept: the one on display and the next two.
    static constexpr int DECODED_TASKS = 3;
    // Preparations under way at once (at most the pool's threads).
    static constexpr int PREPARATIONS = 2;
    // How long the pool's stop waits for the preparations under way: a preparation decodes two
    // photos at most at the frame's size (each picture held to Base64ToImage's pixel cap), well
    // under a second each.
    static constexpr int STOP_WAIT_MS = 10000;

    // Both photos of a task as the window shows them; a photo that could not be decoded is null.
    struct TPhotos {
        QImage Pictures[2];
        bool Decoded[2] = {false, false};
    };
    // The two Base64 texts of a task's data (camera photo, passport photo), in UTF-8.
    using TTexts = std::array<QByteArray, 2>;

    // The two steps, run on the pool's threads. Read: the two texts of a task's data, none when
    // the data is not a JSON object whose "images" is an array of exactly two; an exception is
    // logged as the window logs a failed display. Decode: one photo at most Shown large (the
    // face-match client's Base64ToImage, which logs its own failures); false leaves it null.
    struct TSteps {
        std::function<std::optional<TTexts>(const QString& Data)> Read;
        std::function<bool(const QString& Base64, QSize Shown, QImage& Picture)> Decode;
    };
    // The steps the window uses: the one-pass reader and Facematch's Base64ToImage.
    static TSteps Standard(TKioskFacematch* Facematch);

    enum class TState {
        Unknown,   // not (or no longer) among the tasks being prepared
        Preparing, // being read or decoded
        NoPhotos,  // its data does not hold two photos
        Ready,     // both photos decoded (each or both may be null: not decodable)
    };

    TTaskPhotos(Platform::TWorkPool& Pool, TSteps Steps,
                std::function<void(const QString& Message, bool IsTech)> Log);
    ~TTaskPhotos();
    TTaskPhotos(const TTaskPhotos&) = delete;
    TTaskPhotos& operator=(const TTaskPhotos&) = delete;

    // The tasks that come on display next, in that order (the one on display first; at most
    // DECODED_TASKS are looked at), and the size their photos are shown at most. Their data is
    // read and their photos decoded, the first first; decoded photos of every other task are
    // dropped.
    void Follow(const std::vector<const TTask*>& Next, QSize Shown);
    // The task leaves the queue: nothing of it is kept, nothing prepared for it is handed over.
    void Forget(const TTask* Task);
    // Lets go of a text on a thread of the pool: freeing tens of megabytes (a task's data, its
    // Base64 texts) takes the freeing thread milliseconds, which the window's thread must not
    // spend.
    void LetGo(QString Text);

    TState State(const TTask* Task) const;
    // The decoded photos of a Ready task; null otherwise.
    const TPhotos* Photos(const TTask* Task) const;

    // A task of those followed has become Ready or NoPhotos.
    std::function<void(const TTask* Task)> Prepared;

    // What is kept, for tests and diagnostics: tasks with anything kept (their texts, photos or
    // a preparation under way), and tasks whose decoded photos are kept.
    size_t TasksKept() const { return Entries.size(); }
    size_t TasksDecoded() const;
    // No preparation is under way: every task followed has what it can have.
    bool Idle() const { return UnderWay == 0; }

private:
    // What is kept of one task.
    struct TEntry {
        // The task it was made for: while this is held no other task can take its address.
        std::weak_ptr<void> Queued;
        // The task's data, until it is read (shares the task's text).
        QString Data;
        bool Read = false;
        // Once read: the two texts; null when the data holds no two photos.
        std::shared_ptr<const TTexts> Texts;
        std::optional<TPhotos> Photos;
        QSize DecodedAt;
        // The preparation under way for it (0: none), and its flag to give up.
        quint64 Job = 0;
        std::shared_ptr<std::atomic<bool>> GiveUp;
    };
    // What one preparation made.
    struct TDone {
        bool ReadNow = false;
        std::shared_ptr<const TTexts> Texts;
        QString Error;
        bool Decoded = false;
        TPhotos Photos;
        QSize Shown;
    };

    // Starts preparations for the followed tasks while fewer than PREPARATIONS are under way.
    void Pump();
    void Start(const TTask* Task, TEntry& Entry);
    void Finish(const TTask* Task, quint64 Job, TDone& Done);
    bool Followed(const TTask* Task) const;
    // The entry made for this very task; null when there is none.
    const TEntry* Find(const TTask* Task) const;
    void LetGo(std::shared_ptr<const TTexts> Texts);
    static TDone Prepare(const TSteps& Steps, const QString& Data,
                         std::shared_ptr<const TTexts> Texts, QSize Shown,
                         const std::atomic<bool>& GiveUp);

    Platform::TWorkPool& Pool;
    std::shared_ptr<const TSteps> Steps;
    std::function<void(const QString&, bool)> Log;
    std::unordered_map<const TTask*, TEntry> Entries;
    std::vector<const TTask*> Next;
    QSize Shown;
    int UnderWay = 0;
    quint64 Serial = 0;
    // Cleared by the destructor: a preparation that ends later finds no one to hand over to.
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

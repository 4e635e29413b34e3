// The preparation of the tasks' photos away from the window, without a window: each task's data
// read once and its photos decoded once, on the pool's threads; what its data holds; nothing kept
// or handed over for a task that left; a bounded number of tasks decoded.

#include "console_test_support.h"

#include "console/task_photos.h"
#include "platform/json_utils.h"
#include "platform/work_pool.h"

#include <QBuffer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

const QSize SHOWN(300, 400);

// A real PNG, as Base64, of a small picture.
QByteArray SmallPng() {
    QImage Image(4, 4, QImage::Format_RGB32);
    Image.fill(Qt::green);
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "PNG");
    return Bytes;
}

quint32 Crc32(const QByteArray& Bytes) {
    quint32 Crc = 0xFFFFFFFFu;
    for (const char C : Bytes) {
        Crc ^= static_cast<quint8>(C);
        for (int K = 0; K < 8; ++K)
            Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
    return ~Crc;
}

void Put32(QByteArray& Bytes, int At, quint32 Value) {
    for (int I = 0; I < 4; ++I)
        Bytes[At + I] = static_cast<char>((Value >> (8 * (3 - I))) & 0xFF);
}

// A PNG whose header promises 20000 x 20000 pixels.
QString PngPromisingTooMuch() {
    QByteArray Bytes = SmallPng();
    Put32(Bytes, 16, 20000);
    Put32(Bytes, 20, 20000);
    Put32(Bytes, 29, Crc32(Bytes.mid(12, 17)));
    return QString::fromLatin1(Bytes.toBase64());
}

// A PNG with a text chunk whose length claims 1.5 GiB that it does not hold.
QString PngWithAChunkClaimingTooMuch() {
    const QByteArray Png = SmallPng();
    QByteArray Chunk(4, '\0');
    Put32(Chunk, 0, 0x5f000025u);
    Chunk += "tEXt" + QByteArray(5, 'x') + QByteArray(4, '\0');
    return QString::fromLatin1((Png.left(Png.size() - 12) + Chunk + Png.right(12)).toBase64());
}

QString Images(const QStringList& Texts) {
    QString Data = QStringLiteral("{\"images\":[");
    for (int I = 0; I < Texts.size(); ++I)
        Data += (I > 0 ? QStringLiteral(",\"") : QStringLiteral("\"")) + Texts[I] +
                QStringLiteral("\"");
    return Data + QStringLiteral("]}");
}

// Lets every step through while open; once closed, holds them until released.
class TGate {
public:
    void Close() {
        std::lock_guard Lock(Mutex);
        Open = false;
    }
    void Pass() {
        std::unique_lock Lock(Mutex);
        ++Waiting;
        Changed.notify_all();
        Changed.wait(Lock, [this] { return Open; });
    }
    void Release() {
        std::lock_guard Lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
    int Arrived() {
        std::lock_guard Lock(Mutex);
        return Waiting;
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = true;
    int Waiting = 0;
};

class TaskPhotosTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        Log = std::make_unique<TLogManager>();
        Facematch = std::make_unique<TKioskFacematch>(Log.get(), nullptr);
    }
    void TearDown() override {
        Photos.reset();
        Pool.reset();
        Facematch.reset();
        Log.reset();
        ConsoleTest::TearDown();
    }

    // The preparation with the window's own steps, counted, and held at the gate before each
    // decoding.
    TTaskPhotos& Make() {
        const TTaskPhotos::TSteps Real = TTaskPhotos::Standard(Facematch.get());
        TTaskPhotos::TSteps Counted;
        Counted.Read = [this, Read = Real.Read](const QString& Data) {
            Note();
            ++Reads;
            return Read(Data);
        };
        Counted.Decode = [this, Decode = Real.Decode](const QString& Base64, QSize Shown,
                                                      QImage& Picture) {
            Note();
            const int Now = ++DecodingNow;
            int Most = MostDecodingAtOnce.load();
            while (Now > Most && !MostDecodingAtOnce.compare_exchange_weak(Most, Now)) {
            }
            Gate.Pass();
            ++Decodes;
            const bool Decoded = Decode(Base64, Shown, Picture);
            --DecodingNow;
            return Decoded;
        };
        Pool = std::make_unique<Platform::TWorkPool>(
            TTaskPhotos::PREPARATIONS, std::chrono::milliseconds(TTaskPhotos::STOP_WAIT_MS));
        Photos = std::make_unique<TTaskPhotos>(
            *Pool, Counted,
            [this](const QString& Message, bool IsTech) { Log->WriteToLog(Message, IsTech); });
        Photos->Prepared = [this](const TTask* Task) { Prepared.push_back(Task); };
        return *Photos;
    }
    // Every preparation under way has ended and been taken.
    bool Settled() {
        return WaitFor([&] { return Photos->Idle() && Pool->Pending() == 0; }, 20000);
    }
    void Note() {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            OnTheWindowsThread = true;
        }
    }
    QStringList Lines() const {
        QStringList Messages;
        for (const QString& Line : Log->LinesInMemory())
            Messages.append(Line.mid(20));
        return Messages;
    }

    std::unique_ptr<TLogManager> Log;
    std::unique_ptr<TKioskFacematch> Facematch;
    std::unique_ptr<Platform::TWorkPool> Pool;
    std::unique_ptr<TTaskPhotos> Photos;
    std::vector<const TTask*> Prepared;
    std::atomic<int> Reads{0};
    std::atomic<int> Decodes{0};
    std::atomic<int> DecodingNow{0};
    std::atomic<int> MostDecodingAtOnce{0};
    std::atomic<bool> OnTheWindowsThread{false};
    TGate Gate;
};

TEST_F(TaskPhotosTest, ATaskIsReadOnceAndDecodedOnceAwayFromTheWindowsThread) {
    auto A = MakeTask(QStringLiteral("A"), true, TwoPhotos(30, 40, 20, 50));
    auto B = MakeTask(QStringLiteral("B"));
    auto C = MakeTask(QStringLiteral("C"));
    auto D = MakeTask(QStringLiteral("D"));
    TTaskPhotos& P = Make();
    P.Follow({A.get()}, SHOWN);
    EXPECT_EQ(P.State(A.get()), TTaskPhotos::TState::Preparing);
    EXPECT_EQ(P.Photos(A.get()), nullptr);
    ASSERT_TRUE(Settled());
    ASSERT_EQ(P.State(A.get()), TTaskPhotos::TState::Ready);
    const TTaskPhotos::TPhotos* Ready = P.Photos(A.get());
    ASSERT_NE(Ready, nullptr);
    EXPECT_TRUE(Ready->Decoded[0] && Ready->Decoded[1]);
    EXPECT_EQ(Ready->Pictures[0].size(), QSize(30, 40));
    EXPECT_EQ(Ready->Pictures[1].size(), QSize(20, 50));
    EXPECT_GT(QColor(Ready->Pictures[0].pixel(15, 20)).red(), 200);
    EXPECT_GT(QColor(Ready->Pictures[1].pixel(10, 25)).blue(), 200);
    EXPECT_EQ(Prepared, std::vector<const TTask*>{A.get()});
    EXPECT_EQ(Reads, 1);
    EXPECT_EQ(Decodes, 2);

    // On display again, behind another task, in front again: nothing is read or decoded again.
    P.Follow({A.get()}, SHOWN);
    P.Follow({B.get(), A.get()}, SHOWN);
    ASSERT_TRUE(Settled());
    P.Follow({A.get()}, SHOWN);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Reads, 2); // B's
    EXPECT_EQ(Decodes, 4);
    EXPECT_EQ(P.State(A.get()), TTaskPhotos::TState::Ready);

    // Past the first few, its photos go and its texts stay: it comes back decoded, not read.
    // (B, past them since the last step, is decoded again too; C and D are new.)
    P.Follow({B.get(), C.get(), D.get()}, SHOWN);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(P.Photos(A.get()), nullptr);
    EXPECT_EQ(Reads, 4);
    EXPECT_EQ(Decodes, 10);
    P.Follow({A.get()}, SHOWN);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Reads, 4);
    EXPECT_EQ(Decodes, 12);
    EXPECT_NE(P.Photos(A.get()), nullptr);
    EXPECT_FALSE(OnTheWindowsThread.load());
}

// What a task's data holds, as the window shows it: two photos (each decoded or not, with the
// decoder's own line), or no photos at all and no line.
TEST_F(TaskPhotosTest, WhatTheDataHolds) {
    const QString Jpeg = JpegBase64(Qt::red, 8, 8);
    const QString LoadFailed = QStringLiteral("Ошибка загрузки изображения из потока - ");
    const QString DecodeFailed = QStringLiteral("Ошибка преобразования изображения из Base64 - ");
    QString OverBudget = QStringLiteral("{\"images\":[\"%1\",\"%1\"],\"more\":[0").arg(Jpeg);
    for (size_t I = 0; I < Platform::MAX_JSON_TOKENS; ++I)
        OverBudget += QStringLiteral(",0");
    OverBudget += QStringLiteral("]}");
    const struct {
        const char* Name;
        QString Data;
        TTaskPhotos::TState State;
        bool Decoded[2];
        QString Line; // the start of the one line logged; empty: none
    } Cases[] = {
        {"two photos", Images({Jpeg, Jpeg}), TTaskPhotos::TState::Ready, {true, true}, {}},
        {"one photo", Images({Jpeg}), TTaskPhotos::TState::NoPhotos, {}, {}},
        {"three photos", Images({Jpeg, Jpeg, Jpeg}), TTaskPhotos::TState::NoPhotos, {}, {}},
        {"images not an array",
         QStringLiteral("{\"images\":\"%1\"}").arg(Jpeg),
         TTaskPhotos::TState::NoPhotos,
         {},
         {}},
        {"no images", QStringLiteral("{\"name\":\"x\"}"), TTaskPhotos::TState::NoPhotos, {}, {}},
        {"not JSON", QStringLiteral("<html>"), TTaskPhotos::TState::NoPhotos, {}, {}},
        {"a JSON array",
         QStringLiteral("[\"%1\",\"%1\"]").arg(Jpeg),
         TTaskPhotos::TState::NoPhotos,
         {},
         {}},
        {"over the JSON token budget", OverBudget, TTaskPhotos::TState::NoPhotos, {}, {}},
        {"broken Base64",
         Images({Jpeg, QStringLiteral("это не Base64!")}),
         TTaskPhotos::TState::Ready,
         {true, false},
         DecodeFailed},
        {"a PNG promising 20000 x 20000 pixels",
         Images({PngPromisingTooMuch(), Jpeg}),
         TTaskPhotos::TState::Ready,
         {false, true},
         LoadFailed},
        {"a PNG with a chunk claiming 1.5 GiB",
         Images({Jpeg, PngWithAChunkClaimingTooMuch()}),
         TTaskPhotos::TState::Ready,
         {true, false},
         LoadFailed},
    };
    TTaskPhotos& P = Make();
    int Number = 0;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const qsizetype LinesBefore = Lines().size();
        Prepared.clear();
        auto Task = MakeTask(QString::number(++Number), true, Case.Data);
        P.Follow({Task.get()}, SHOWN);
        ASSERT_TRUE(Settled());
        EXPECT_EQ(P.State(Task.get()), Case.State);
        EXPECT_EQ(Prepared, std::vector<const TTask*>{Task.get()});
        const TTaskPhotos::TPhotos* Ready = P.Photos(Task.get());
        ASSERT_EQ(Ready != nullptr, Case.State == TTaskPhotos::TState::Ready);
        if (Ready != nullptr) {
            for (int I = 0; I < 2; ++I) {
                EXPECT_EQ(Ready->Decoded[I], Case.Decoded[I]) << I;
                EXPECT_EQ(Ready->Pictures[I].isNull(), !Case.Decoded[I]) << I;
            }
        }
        const QStringList New = Lines().mid(LinesBefore);
        if (Case.Line.isEmpty()) {
            EXPECT_TRUE(New.isEmpty()) << New.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(New.size(), 1) << New.join(u'\n').toStdString();
            EXPECT_TRUE(New[0].startsWith(Case.Line)) << New[0].toStdString();
            EXPECT_EQ(Sink.Level(Case.Line), QStringLiteral("T"));
        }
        P.Forget(Task.get());
        EXPECT_EQ(P.TasksKept(), 0u);
    }
}

// A task that leaves the queue while its photos are being decoded: they are dropped, nothing of
// it is kept, its second photo is not decoded, and the preparation says nothing of it.
TEST_F(TaskPhotosTest, WhatIsPreparedForATaskThatLeftIsDropped) {
    auto A = MakeTask(QStringLiteral("A"));
    TTaskPhotos& P = Make();
    Gate.Close();
    P.Follow({A.get()}, SHOWN);
    ASSERT_TRUE(WaitFor([&] { return Gate.Arrived() == 1; }));
    P.Forget(A.get());
    P.Follow({}, SHOWN);
    Gate.Release();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(Prepared.empty());
    EXPECT_EQ(P.State(A.get()), TTaskPhotos::TState::Unknown);
    EXPECT_EQ(P.Photos(A.get()), nullptr);
    EXPECT_EQ(P.TasksKept(), 0u);
    EXPECT_EQ(Decodes, 1);
}

// Decoded photos for the first few tasks only, texts only for the tasks that were among them,
// and no more preparations at once than the pool has threads.
TEST_F(TaskPhotosTest, OnlyTheFirstFewTasksAreDecoded) {
    std::vector<std::unique_ptr<TTask>> Queue;
    for (int I = 0; I < 5; ++I)
        Queue.push_back(MakeTask(QString::number(I)));
    const auto Head = [&](size_t From) {
        std::vector<const TTask*> Tasks;
        for (size_t I = From; I < Queue.size(); ++I)
            Tasks.push_back(Queue[I].get());
        return Tasks;
    };
    TTaskPhotos& P = Make();
    P.Follow(Head(0), SHOWN);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(P.TasksDecoded(), static_cast<size_t>(TTaskPhotos::DECODED_TASKS));
    EXPECT_EQ(P.TasksKept(), static_cast<size_t>(TTaskPhotos::DECODED_TASKS));
    EXPECT_EQ(P.State(Queue[3].get()), TTaskPhotos::TState::Unknown);
    EXPECT_EQ(Reads, TTaskPhotos::DECODED_TASKS);
    EXPECT_EQ(Decodes, 2 * TTaskPhotos::DECODED_TASKS);
    EXPECT_LE(MostDecodingAtOnce.load(), TTaskPhotos::PREPARATIONS);
    // The one on display is decided: the next ones are ready, and one more is prepared.
    P.Forget(Queue[0].get());
    P.Follow(Head(1), SHOWN);
    EXPECT_EQ(P.State(Queue[1].get()), TTaskPhotos::TState::Ready);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(P.TasksDecoded(), static_cast<size_t>(TTaskPhotos::DECODED_TASKS));
    EXPECT_EQ(P.TasksKept(), static_cast<size_t>(TTaskPhotos::DECODED_TASKS));
    EXPECT_EQ(Reads, TTaskPhotos::DECODED_TASKS + 1);
    EXPECT_EQ(P.State(Queue[3].get()), TTaskPhotos::TState::Ready);
    EXPECT_EQ(P.State(Queue[4].get()), TTaskPhotos::TState::Unknown);
}

} // namespace

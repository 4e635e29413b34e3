// A kiosk's 5792x5792 JPEG photo (the largest under the 128 MiB pixel cap), decoded through the
// face-match client as the photos' preparation does it (on a thread of the window's pool), and
// a task's data read.
//
//   BM_FullDecode        the photo decoded at its own size: the reference (what a preparation
//                        that ignores the frame's size would do).
//   BM_FrameDecode/H     the same photo decoded at most at the size of a photo frame on a screen
//                        H pixels high (the frame is 0.7 H high, 0.75 as wide as high).
//   BM_CheapDecode/H     a 2 MP photo at the frame's size on a screen H pixels high.
//   BM_ReadDataTree/MIB  a task's data of MIB MiB (two Base64 texts) read as a tree: counted,
//                        parsed into a document, both texts copied out (ParseJsonBounded,
//                        FindJsonMember, JsonTextValue).
//   BM_ReadDataOnce/MIB  the same data read in one pass that copies out only the two texts
//                        (TTaskPhotos::Standard's Read, once per task).
//
// Counters: the decoded picture's bytes. The ratios against BM_FullDecode are printed at the end.
#include "console/task_photos.h"
#include "identity/image_control.h"
#include "identity/kiosk_facematch.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/json_utils.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// A picture with detail everywhere, so that the JPEG decoder does a photo's work.
QString PhotoBase64(int Width, int Height) {
    QImage Picture(Width, Height, QImage::Format_RGB32);
    for (int Y = 0; Y < Height; ++Y) {
        auto* Line = reinterpret_cast<QRgb*>(Picture.scanLine(Y));
        for (int X = 0; X < Width; ++X)
            Line[X] = qRgb((X * 7 + Y * 3) & 255, (X ^ Y) & 255, (X * Y / 97) & 255);
    }
    QByteArray Bytes;
    QBuffer Stream(&Bytes);
    Stream.open(QIODevice::WriteOnly);
    QImageWriter Writer(&Stream, "jpeg");
    Writer.setQuality(90);
    Writer.write(Picture);
    return QString::fromLatin1(Bytes.toBase64());
}

const QString& HugePhoto() {
    static const QString Text = PhotoBase64(5792, 5792);
    return Text;
}
const QString& CheapPhoto() {
    static const QString Text = PhotoBase64(1672, 1254);
    return Text;
}

class THeld : public TImageControl {
public:
    explicit THeld(QSize Size) : Shown(Size) {}
    QImage Picture() const override { return Held; }
    void SetPicture(const QImage& Picture) override { Held = Picture; }
    QSize ShownSize() const override { return Shown; }
    QImage Held;
    QSize Shown;
};

QSize FrameOnScreen(int ScreenHeight) {
    const int FrameHeight = ScreenHeight * 7 / 10;
    return QSize(FrameHeight * 3 / 4, FrameHeight);
}

TKioskFacematch& Client() {
    static QTemporaryDir Dir;
    static bool Ready = [] {
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        return true;
    }();
    (void)Ready;
    static TLogManager Log;
    static TKioskFacematch Facematch(&Log, nullptr);
    return Facematch;
}

std::map<std::string, double> Medians;

void Decode(benchmark::State& State, const QString& Base64, QSize Shown) {
    TKioskFacematch& Facematch = Client();
    qint64 Bytes = 0;
    for (auto _ : State) {
        THeld Held(Shown);
        if (!Facematch.Base64ToImage(Base64, &Held)) {
            State.SkipWithError("not decoded");
            return;
        }
        Bytes = Held.Held.sizeInBytes();
        benchmark::DoNotOptimize(Held.Held.constBits());
    }
    State.counters["picture_MiB"] = static_cast<double>(Bytes) / (1024.0 * 1024.0);
}

void BM_FullDecode(benchmark::State& State) {
    Decode(State, HugePhoto(), QSize());
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_FrameDecode(benchmark::State& State) {
    Decode(State, HugePhoto(), FrameOnScreen(static_cast<int>(State.range(0))));
}
BENCHMARK(BM_FrameDecode)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3);

void BM_CheapDecode(benchmark::State& State) {
    Decode(State, CheapPhoto(), FrameOnScreen(static_cast<int>(State.range(0))));
}
BENCHMARK(BM_CheapDecode)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3);

// A task's data of about Mib MiB: {"images":["...","..."]} with two Base64 texts of noise.
QString TaskData(int Mib) {
    QByteArray Noise(Mib * 1024 * 1024 * 3 / 8, Qt::Uninitialized);
    quint32 Seed = 7;
    for (char& Byte : Noise) {
        Seed = Seed * 1664525u + 1013904223u;
        Byte = static_cast<char>(Seed >> 24);
    }
    const QString Base64 = QString::fromLatin1(Noise.toBase64());
    return QStringLiteral("{\"images\":[\"%1\",\"%1\"]}").arg(Base64);
}

void BM_ReadDataTree(benchmark::State& State) {
    const QString Data = TaskData(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        const auto Json = Platform::ParseJsonBounded(Data, Platform::MAX_JSON_TOKENS);
        const rapidjson::Value* Images = Platform::FindJsonMember(*Json, QStringLiteral("images"));
        const QString Texts[2] = {Platform::JsonTextValue((*Images)[0]),
                                  Platform::JsonTextValue((*Images)[1])};
        benchmark::DoNotOptimize(Texts[1].size());
    }
}
BENCHMARK(BM_ReadDataTree)
    ->Arg(19)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3);

void BM_ReadDataOnce(benchmark::State& State) {
    const QString Data = TaskData(static_cast<int>(State.range(0)));
    const TTaskPhotos::TSteps Steps = TTaskPhotos::Standard(nullptr);
    for (auto _ : State) {
        const std::optional<TTaskPhotos::TTexts> Texts = Steps.Read(Data);
        benchmark::DoNotOptimize((*Texts)[1].size());
    }
}
BENCHMARK(BM_ReadDataOnce)
    ->Arg(19)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3);

// Keeps the median of each run's real time, for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs)
            if (R.run_type == Run::RT_Aggregate && R.aggregate_name == "median")
                Medians[R.run_name.function_name +
                        (R.run_name.args.empty() ? "" : "/" + R.run_name.args)] =
                    R.GetAdjustedRealTime();
    }
};

} // namespace

int main(int Argc, char** Argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int QtArgc = 1;
    QGuiApplication App(QtArgc, Argv);
    benchmark::Initialize(&Argc, Argv);
    TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    const double Full = Medians["BM_FullDecode"];
    if (Full > 0) {
        std::printf("\nMedian time against the full decode (BM_FullDecode = 1):\n");
        for (const auto& [Name, Time] : Medians)
            std::printf("  %-26s %8.2f ms  %.4f\n", Name.c_str(), Time, Time / Full);
    }
    benchmark::Shutdown();
    return 0;
}

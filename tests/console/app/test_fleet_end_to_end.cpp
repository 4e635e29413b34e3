// A thousand kiosks in the real program under a private X server: nginx answers them all with
// fixed texts (ten of them refusing), the kiosk simulator gives one of them a task. The
// customer's name stays as it is with a fleet of three, the summary beside it counts the
// failing kiosks, and the fleet list opened by F starts with them.

#include "end_to_end_harness.h"

#include "console/fleet_summary.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTcpServer>

namespace {

const int KIOSKS = 1000;
const int FAILING = 10;

QImage Grab(const QString& File) {
    QImage Image(File);
    return Image.convertToFormat(QImage::Format_RGB32);
}

// How many pixels of Area in A and in B differ.
int Differences(const QImage& A, const QImage& B, const QRect& Area) {
    int Count = 0;
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y) {
        for (int X = Area.left(); X <= Area.right(); ++X) {
            Count += A.pixel(X, Y) != B.pixel(X, Y) ? 1 : 0;
        }
    }
    return Count;
}

// The fleet list's table as a screenshot shows it: its rows' pitch and the state column.
struct TTableCells {
    // The first row's bottom grid line; each row is Pitch pixels further.
    int FirstLine = -1;
    int Pitch = 0;
    int StateLeft = -1;
    int StateRight = -1;
    int Bottom = -1;
    // How many row grid lines show (one per row on screen).
    int Lines = 0;
    bool Found() const { return Pitch > 0 && StateLeft >= 0 && StateRight > StateLeft; }
    // The state cell of row Row (from 0), inside its grid lines.
    QRect State(int Row) const {
        const int Top = FirstLine - Pitch + 1 + Row * Pitch;
        return QRect(StateLeft + 1, Top, StateRight - StateLeft - 1, Pitch - 1);
    }
    int Rows() const { return Found() ? (Bottom - (FirstLine - Pitch)) / Pitch : 0; }
};

// Finds the table by its grid: a row grid line is a long run of one colour between white cells;
// the column lines cross the first row in that colour. The second column is the state.
TTableCells FindTable(const QImage& Shot) {
    TTableCells Table;
    const QRgb White = qRgb(255, 255, 255);
    QList<int> Lines;
    QRgb Grid = 0;
    for (int Y = 1; Y + 1 < Shot.height(); ++Y) {
        int Run = 0, Longest = 0, Middle = 0;
        for (int X = 1; X < Shot.width(); ++X) {
            Run = Shot.pixel(X, Y) == Shot.pixel(X - 1, Y) ? Run + 1 : 0;
            if (Run > Longest) {
                Longest = Run;
                Middle = X - Run / 2;
            }
        }
        const QRgb Colour = Shot.pixel(Middle, Y);
        if (Longest >= Shot.width() / 2 && Colour != White && Shot.pixel(Middle, Y - 1) == White &&
            Shot.pixel(Middle, Y + 1) == White && (Lines.isEmpty() || Colour == Grid)) {
            Grid = Colour;
            Lines.append(Y);
        }
    }
    Table.Lines = static_cast<int>(Lines.size());
    if (Lines.size() < 2) {
        return Table;
    }
    Table.FirstLine = Lines.first();
    Table.Pitch = Lines[1] - Lines[0];
    Table.Bottom = Lines.last();
    QList<int> Columns;
    for (int X = 0; X < Shot.width(); ++X) {
        bool Line = true;
        for (int Y = Table.FirstLine - Table.Pitch + 2; Y < Table.FirstLine && Line; ++Y) {
            Line = Shot.pixel(X, Y) == Grid;
        }
        if (Line) {
            Columns.append(X);
        }
    }
    if (Columns.size() >= 2) {
        Table.StateLeft = Columns[0];
        Table.StateRight = Columns[1];
    }
    return Table;
}

class FleetEndToEndTest : public EndToEndTest {
protected:
    void SetUp() override {
        // The expected summary is drawn here with the program's own control, in the same fonts.
        FontsConf = Fonts.filePath(QStringLiteral("fonts.conf"));
        QFile Conf(FontsConf);
        ASSERT_TRUE(Conf.open(QIODevice::WriteOnly));
        Conf.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                   "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                   Fonts.filePath(QStringLiteral("fontcache")).toUtf8() +
                   "</cachedir></fontconfig>\n");
        Conf.close();
        if (QCoreApplication::instance() == nullptr) {
            qputenv("FONTCONFIG_FILE", FontsConf.toUtf8());
            qputenv("QT_FONT_DPI", "96");
            static int Argc = 1;
            static char Name[] = "console_fleet_e2e";
            static char* Argv[] = {Name, nullptr};
            Widgets = std::make_unique<QApplication>(Argc, Argv);
        }
        EndToEndTest::SetUp();
        Env.insert(QStringLiteral("FONTCONFIG_FILE"), FontsConf);
        Env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("96"));
        NginxDir = Dir.filePath(QStringLiteral("nginx"));
        ASSERT_TRUE(QDir().mkpath(NginxDir));
    }

    void TearDown() override {
        if (Console) {
            Console->Stop();
        }
        StopNginx();
    }

    // nginx on a free loopback port: every kiosk at /kN answers its status check healthy and
    // has no task; the kiosks in Failing answer every status check with 503.
    void StartNginx(int Count, const QSet<int>& Failing) {
        QTcpServer Probe;
        ASSERT_TRUE(Probe.listen(QHostAddress::LocalHost, 0));
        NginxPort = Probe.serverPort();
        Probe.close();
        QByteArray Conf;
        if (geteuid() == 0) {
            // As root, nginx would hand its worker to "nobody", who cannot write this folder.
            Conf += "user root;\n";
        }
        const QByteArray Folder = NginxDir.toUtf8();
        Conf += "worker_processes 1;\ndaemon off;\nerror_log " + Folder + "/error.log;\npid " +
                Folder + "/nginx.pid;\nevents { worker_connections 4096; }\nhttp {\n" +
                "  access_log off;\n  default_type application/json;\n";
        for (const char* Temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            Conf += QByteArray("  ") + Temp + "_temp_path " + Folder + "/" + Temp + ";\n";
        }
        Conf += "  server {\n    listen 127.0.0.1:" + QByteArray::number(NginxPort) + ";\n";
        for (int I = 0; I < Count; ++I) {
            const QByteArray Path = "/k" + QByteArray::number(I);
            Conf += "    location = " + Path + "/status { return " +
                    (Failing.contains(I) ? "503 'down'" : "200 '{\"status\":\"ok\"}'") + "; }\n";
            Conf += "    location = " + Path + "/facematch/ { return 200 '{}'; }\n";
        }
        Conf += "  }\n}\n";
        QFile File(NginxDir + QStringLiteral("/nginx.conf"));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Conf);
        File.close();
        Nginx = std::make_unique<TChild>(QStringLiteral("nginx"),
                                         QStringList{QStringLiteral("-p"), NginxDir,
                                                     QStringLiteral("-c"),
                                                     NginxDir + QStringLiteral("/nginx.conf")},
                                         Env);
        ASSERT_TRUE(WaitUntil(
            [&] {
                httplib::Client Client("127.0.0.1", NginxPort);
                Client.set_connection_timeout(1);
                auto Result = Client.Get("/k0/facematch/");
                return Result && Result->status == 200;
            },
            15000))
            << Nginx->Output().toStdString();
    }

    void StopNginx() {
        if (Nginx) {
            Nginx->Stop();
            Nginx.reset();
        }
    }

    // The simulated kiosk with the task first, then the nginx kiosks at these paths (named
    // "Киоск 2" on).
    void WriteFleet(const QList<int>& Paths) {
        QFile Simulated(Dir.filePath(QStringLiteral("kiosks.xml")));
        ASSERT_TRUE(Simulated.open(QIODevice::ReadOnly));
        const QString Text = QString::fromUtf8(Simulated.readAll());
        Simulated.close();
        const QRegularExpressionMatch First =
            QRegularExpression(QStringLiteral("<kiosk>.*?</kiosk>")).match(Text);
        ASSERT_TRUE(First.hasMatch()) << Text.toStdString();
        QByteArray Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<kiosks>\r\n  " +
                         First.captured(0).toUtf8() + "\r\n";
        for (qsizetype I = 0; I < Paths.size(); ++I) {
            Xml += "  <kiosk><name>Киоск " + QByteArray::number(I + 2) +
                   "</name><url>http://127.0.0.1:" + QByteArray::number(NginxPort) + "/k" +
                   QByteArray::number(Paths[I]) + "</url></kiosk>\r\n";
        }
        Xml += "</kiosks>\r\n";
        WriteFile(QStringLiteral("kiosks.xml.fleet"), Xml);
        QFile::remove(Dir.filePath(QStringLiteral("kiosks.xml")));
        ASSERT_TRUE(QFile::rename(Dir.filePath(QStringLiteral("kiosks.xml.fleet")),
                                  Dir.filePath(QStringLiteral("kiosks.xml"))));
    }

    // The program's window alone, as a picture.
    QImage WindowShot(const QString& Name) {
        const QString File = ARTEFACTS + QLatin1Char('/') + Name;
        QFile::remove(File);
        RunTool(QStringLiteral("import"), {QStringLiteral("-window"), WindowId(), File}, Env);
        return Grab(File);
    }

    // The summary as the program draws it for these counts, on the band's background, in a
    // window of Height pixels: the same control, size and font size as the window's layout gives
    // it (circle size 4 % of the window's height, the summary one and a half circles high).
    QImage ExpectedSummary(const TFleetSummary::TCounts& Counts, int Height, QRgb Background,
                           int Width) {
        const double Size = 0.04 * Height;
        const double SummaryHeight = std::min(1.5 * Size, 0.1 * Height);
        TFleetSummary Summary;
        Summary.SetFontSize(static_cast<float>(0.75 * SummaryHeight));
        Summary.SetBounds(QRectF(0, 0, Width, SummaryHeight));
        Summary.SetCounts(Counts);
        QImage Image(Summary.size(), QImage::Format_RGB32);
        Image.fill(Background);
        QPainter Painter(&Image);
        Summary.render(&Painter, QPoint(), QRegion(), QWidget::DrawChildren);
        Painter.end();
        // Up to its last drawn column and a pixel more: the window has the name further right.
        int Right = 0;
        for (int Y = 0; Y < Image.height(); ++Y) {
            for (int X = 0; X < Image.width(); ++X) {
                if (Image.pixel(X, Y) != Background) {
                    Right = std::max(Right, X);
                }
            }
        }
        return Image.copy(0, 0, std::min(Image.width(), Right + 2), Image.height());
    }

    // Whether Expected stands in Shot with its top left corner at Corner, give or take a pixel
    // either way (the window places the summary at fractional coordinates).
    static bool Shows(const QImage& Shot, const QImage& Expected, QPoint Corner) {
        for (int Dy = -1; Dy <= 1; ++Dy) {
            for (int Dx = -1; Dx <= 1; ++Dx) {
                const QPoint At = Corner + QPoint(Dx, Dy);
                if (At.x() < 0 || At.y() < 0 || At.x() + Expected.width() > Shot.width() ||
                    At.y() + Expected.height() > Shot.height()) {
                    continue;
                }
                if (Differences(Shot.copy(QRect(At, Expected.size())), Expected, Expected.rect()) ==
                    0) {
                    return true;
                }
            }
        }
        return false;
    }

    // Runs the program over the simulated kiosk and these nginx kiosks until the task shows.
    void RunFleet(const QList<int>& Paths) {
        WriteFleet(Paths);
        StartConsole();
        QString Kiosk, Id;
        WaitForShownTask(Kiosk, Id);
        ASSERT_EQ(Kiosk, QStringLiteral("Киоск 1"));
        ASSERT_EQ(Id, QStringLiteral("k1-0001"));
    }

    // Keys (X key names) on the keyboard, into the program's window.
    void TypeKeys(const QStringList& Keys) {
        RunTool(QStringLiteral("xdotool"),
                QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), WindowId(),
                            QStringLiteral("key")} +
                    Keys,
                Env);
    }

    // F on the keyboard into the window: the fleet list.
    QImage OpenList(const QString& Name) {
        TypeKeys({QStringLiteral("f")});
        QImage Shot;
        WaitUntil(
            [&] {
                Shot = WindowShot(Name);
                return FindTable(Shot).Found();
            },
            10000);
        return Shot;
    }

    // The fonts' folder outlives the application that reads it.
    QTemporaryDir Fonts;
    QString FontsConf;
    std::unique_ptr<QApplication> Widgets;
    QString NginxDir;
    int NginxPort = 0;
    std::unique_ptr<TChild> Nginx;
};

TEST_F(FleetEndToEndTest, AThousandKiosksLeaveTheNameAloneAndPutTheFailingFirst) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"), "[kiosks]\r\npoll_pause_ms=1000\r\n");
    // The failing kiosks are the last ten of the file: in the file's order they would come last.
    QList<int> Paths;
    QSet<int> Failing;
    for (int I = 0; I < KIOSKS - 1; ++I) {
        Paths.append(I);
        if (I >= KIOSKS - 1 - FAILING) {
            Failing.insert(I);
        }
    }
    ASSERT_NO_FATAL_FAILURE(StartNginx(KIOSKS - 1, Failing));
    ASSERT_NO_FATAL_FAILURE(StartKiosks(1, QStringLiteral("interval=600000,matched=yes")));

    // Three kiosks (the task's, a healthy one, a failing one): the circles' row fits left of the
    // name.
    ASSERT_NO_FATAL_FAILURE(RunFleet({0, KIOSKS - 2}));
    QThread::msleep(1500); // the photos and the circles painted
    const QImage Three = WindowShot(QStringLiteral("fleet_3.png"));
    ASSERT_FALSE(Three.isNull());
    // Its list: the state cells of a failure, a task and a healthy kiosk, each found by typing
    // the kiosk's number into the filter (whatever order the list has).
    const QImage ThreeList = OpenList(QStringLiteral("fleet_3_list.png"));
    const TTableCells ThreeTable = FindTable(ThreeList);
    ASSERT_TRUE(ThreeTable.Found()) << "no list in artifacts/fleet_3_list.png";
    ASSERT_GE(ThreeTable.Rows(), 3);
    const auto StateOf = [&](const QString& Number) {
        TypeKeys({QStringLiteral("BackSpace"), Number});
        // The filter leaves one row (bounded wait).
        QImage Shot;
        EXPECT_TRUE(WaitUntil(
            [&] {
                Shot =
                    WindowShot(QStringLiteral("fleet_3_list_") + Number + QStringLiteral(".png"));
                return FindTable(Shot).Lines == 1;
            },
            10000))
            << Number.toStdString();
        return Shot.copy(ThreeTable.State(0));
    };
    const QImage FailureCell = StateOf(QStringLiteral("3"));
    const QImage TaskCell = StateOf(QStringLiteral("1"));
    const QImage HealthyCell = StateOf(QStringLiteral("2"));
    ASSERT_FALSE(FailureCell == TaskCell) << "see artifacts/fleet_3_list_*.png";
    ASSERT_FALSE(FailureCell == HealthyCell) << "see artifacts/fleet_3_list_*.png";
    ASSERT_FALSE(TaskCell == HealthyCell) << "see artifacts/fleet_3_list_*.png";
    Console->Stop();

    // A thousand: the same task from the same simulated kiosk, restarted.
    Simulator->Stop();
    ASSERT_NO_FATAL_FAILURE(StartKiosks(1, QStringLiteral("interval=600000,matched=yes")));
    ASSERT_NO_FATAL_FAILURE(RunFleet(Paths));

    // The summary reads 10 failing, 1 with a task, 989 healthy once every kiosk answered
    // (bounded wait): the window's pixels are those of the same control drawn here with these
    // counts.
    const int Width = Three.width();
    const int Height = Three.height();
    const int Band = qRound(0.1 * Height);
    const double Size = 0.04 * Height;
    const int SummaryHeight = qRound(std::min(1.5 * Size, 0.1 * Height));
    const QRgb Background = Three.pixel(Width - 2, 2);
    TFleetSummary::TCounts Expected{};
    Expected[FleetStates::Rank(TKioskState::Failure)] = FAILING;
    Expected[FleetStates::Rank(TKioskState::TaskReceived)] = 1;
    Expected[FleetStates::Rank(TKioskState::Healthy)] = KIOSKS - 1 - FAILING;
    const int SummaryWidth = Width / 3;
    const QImage ExpectedImage = ExpectedSummary(Expected, Height, Background, SummaryWidth);
    ExpectedImage.save(ARTEFACTS + QStringLiteral("/fleet_summary_expected.png"));
    const QPoint Corner(qRound(0.5 * Size), Band - SummaryHeight);
    QImage Thousand;
    EXPECT_TRUE(WaitUntil(
        [&] {
            Thousand = WindowShot(QStringLiteral("fleet_1000.png"));
            return Thousand.size() == Three.size() && Shows(Thousand, ExpectedImage, Corner);
        },
        30000))
        << "see artifacts/fleet_1000.png and artifacts/fleet_summary_expected.png";
    ASSERT_EQ(Thousand.size(), Three.size());
    // The comparison tells counts apart: one failing kiosk more or less is not this picture.
    for (int Delta : {-1, 1}) {
        TFleetSummary::TCounts Other = Expected;
        Other[FleetStates::Rank(TKioskState::Failure)] += Delta;
        Other[FleetStates::Rank(TKioskState::Healthy)] -= Delta;
        EXPECT_FALSE(
            Shows(Thousand, ExpectedSummary(Other, Height, Background, SummaryWidth), Corner))
            << Delta;
    }

    // The name's band: every pixel of the top band that differs between the two windows lies
    // left of the name's first column, and some do (the circles against the summary).
    int NameLeft = Width;
    for (int X = Width / 2; X >= 0 && NameLeft == Width; --X) {
        // The name is centred: its leftmost column is the first, going left from the middle,
        // after which the band is empty for a circle's width.
        bool EmptyRun = true;
        for (int Run = 0; Run < qRound(Size) && X - Run >= 0 && EmptyRun; ++Run) {
            for (int Y = 0; Y < Band; ++Y) {
                if (Three.pixel(X - Run, Y) != Background) {
                    EmptyRun = false;
                    break;
                }
            }
        }
        if (EmptyRun) {
            NameLeft = X + 1;
        }
    }
    ASSERT_LT(NameLeft, Width / 2) << "no name in the top band of artifacts/fleet_3.png";
    const QRect NameArea(NameLeft, 0, Width - NameLeft, Band);
    EXPECT_EQ(Differences(Three, Thousand, NameArea), 0)
        << "the name's band differs: artifacts/fleet_3.png, artifacts/fleet_1000.png";
    EXPECT_GT(Differences(Three, Thousand, QRect(0, 0, NameLeft, Band)), 0);

    // F opens the list, the failing kiosks first. The window is made taller first so that
    // more than ten rows show: the first ten state cells are a failure's, the next the task's.
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("windowsize"), QStringLiteral("--sync"), WindowId(),
             QString::number(Width), QStringLiteral("760")},
            Env);
    QThread::msleep(500);
    const QImage List = OpenList(QStringLiteral("fleet_list.png"));
    const TTableCells Table = FindTable(List);
    ASSERT_TRUE(Table.Found()) << "no list in artifacts/fleet_list.png";
    ASSERT_GT(Table.Rows(), FAILING) << "see artifacts/fleet_list.png";
    ASSERT_EQ(Table.Pitch, ThreeTable.Pitch);
    ASSERT_EQ(Table.StateRight - Table.StateLeft, ThreeTable.StateRight - ThreeTable.StateLeft);
    for (int Row = 0; Row < FAILING; ++Row) {
        EXPECT_TRUE(List.copy(Table.State(Row)) == FailureCell)
            << "row " << Row << " of artifacts/fleet_list.png is not a failure";
    }
    EXPECT_TRUE(List.copy(Table.State(FAILING)) == TaskCell)
        << "row " << FAILING << " of artifacts/fleet_list.png is not the task's kiosk";
    Console->Stop();
}

} // namespace

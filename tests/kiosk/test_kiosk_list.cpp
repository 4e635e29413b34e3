/*
 * Drives LoadKiosksFromFile over kiosks.xml files of many shapes and checks the records in the
 * list, the circles announced to the recording host and the lines in the log. The fixture writes
 * the bytes, wires a fresh thread to its folder, host and list, and loads. The remaining tests
 * need no file: they cover how GetXmlValue cleans text, how TKiosk hands a task to its host and
 * takes it back, and which URLs a record builds.
 */
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"

#include "kiosk_test_support.h"
#include "logging/level_sink.h"

#include <gtest/gtest.h>

using namespace KioskTest;

namespace {

// Load replaces Thread on every call but keeps List and Host, so a test that loads twice has to
// swap in a new List to count each load separately.
class KioskListTest : public ::testing::Test {
protected:
    bool Load(const QByteArray& FileBytes, bool WriteIt = true) {
        if (WriteIt)
            Folder.WriteFile(QStringLiteral("kiosks.xml"), FileBytes);
        // LogManager and MainForm have to be set before the load, since the new records take both
        // from the thread.
        Thread = std::make_shared<TExecuteThread>();
        Thread->LogManager = &Folder.Log();
        Thread->MainForm = Host;
        Thread->Kiosks = List;
        return Thread->LoadKiosksFromFile(*List);
    }
    QStringList Names() const {
        QStringList Result;
        for (const auto& Kiosk : List->Items())
            Result << Kiosk->Name;
        return Result;
    }

    // Declared first so that it is destroyed last: the thread and the loaded records hold a plain
    // pointer to its log.
    TProgramFolder Folder;
    std::shared_ptr<TRecordingHost> Host = std::make_shared<TRecordingHost>();
    std::shared_ptr<TKioskList> List = std::make_shared<TKioskList>();
    std::shared_ptr<TExecuteThread> Thread;
};

QString XmlValue(const char* Xml, const char* Field) {
    pugi::xml_document Doc;
    EXPECT_TRUE(Doc.load_string(Xml));
    return GetXmlValue(Doc.document_element(), QString::fromLatin1(Field));
}

} // namespace

TEST_F(KioskListTest, EntriesOfAnyNameInDocumentOrder) {
    // The file opens with a UTF-8 byte order mark and has CRLF line ends. Its entries have three
    // different element names, put url before or after name, carry an unknown field or lack the
    // url, and all must load.
    const QByteArray File =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<kiosks>\r\n"
        "  <kiosk><name>Киоск 1</name><url>http://127.0.0.1:8001</url></kiosk>\r\n"
        "  <!-- a remark between entries -->\r\n"
        "  <item><url>http://127.0.0.1:8002/</url><name> Второй </name>"
        "<note>ignored</note></item>\r\n"
        "  <k><name>Без адреса</name></k>\r\n"
        "</kiosks>\r\n";
    ASSERT_TRUE(Load(File));
    EXPECT_EQ(Names(), (QStringList{QStringLiteral("Киоск 1"), QStringLiteral("Второй"),
                                    QStringLiteral("Без адреса")}));
    const auto Kiosks = List->Items();
    EXPECT_EQ(Kiosks[0]->URL, QStringLiteral("http://127.0.0.1:8001"));
    EXPECT_EQ(Kiosks[1]->URL, QStringLiteral("http://127.0.0.1:8002/"));
    // The path is appended to the URL as it stands, so an address ending in a slash gives two of
    // them.
    EXPECT_EQ(Kiosks[1]->StatusUrl(), QStringLiteral("http://127.0.0.1:8002//status"));
    EXPECT_EQ(Kiosks[2]->URL, QString());
    EXPECT_EQ(Kiosks[2]->StatusUrl(), QStringLiteral("/status"));
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(Kiosks[I]->Circle, I);
        EXPECT_EQ(Kiosks[I]->LogManager, &Folder.Log());
        EXPECT_EQ(Kiosks[I]->MainForm, Host);
        EXPECT_TRUE(Kiosks[I]->ActiveTaskId.isEmpty());
        EXPECT_TRUE(Kiosks[I]->LastError.isEmpty());
        EXPECT_EQ(Kiosks[I]->RequestThread, nullptr);
    }
    // Each record announces its circle during the load, opaque grey and numbered by its place in
    // the file from 0.
    EXPECT_EQ(Host->Events(),
              (QStringList{"circle 0 ff696969", "circle 1 ff696969", "circle 2 ff696969"}));
    EXPECT_TRUE(Folder.Messages().isEmpty());
}

// A kiosk's requests wait 60 s for a connection and 60 s for the answer, unless the polling
// thread is told otherwise; the loaded records take the polling thread's values.
TEST_F(KioskListTest, TimeOutsAreSixtySecondsAndPassOnToEveryKiosk) {
    EXPECT_EQ(TKiosk(nullptr).ConnectTimeoutMs, 60000);
    EXPECT_EQ(TKiosk(nullptr).ResponseTimeoutMs, 60000);
    const auto Fresh = std::make_shared<TExecuteThread>();
    EXPECT_EQ(Fresh->ConnectTimeoutMs, 60000);
    EXPECT_EQ(Fresh->ResponseTimeoutMs, 60000);

    // Load is bypassed because it would make a thread with the default waits. The two values
    // differ from each other, so swapped fields would show.
    Thread = std::make_shared<TExecuteThread>();
    Thread->ConnectTimeoutMs = 1234;
    Thread->ResponseTimeoutMs = 5678;
    Folder.WriteFile(QStringLiteral("kiosks.xml"), "<k><e><name>a</name></e></k>");
    Thread->LogManager = &Folder.Log();
    Thread->MainForm = Host;
    ASSERT_TRUE(Thread->LoadKiosksFromFile(*List));
    ASSERT_EQ(List->Count(), 1);
    EXPECT_EQ(List->At(0)->ConnectTimeoutMs, 1234);
    EXPECT_EQ(List->At(0)->ResponseTimeoutMs, 5678);
}

TEST_F(KioskListTest, EmptyDocumentElementGivesNoKiosks) {
    for (const QByteArray& File :
         {QByteArray("<kiosks/>"), QByteArray("<kiosks>\n  \n</kiosks>")}) {
        List = std::make_shared<TKioskList>();
        EXPECT_TRUE(Load(File));
        EXPECT_EQ(List->Count(), 0);
    }
    EXPECT_TRUE(Host->Events().isEmpty());
}

TEST_F(KioskListTest, FailuresAreLoggedOnce) {
    TLevelSink Sink;
    // The prefix tells at which stage loading failed: Read for a file that is missing or not valid
    // UTF-8, Xml for text that decodes but is no well-formed document, the empty file included.
    const QString Read = QStringLiteral("Ошибка чтения данных из файла kiosks.xml - ");
    const QString Xml = QStringLiteral("Ошибка загрузки данных из XML - ");
    const struct {
        QByteArray File;
        bool Write;
        QString Line;
    } Cases[] = {
        {QByteArray(), false, Read},                                       // missing
        {QByteArray("<k><e><name>\xFF</name></e></k>"), true, Read},       // not UTF-8
        {QByteArray("<k><e><name>Ки\xD0</name></e></k>\xD0"), true, Read}, // broken tail
        {QByteArray(), true, Xml},                                         // empty file
        {QByteArray("<k><e><name>x</name></e>"), true, Xml},               // unclosed
        {QByteArray("kiosks"), true, Xml},                                 // no element at all
        // Not well-formed, though a lenient parser reads them.
        {QByteArray("<k><e><name>a&nbsp;b</name></e></k>"), true, Xml}, // undeclared entity
        {QByteArray("<k><e><name>a & b</name></e></k>"), true, Xml},    // bare ampersand
        {QByteArray("<k><e><name>a</name></e></k><k/>"), true, Xml},    // two root elements
        {QByteArray("<k><e><name>a</name></e></k>tail"), true, Xml},    // text after the root
        {QByteArray("<k><e><name>a</name></e></K>"), true, Xml},        // mismatched end tag
    };
    // Each case has its own folder and list but shares the sink and the host; hence the Clear that
    // ends a round and the one check after the loop that no case created a circle.
    for (const auto& Case : Cases) {
        TProgramFolder Own;
        Own.WriteFile(QStringLiteral("placeholder"), "");
        if (Case.Write)
            Own.WriteFile(QStringLiteral("kiosks.xml"), Case.File);
        auto Thread = std::make_shared<TExecuteThread>();
        Thread->LogManager = &Own.Log();
        Thread->MainForm = Host;
        TKioskList Kiosks;
        EXPECT_FALSE(Thread->LoadKiosksFromFile(Kiosks)) << Case.File.toHex().constData();
        EXPECT_EQ(Kiosks.Count(), 0);
        const QStringList Messages = Sink.Lines();
        ASSERT_EQ(Messages.size(), 1) << Case.File.constData();
        // A technical line: it is mailed.
        EXPECT_TRUE(Messages[0].startsWith(TLevelSink::Tech(Case.Line)))
            << Messages[0].toStdString();
        EXPECT_GT(Messages[0].size(), TLevelSink::Tech(Case.Line).size())
            << "the error text follows";
        Sink.Clear();
    }
    EXPECT_TRUE(Host->Events().isEmpty());
}

// The third name holds an element instead of plain text, the kind of value GetXmlValue throws on.
// Nothing is rolled back: Load returns false, the two earlier records stay, and the well-formed
// fourth entry is not reached.
TEST_F(KioskListTest, EntryWithMarkupStopsLoadingAndKeepsEarlierKiosks) {
    TLevelSink Sink;
    const QByteArray File = "<kiosks>"
                            "<k><name>Первый</name><url>http://127.0.0.1:1</url></k>"
                            "<k><name>Второй</name><url>http://127.0.0.1:2</url></k>"
                            "<k><name><b>Третий</b></name><url>http://127.0.0.1:3</url></k>"
                            "<k><name>Четвёртый</name><url>http://127.0.0.1:4</url></k>"
                            "</kiosks>";
    EXPECT_FALSE(Load(File));
    EXPECT_EQ(Names(), (QStringList{QStringLiteral("Первый"), QStringLiteral("Второй")}));
    ASSERT_EQ(Sink.Lines().size(), 1);
    EXPECT_TRUE(Sink.Lines()[0].startsWith(
        TLevelSink::Tech(QStringLiteral("Ошибка парсинга XML данных - "))));
    // The entry that could not be read left no circle behind.
    EXPECT_EQ(Host->Events(), (QStringList{"circle 0 ff696969", "circle 1 ff696969"}));
}

TEST(GetXmlValue, CleansTheText) {
    // Two layers of escaping are at work. The parser turns &amp;nbsp; into the text &nbsp;, and
    // GetXmlValue then replaces that and &quot;, in lower case only. Trimming comes before the
    // replacement, so " x&amp;nbsp;" is cut to "x&nbsp;" and ends as "x " with its last blank
    // kept. An absent field, a field in another case and an empty element all give an empty
    // string.
    const struct {
        const char* Xml;
        const char* Field;
        QString Text;
    } Cases[] = {
        {"<e><name>  Два&amp;nbsp;слова \t\r\n</name></e>", "name", QStringLiteral("Два слова")},
        {"<e><name>&amp;quot;Ромашка&amp;quot;</name></e>", "name", QStringLiteral("\"Ромашка\"")},
        {"<e><name> x&amp;nbsp;</name></e>", "name", QStringLiteral("x ")},
        {"<e><name>&amp;NBSP;&amp;Quot;</name></e>", "name", QStringLiteral("&NBSP;&Quot;")},
        {"<e><name>a &lt;b&gt; &amp; &quot;c&quot; &#1046;</name></e>", "name",
         QStringLiteral("a <b> & \"c\" Ж")},
        {"<e><name><![CDATA[<raw>]]></name></e>", "name", QStringLiteral("<raw>")},
        {"<e><Name>x</Name></e>", "name", QString()},
        {"<e><name/></e>", "name", QString()},
        {"<e><name>first</name><name>second</name></e>", "name", QStringLiteral("first")},
        {"<e><name>a<!-- c -->b</name></e>", "name", QStringLiteral("ab")},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(XmlValue(Case.Xml, Case.Field), Case.Text) << Case.Xml;
    // Text mixed with a child element is refused, whereas a comment inside the text is dropped and
    // the pieces are joined to ab.
    EXPECT_THROW(XmlValue("<e><name>a<i>b</i></name></e>", "name"), std::runtime_error);
}

TEST(GetXmlValue, CustomEntitiesAreNotExpanded) {
    pugi::xml_document Doc;
    // The document declares x itself, yet the reference must come back as written and not as boom.
    Doc.load_string("<!DOCTYPE k [<!ENTITY x \"boom\">]><k><e><name>&x;</name></e></k>");
    EXPECT_EQ(GetXmlValue(Doc.document_element().first_child(), QStringLiteral("name")),
              QStringLiteral("&x;"));
}

TEST(KioskRecord, ShowAndClearTask) {
    auto Host = std::make_shared<TRecordingHost>();
    auto Kiosk = std::make_shared<TKiosk>(Host);
    auto Task = std::make_unique<TTask>();
    EXPECT_TRUE(Task->Id.isEmpty());
    EXPECT_FALSE(Task->Matched);
    EXPECT_EQ(Task->Kiosk, nullptr);
    Task->Id = QStringLiteral("A1");
    // The task is moved away here, so from now on the id is read from the record and not through
    // Task.
    Kiosk->ShowTask(std::move(Task));
    EXPECT_EQ(Kiosk->ActiveTaskId, QStringLiteral("A1"));
    Kiosk->ClearTask();
    EXPECT_TRUE(Kiosk->ActiveTaskId.isEmpty());
    Kiosk->ClearTask(); // nothing handed over any more: the window is not woken for it
    EXPECT_EQ(Host->Events(), (QStringList{"circle 0 ff696969", "add A1", "clear A1"}));
    EXPECT_TRUE(Host->Queue().isEmpty());
}

TEST(KioskRecord, TaskIdIsPercentEncodedInTheFetchUrl) {
    auto Kiosk = std::make_shared<TKiosk>(nullptr);
    Kiosk->URL = QStringLiteral("http://127.0.0.1:8001");
    // Letters, digits and - _ . ~ pass unchanged; the other characters become the percent form of
    // their UTF-8 bytes. The slash in ../status therefore cannot split the path, and %41 goes out
    // as %2541, which decodes to the same id and not to A.
    const struct {
        QString Id;
        QString Url;
    } Cases[] = {
        {QString(), "http://127.0.0.1:8001/facematch/"},
        {"17", "http://127.0.0.1:8001/facematch/17"},
        {"Az09-_.~", "http://127.0.0.1:8001/facematch/Az09-_.~"},
        {"../status", "http://127.0.0.1:8001/facematch/..%2Fstatus"},
        {"a b?c=1#d&e", "http://127.0.0.1:8001/facematch/a%20b%3Fc%3D1%23d%26e"},
        {"%41", "http://127.0.0.1:8001/facematch/%2541"},
        {QStringLiteral("Ж"), "http://127.0.0.1:8001/facematch/%D0%96"},
    };
    for (const auto& Case : Cases) {
        Kiosk->ActiveTaskId = Case.Id;
        EXPECT_EQ(Kiosk->TaskUrl(), Case.Url) << Case.Id.toStdString();
    }
    // The last case left an id active, yet this URL carries none: a decision names its task in the
    // JSON body.
    EXPECT_EQ(Kiosk->DecisionUrl(), QStringLiteral("http://127.0.0.1:8001/facematch"));
}

/*
 * Collects decisions in memory and writes them as JSON, either all together as an array or one
 * line at a time to a file. Add and Json share one mutex, so decisions can arrive on several
 * server threads while another thread reads the list.
 */
#include "sim_decisions.h"

#include <QFile>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

TSimDecisions::TSimDecisions(QString AFileName) : FileName(std::move(AFileName)) {}

QByteArray TSimDecisions::ToJson(const TSimDecision& D) {
    rapidjson::StringBuffer Buffer;
    rapidjson::Writer<rapidjson::StringBuffer> W(Buffer);
    // Passing the length keeps a NUL inside the text from ending it early.
    const auto Str = [&](const QByteArray& Utf8) {
        W.String(Utf8.constData(), static_cast<rapidjson::SizeType>(Utf8.size()));
    };
    W.StartObject();
    W.Key("kiosk");
    W.Int(D.Kiosk);
    W.Key("kiosk_name");
    Str(D.KioskName.toUtf8());
    W.Key("id");
    Str(D.Id.toUtf8());
    W.Key("action");
    Str(D.Action.toUtf8());
    W.Key("operator_id");
    Str(D.OperatorId.toUtf8());
    W.Key("known");
    W.Bool(D.Known);
    W.Key("applied");
    W.Bool(D.Applied);
    W.Key("status");
    W.Int(D.Status);
    W.Key("body");
    Str(D.Body); // the posted bytes are ASCII
    W.EndObject();
    return QByteArray(Buffer.GetString(), static_cast<qsizetype>(Buffer.GetSize()));
}

// The file is opened and closed for each decision, so its line has been handed over when Add
// returns. If the file cannot be opened, the decision is still in the list.
void TSimDecisions::Add(const TSimDecision& Decision) {
    std::lock_guard Lock(Mutex);
    List << Decision;
    if (!FileName.isEmpty()) {
        QFile File(FileName);
        if (File.open(QIODevice::WriteOnly | QIODevice::Append))
            File.write(ToJson(Decision) + "\n");
    }
}

QByteArray TSimDecisions::Json() const {
    std::lock_guard Lock(Mutex);
    QByteArray Out = "[";
    for (qsizetype I = 0; I < List.size(); ++I) {
        if (I)
            Out += ',';
        Out += ToJson(List[I]);
    }
    return Out + "]";
}

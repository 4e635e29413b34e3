#pragma once

#include <QString>

// The mail client's settings: server, port and login. The transport is made per mail.
class TSmtpClient {
public:
    QString Host;
    int Port = 25;
    QString Username;
    QString Password;
};

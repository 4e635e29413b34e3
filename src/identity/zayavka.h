#pragma once

#include <QString>

// Kinds of organisation subject, shared by the identity modules.
inline const QString ORG_SUBJ_UL = QStringLiteral("Юридическое лицо");
inline const QString ORG_SUBJ_IP = QStringLiteral("Индивидуальный предприниматель");
inline const QString ORG_SUBJ_GKO = QStringLiteral("ГКО");
